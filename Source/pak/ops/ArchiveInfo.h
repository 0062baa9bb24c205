// What an archive is made of, beyond its index: the figures `gorvpak info`
// shows, worked out from the index read by path. Nothing is written to the
// console.
#ifndef GORV_PAK_OPS_ARCHIVEINFO_H
#define GORV_PAK_OPS_ARCHIVEINFO_H

#include <cstdint>
#include <string>

#include "pak/format/Catalog.h"
#include "pak/format/Tables.h"
#include "pak/ops/Load.h"

namespace gorv {
namespace pak {

struct ArchiveInfo {
    Catalog catalog;                // the index (catalog.tables)
    std::uint64_t compressed = 0;   // entries flagged compressed
    std::uint64_t entryBytes = 0;   // the entries' lengths added up
    bool anyData = false;           // an entry of length > 0
    Extent entryData;               // from the first byte of such an entry to the furthest end of one
    Extent dataArea;                // version 3: from the data area's start to the end of the archive
                                    // (none when it starts past the end)
};

// Reads the index of the archive at `path` (readIndex, not mapped) and
// works out the figures into `info`. LoadStatus::loaded, or cannotOpen or
// broken (with the error) or unknownLayout; paths are not assigned.
LoadResult readArchiveInfo(const std::string& path, ArchiveInfo& info);

}  // namespace pak
}  // namespace gorv

#endif
