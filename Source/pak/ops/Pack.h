// Packing: where every part of an archive goes when it is written again
// from a directory that `gorvpak unpack` made (its manifest and files), and
// when one entry of an archive is given new bytes.
//
// Unchanged, the archive comes back byte for byte: the tables where they
// were, every entry's data at its position, and the bytes that no table or
// entry covers from the manifest's side file. The entries that were not
// unpacked into the directory ("written": false) come unchanged from the
// archive it was unpacked from, where the caller has that at hand. A changed entry takes its new
// bytes in its old place when they fit there and the place is its own;
// otherwise it moves to the end of the archive (version 3: to the start of
// the data area when the archive ends before it, as offsets count from
// there). Everything else keeps its place; a change that would put a
// record's new bytes where another part holds the same bytes is refused.
// Laid out anew (compact), the tables follow one another by the layout's
// rules and the data follows them in table order without gaps; unchanged
// entries that shared the same bytes share them still.
#ifndef GORV_PAK_PACK_H
#define GORV_PAK_PACK_H

#include <cstdint>
#include <string>
#include <vector>

#include "pak/base/Error.h"
#include "pak/format/Catalog.h"
#include "pak/format/Tables.h"
#include "pak/manifest/Manifest.h"
#include "pak/files/Tree.h"
#include "pak/format/Writer.h"

namespace gorv {
namespace pak {

// How one entry's bytes are placed against the archive it came from.
enum class Placement : std::uint8_t {
    kept,    // the same length at the same place
    inPlace, // new bytes at the old place (no longer than the old, or ending the data)
    moved,   // to the end of the archive
    laidOut, // compact: placed anew
};

// An entry whose bytes are not taken from the archive (PackPlan).
const std::uint64_t notFromArchive = ~std::uint64_t(0);

struct PackPlan {
    Catalog catalog;                  // the archive to write, records and positions set
    std::vector<std::string> paths;   // per entry, the path of the file with its bytes below the directory
    std::vector<std::string> files;   // the same as host paths, for messages
    std::vector<Placement> placements;
    // Per entry not unpacked: where its bytes lie in the archive the
    // directory was unpacked from, which gives them; notFromArchive for an
    // entry taken from its file.
    std::vector<std::uint64_t> archivePositions;
    std::vector<Extent> gaps;         // uncovered bytes to restore (from gapsFile, one after the other)
    std::string gapsFile;             // host path of the side file (gapsFileName below the directory);
                                      // empty when there are no gaps
};

// Whether a manifest's path names a file below the directory: relative,
// '/'-separated, without an empty, "." or ".." component (as unpack writes
// them). No other path is ever looked at or opened.
bool isCleanPath(const std::string& path);

// The plan for packing the directory `dir` whose manifest is `manifest`.
// Every file is looked at (its size; for an entry that shares its bytes,
// its fingerprint) before anything is written, below `dir` and never
// through a link (see Tree.h): by dir.look here, or, when `looks` holds one
// look per entry, taken to be what dir.look found at each entry's path (in
// entry order; a look at an unclean path is never used). Throws Error (base/Error.h),
// also for a manifest that cannot be written as it says (edited by hand): a
// field that version 1 does not store not 0, a table not where the records
// before it put it, an entry that shares bytes with another part but has no
// fingerprint, and, in place, an entry past fileSize, a gap over a table or
// an entry's data, or a fileSize past the end of the last table, entry or
// gap. The entries that were not unpacked are taken unchanged from the
// archive the directory was unpacked from, when `archive` names it (for
// messages; the caller has made sure that it holds the manifest's tables);
// without it, such an entry is refused.
PackPlan planPack(Manifest manifest, const SourceTree& dir, bool compact,
                  const std::vector<FileLook>* looks = nullptr, const std::string* archive = nullptr);

// Gives entry `i` of `index` (of the archive's catalog) `length`
// new bytes, placed as planPack places a changed file: in its old place
// when they fit and the place is its own, else at the end of the archive.
// An entry whose data ends the archive's data (nothing after it but bytes
// nobody covers) stays where it stands whatever its new length: the
// archive ends where its new bytes end, or where it ended when bytes nobody
// covers follow and the new bytes end before them, so that replacing it
// again and again does not grow the archive.
// Returns the placement; index.entries[i] and index.fileSize are updated.
// Throws Error when the archive would not fit the 32-bit fields, or
// when an entry that stays where it is runs past the end of the archive.
Placement placeReplacement(Tables& index, std::size_t i, std::uint64_t length);

// A run of the archive read whose bytes go elsewhere in the archive
// written.
struct MovedBytes {
    std::uint64_t from = 0;
    std::uint64_t length = 0;
    std::uint64_t to = 0;
};

// Places the tables of `catalog`, whose records were added or removed (the
// entries that stay at their positions), where they start by the layout
// (placeTables; version 3's sections 0 and 1 given the lengths their tables
// take, so that the archive stays sound). The data that the tables now
// reach moves to the end of the archive, entries that shared their bytes
// sharing them still; then entry `added` (when it is one of the entries)
// gets `addedLength` bytes there. Returns the bytes that move;
// catalog.tables' positions, offsets and fileSize are updated. Throws
// Error when an entry runs past the end of the archive, when version 3's
// section table runs into the name table (whose count then changes), or
// when the archive would not fit the 32-bit fields.
std::vector<MovedBytes> placeEditedTables(Catalog& catalog, std::size_t added, std::uint64_t addedLength);

// How an operation that writes an archive (packDirectory, replaceEntry)
// ended: the archive written and in place, or the problem that stopped it,
// about `subject` (a path as the caller gave it: the archive, the
// directory, its manifest, a file). Nothing was replaced then.
struct WriteResult {
    bool written = false;
    std::string subject;
    Error problem;  // its reason; `fault` when the archive written did not read back as meant
};

// The result of an operation stopped before it wrote anything, by `reason`
// about `subject`.
WriteResult notWritten(const std::string& subject, const std::string& reason);

}  // namespace pak
}  // namespace gorv

#endif
