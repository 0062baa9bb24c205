// What the commands share: an archive loaded and its entries picked by the
// library's operations (pak/ops), and the words for what went wrong.
#ifndef GORVPAK_ARCHIVE_H
#define GORVPAK_ARCHIVE_H

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Commands.h"
#include "Host.h"
#include "pak/format/Catalog.h"
#include "pak/files/Copy.h"
#include "pak/files/NewFile.h"
#include "pak/format/Tables.h"
#include "pak/files/Output.h"
#include "pak/names/Paths.h"
#include "pak/format/Writer.h"
#include "pak/ops/Load.h"
#include "pak/ops/Replace.h"
#include "pak/ops/Select.h"
#include "pak/ops/Unpack.h"

namespace gorv {
namespace gorvpak {

// An archive opened, its index read and its paths assigned (pak/ops/Load.h).
using Archive = pak::LoadedArchive;

// Loads the archive at `path` (pak::load). Returns 0, or reports and
// returns 1 (cannot be opened, not of a known layout) or 2 (broken).
int loadArchive(const std::string& path, pak::Naming naming, Archive& archive);

// Replaces the file `output` with what `write` puts into a new file beside
// it (NewFile.h; `write` throws pak::Error when it cannot, and closes the
// file when done), refusing the archive `a` itself: written over, it would
// be gone before it was read. Returns 0, or reports and returns 1.
int replaceOutput(const Archive& a, const std::string& output, const std::function<void(pak::NewFile&)>& write);

// Per entry, whether the patterns and tags pick it (pak::selectEntries). A
// pattern that picks nothing, or tags that pick nothing, are reported, and
// `status` set to 1.
std::vector<bool> selectEntries(const Archive& archive, const SelectOptions& select, int& status);

// The one entry that `selector` names (pak::entriesNamed). False, reported,
// when none or several match.
bool selectOne(const Archive& archive, const std::string& selector, std::size_t& entry);

// The start of an edit (replace, add, rm): the target of `request` locked
// in `out` (pak::NewArchive; before the archive is read, see
// pak::replaceEntry), then the archive loaded into `archive`. Returns 0, or
// reports and returns the exit status.
int beginEdit(const pak::ReplaceRequest& request, std::unique_ptr<pak::NewArchive>& out, Archive& archive);

// Reports why the archive `target` could not be written (`e`), and gives
// the exit status for it: faultStatus where the fault is gorvpak's own (an
// archive that does not read back as meant), else 1.
int reportWriteError(const std::string& target, const pak::Error& e);

}  // namespace gorvpak
}  // namespace gorv

#endif
