// The soundness check of an archive: everything in its index that a reader
// of the archive would trip over, or that points to damage.
//
// A pure function over an archive's Catalog (Catalog.h): it reads no
// file and prints nothing. The hard rules of a layout (a header that must
// be zero, a compression flag that is 0 or 1, at least two version-3
// sections, tables that end inside the archive) are the reader's: it throws
// Error, and brokenFinding turns that into a finding. Everything else is
// found here:
//
//   kind                       severity  what
//   broken                     broken    the reader stopped: a layout rule does not hold or
//                                        the archive ends inside its tables
//   unknown-layout             broken    the header names no known layout (or the archive is
//                                        shorter than the header)
//   table-overlap              warning   version 3: the section table runs past 128, into the
//                                        name table
//   v3-declared-size-mismatch  warning   version 3: section 0 or 1 declares a length other than
//                                        the bytes its table's records take
//   name-not-kept              note      a name longer than maxKeptName, listed by position only
//   duplicate-name             warning   a second name record for the same key
//   orphan-name                warning   a name record that no entry's key matches
//   unnamed-entry              note      an entry that no name record names (gorvpak unpacks it
//                                        under its id form, gorvdump never looks at names)
//   shared-key                 warning   an entry with the same key as an earlier one (tag and
//                                        id; version 3: tag, id1, id2, id3); gorvdump writes
//                                        both to one file when their flags agree
//   dump-name-clash            warning   version 3: keys differ, but gorvdump's file names
//                                        coincide (ids ab,5,c0 and a,b5,c0 both give "ab5c0")
//   position-over-32bit        warning   an entry's data starts at or past 4 GiB, where 32-bit
//                                        positions wrap
//   past-end                   warning   an entry's data runs past the end of the archive
//   overlap                    warning   an entry's data partly overlaps another entry's data,
//                                        or a table
//   shared-data                note      an entry's data is exactly another entry's data (same
//                                        position and length): stored once, used twice, which
//                                        harms nobody, so it counts as sound
//   uncovered                  note      a run of bytes that belongs to no table and no entry
//                                        (what replace, add and rm leave where data was)
//
// A name matches an entry by tag and id (version 3: tag, id1 and id2; a
// name has no id3). Entries of length 0 hold no bytes: they overlap nothing
// and never run past the end. In version 3 the bytes 0..128 (header, the
// uninterpreted bytes, the section table and what follows it) and each of
// the first two sections as declared count as covered.
//
// An entry that overlaps several other entries is reported once, naming
// the one reaching furthest; one that shares a key, its bytes or its
// gorvdump file name with others is reported once, naming the first of
// them (and its data once per table it runs into). So a table of n
// entries gives at most a few findings per entry however tangled it is. The
// checks sort the entries by key and by position: O(n log n), a few dozen
// bytes of working memory per entry.
#ifndef GORV_PAK_VERIFY_H
#define GORV_PAK_VERIFY_H

#include <cstdint>
#include <string>
#include <vector>

#include "pak/format/Catalog.h"
#include "pak/format/Reader.h"

namespace gorv {
namespace pak {

// Whether a finding stops the archive from being unpacked.
enum class Severity : std::uint8_t {
    note,     // worth knowing, not a fault
    warning,  // a fault that does not stop unpacking
    broken,   // the archive cannot be read past this point
};

enum class Kind : std::uint8_t {
    broken,
    unknownLayout,
    tableOverlap,
    declaredSizeMismatch,
    nameNotKept,
    duplicateName,
    orphanName,
    unnamedEntry,
    sharedKey,
    dumpNameClash,
    positionOver32bit,
    pastEnd,
    overlap,
    sharedData,
    uncovered,
};

struct Finding {
    Kind kind = Kind::broken;
    Severity severity = Severity::broken;
    std::uint64_t offset = 0;     // the record concerned; for `uncovered` the first byte of the run
    std::int64_t entry = -1;      // entry index, or -1
    std::int64_t name = -1;       // name index, or -1
    std::int64_t other = -1;      // the earlier entry (or name) it clashes with, or -1
    bool hasRange = false;
    Extent range;                 // the bytes concerned (past-end, overlap, shared-data, uncovered)
    const char* table = nullptr;  // overlap with a table: "the name table", ...
    std::string reason;           // broken: the reader's reason; empty otherwise
};

// The stable short code of a kind ("past-end") and of a severity ("warning").
const char* kindCode(Kind kind);
const char* severityName(Severity severity);
Severity severityOf(Kind kind);

// Every finding of `catalog` against the archive's size as the reader found
// it (catalog.tables.fileSize); ordered by offset.
std::vector<Finding> verify(const Catalog& catalog);

// A finding as a line of JSON: its kind, severity, offset, the entry, name
// and other record it concerns, its bytes (start, end) and its sentence;
// "archive" first when `archive` is not null.
void appendFindingJson(std::string& out, const std::string* archive, const Finding& f, const Catalog& catalog);

// The finding for an archive whose reading stopped with `broken`.
Finding brokenFinding(const Error& broken);

// One sentence in printable ASCII that tells what `finding` of `catalog` is
// ("entry 2 (WAVE 200) holds bytes 62..3062, past the end of the archive at
// 1000"). Tag bytes outside printable ASCII are shown as \xNN. Made on
// demand: a table of a million faulty entries keeps a million small records,
// not a million sentences.
std::string describe(const Finding& finding, const Catalog& catalog);

// The worst severity among `findings`; Severity::note when there are none.
Severity worst(const std::vector<Finding>& findings);

}  // namespace pak
}  // namespace gorv

#endif
