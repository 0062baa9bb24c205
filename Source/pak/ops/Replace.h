// Replacing one entry's bytes: every other byte of the archive as it was,
// the entry's new bytes in its old place when they fit there and the place
// is its own, else at the end of the archive (placeReplacement, Pack.h),
// written as a new file that replaces the target only once it reads back as
// planned (NewArchive).
#ifndef GORV_PAK_REPLACE_H
#define GORV_PAK_REPLACE_H

#include <cstddef>
#include <string>

#include "Host.h"
#include "pak/format/Catalog.h"
#include "pak/format/NewArchive.h"
#include "pak/format/Writer.h"
#include "pak/ops/Pack.h"

namespace gorv {
namespace pak {

// What is replaced, the paths as the caller gave them (and as messages
// name them).
struct ReplaceRequest {
    std::string archive;   // the archive read
    std::string output;    // where the new archive goes; empty: over the archive read
    std::string newBytes;  // the file of the entry's new bytes (NewBytes: of any kind)

    const std::string& target() const { return output.empty() ? archive : output; }
};

// Gives entry `entry` of the archive the bytes of request.newBytes.
// `out` is the new archive of request.target(), made before the archive was
// read: it holds the target's lock, so that a second replace of the same
// archive waits and then reads the archive this one wrote, and neither
// change is lost. `catalog` is the archive's as it was read (updated to the
// archive written), `archive` the file it was read from: its bytes are
// copied from there, and it is closed before the new archive takes its
// place (Windows renames nothing over a file that is open). The problem
// that stops it is returned, about the archive (replaced by another
// program meanwhile, or the entry cannot be placed), the new bytes' file,
// or the target (it cannot be written, or does not read back as meant).
WriteResult replaceEntry(const ReplaceRequest& request, NewArchive& out, Catalog& catalog, FilePtr archive,
                         std::size_t entry);

}  // namespace pak
}  // namespace gorv

#endif
