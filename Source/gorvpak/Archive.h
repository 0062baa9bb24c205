// What the commands share: an archive opened and its index read, the path
// of every entry, the entries a selection picks, and the words for what
// went wrong.
#ifndef GORVPAK_ARCHIVE_H
#define GORVPAK_ARCHIVE_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Commands.h"
#include "Host.h"
#include "pak/format/Catalog.h"
#include "pak/files/Copy.h"
#include "pak/format/Index.h"
#include "pak/files/Output.h"
#include "pak/names/Paths.h"
#include "pak/format/Writer.h"

namespace gorv {
namespace gorvpak {

struct Archive {
    std::string path;
    pak::Catalog catalog;            // the records (catalog.index.entries, catalog.names)
    FilePtr file;                    // open for reading the entries
    std::vector<u32> nameOf;         // per entry, its name record or pak::noName (pak::nameOfEntries)
    pak::PathList paths;             // per entry, as unpack writes them (pak::assignPaths)

    const pak::Index& index() const { return catalog.index; }
    const std::vector<pak::Entry>& entries() const { return catalog.index.entries; }
};

// Opens the archive at `path`, reads its index and assigns the paths.
// Returns 0, or reports and returns 1 (cannot be opened, not of a known
// layout) or 2 (broken).
int loadArchive(const std::string& path, pak::Naming naming, Archive& archive);

// Per entry, whether the patterns and tags pick it. A pattern that picks
// nothing, or tags that pick nothing, are reported, and `status` set to 1.
std::vector<bool> selectEntries(const Archive& archive, const SelectOptions& select, int& status);

// The one entry that `selector` names: the entry whose listed path it is;
// else the one whose name it is; else the one whose id form (0_1f.TEXT) it
// is. False, reported, when none or several match.
bool selectOne(const Archive& archive, const std::string& selector, std::size_t& entry);

// The bytes of a name record's name (by its position in catalog.names),
// also of one too long for the index (read from the archive then). False
// when the archive cannot give them.
bool nameBytes(const Archive& archive, std::size_t name, std::string& bytes);

// What went wrong in a copy of `length` bytes, or nothing when nothing did.
std::optional<pak::Error> copyProblem(const pak::Copied& copied, std::uint64_t length);

// Reports why the archive `target` could not be written (`e`), and gives
// the exit status for it: faultStatus where the fault is gorvpak's own (an
// archive that does not read back as meant), else 1.
int reportWriteError(const std::string& target, const pak::Error& e);

}  // namespace gorvpak
}  // namespace gorv

#endif
