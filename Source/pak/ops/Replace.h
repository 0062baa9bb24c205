// Editing an archive where it stands: one entry's bytes replaced, an entry
// added, entries removed. Every other byte of the archive stays as it was
// where it can; the result is written as a new file that replaces the
// target only once it reads back as planned (NewArchive), by one write path
// for the three.
//
// Replaced, the entry's new bytes go in its old place when they fit there
// and the place is its own, else at the end of the archive
// (placeReplacement, Pack.h). Added or removed, the records go into or out
// of the tables, which grow or shrink where they start (placeEditedTables,
// Pack.h); the data of the entries stay where they are, but for those the
// grown tables now reach, which move to the end of the archive; a new
// entry's bytes go to the end too.
#ifndef GORV_PAK_REPLACE_H
#define GORV_PAK_REPLACE_H

#include <cstddef>
#include <string>
#include <vector>

#include "Host.h"
#include "pak/format/Catalog.h"
#include "pak/format/NewArchive.h"
#include "pak/format/Writer.h"
#include "pak/ops/Load.h"
#include "pak/ops/Pack.h"

namespace gorv {
namespace pak {

// What is replaced, the paths as the caller gave them (and as messages
// name them).
struct ReplaceRequest {
    std::string archive;   // the archive read
    std::string output;    // where the new archive goes; empty: over the archive read
    std::string newBytes;  // the file of the entry's new bytes (NewBytes: of any kind)
    int comp = -1;         // the entry's compressed flag, 0 or 1; -1: as it is (replace), 0 (add)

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

// The entry that addEntry adds, as the user gave it.
struct AddedEntry {
    std::string tag;   // at most 4 bytes, padded with spaces
    std::string id;    // hexadecimal as list shows it: version 1 "1f", version 3 "ab:5:c0" (no 0x)
    bool named = false;
    std::string name;  // the bytes of its name record, when named
};

// Adds an entry with the bytes of request.newBytes after the others, and,
// when it is named, a name record after the others. Refused, before
// anything is written, when the tag or id cannot be stored, when an entry
// has the same tag and identifier already, or when a name record for its
// tag and identifier (version 3: id1 and id2) exists and a name is given:
// the reason names the entry or record that holds it. `archive` is the
// archive loaded (its file closed here before the new one takes its
// place); `out` as for replaceEntry.
WriteResult addEntry(const ReplaceRequest& request, const AddedEntry& added, NewArchive& out,
                     LoadedArchive& archive);

// Removes the entries `entries` (indexes into the archive's entry table),
// and the name records that named them and name no entry that stays. Their
// data stay where they were, as bytes nobody covers. request.newBytes is
// not used.
WriteResult removeEntries(const ReplaceRequest& request, const std::vector<std::size_t>& entries, NewArchive& out,
                          LoadedArchive& archive);

}  // namespace pak
}  // namespace gorv

#endif
