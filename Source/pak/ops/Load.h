// Loading an archive for the commands that read one: the archive opened,
// its catalog read, and every entry given the path it is unpacked under.
// Nothing is written to the console: what went wrong is returned.
#ifndef GORV_PAK_OPS_LOAD_H
#define GORV_PAK_OPS_LOAD_H

#include <cstdint>
#include <string>
#include <vector>

#include "Host.h"
#include "pak/base/Error.h"
#include "pak/format/Catalog.h"
#include "pak/format/Tables.h"
#include "pak/names/Paths.h"

namespace gorv {
namespace pak {

struct LoadedArchive {
    std::string path;
    Catalog catalog;         // the records (catalog.tables.entries, catalog.names)
    FilePtr file;            // open for reading the entries
    std::vector<u32> nameOf; // per entry, its name record or noName (nameOfEntries)
    PathList paths;          // per entry, as unpack writes them (assignPaths)

    const Tables& tables() const { return catalog.tables; }
    const std::vector<Entry>& entries() const { return catalog.tables.entries; }
};

enum class LoadStatus {
    loaded,
    cannotOpen,    // nothing that can be read as an archive at the path (`error`, at its path)
    broken,        // the tables break the layout's rules (`error`, at its offset)
    unknownLayout, // not an archive of a known layout
};

struct LoadResult {
    LoadStatus status = LoadStatus::loaded;
    Error error;  // with cannotOpen and broken
};

// Opens the archive at `path` into `archive`, reads its catalog and assigns
// the paths by `naming` and the host's rules. On POSIX hosts the archive is
// read from the file mapped into memory; should another program cut it
// short while it is read, the process ends with `shrunkMessage` (a whole
// line for standard error) and status 2 (MappedFile.h says why it cannot be
// returned). Where a second thread is at hand, the key table of the names
// is built on it as the name records are read.
LoadResult load(const std::string& path, Naming naming, const std::string& shrunkMessage, LoadedArchive& archive);

// The bytes of a name record's name (by its position in catalog.names),
// also of one too long for the catalog to keep (read from the archive by
// position then, so that two threads may each read names). False when the
// archive cannot give them.
bool nameBytes(const LoadedArchive& archive, std::size_t name, std::string& bytes);

}  // namespace pak
}  // namespace gorv

#endif
