// Verifying an archive by its path: opened, its catalog read (an archive
// whose tables break the layout's rules gives that one finding) and checked
// for soundness (pak/format/Verify.h). Nothing is written to the console:
// the progress of the reading is handed to the caller's events, the
// findings are returned.
#ifndef GORV_PAK_OPS_VERIFYARCHIVE_H
#define GORV_PAK_OPS_VERIFYARCHIVE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pak/base/Error.h"
#include "pak/format/Catalog.h"
#include "pak/format/Verify.h"

namespace gorv {
namespace pak {

// The reading of the entry table, on the calling thread: started once the
// name records are read, with the entry records to come and their bytes;
// progressed after each entry record.
struct VerifyEvents {
    std::function<void(std::uint64_t entries, std::uint64_t bytes)> started;
    std::function<void(std::uint64_t entriesRead, std::uint64_t bytesRead)> progressed;
};

struct VerifiedArchive {
    Catalog catalog;                // as far as it could be read (the findings' messages name its records)
    std::vector<Finding> findings;  // in the order Verify.h gives them
    std::size_t counts[3] = {0, 0, 0};  // findings by Severity
    Severity worst = Severity::note;    // of the findings (note when there are none)

    std::size_t count(Severity s) const { return counts[static_cast<int>(s)]; }
};

// Verifies the archive at `path` into `out`; false, with `error` about the
// file, when it cannot be opened (openArchiveFile, Input.h).
bool verifyArchive(const std::string& path, VerifiedArchive& out, Error& error,
                   const VerifyEvents& events = VerifyEvents());

}  // namespace pak
}  // namespace gorv

#endif
