// What covers each byte of an archive: its tables and its entries' data.
// Packing keeps the bytes nothing covers (the gaps), and an entry whose
// data another part shares cannot change alone.
#ifndef GORV_PAK_COVERAGE_H
#define GORV_PAK_COVERAGE_H

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "pak/base/Error.h"
#include "pak/format/Tables.h"

namespace gorv {
namespace pak {

// The runs of [0, index.fileSize) that the tables as read and the entries'
// data do not cover: what an archive holds beyond its records. In
// ascending order, never empty runs.
std::vector<Extent> uncoveredRuns(const Tables& index);

// Per entry, whether its data shares a byte with another entry's data or
// with a table (entries of length 0 share nothing): such an entry cannot
// take new bytes in its place without changing what another part reads.
std::vector<bool> sharedEntries(const Tables& index);

// Where the layout puts each table: the bytes its records take, and
// (version 3) the bytes the layout leaves it beyond them, which no part
// reads and none other may claim: the header's up to 128, where the name
// table starts; the name table's up to the entry table; the entry table's
// up to the data. Version 3's section table is part of the header.
struct TableSpan {
    std::uint64_t begin;
    std::uint64_t end;
    const char* what;  // "the header", "the section table", "the name table", "the entry table"
    bool slack;        // bytes the layout leaves the table, not its records
};
std::vector<TableSpan> tableSpans(const Tables& index);

// What lies at each byte of an archive, as a map shows it.
enum class MapPart : std::uint8_t {
    header,      // the header (version 3: with its section table and the bytes up to 64)
    nameTable,   // as read: up to the end of the last name
    entryTable,  // as read: up to the end of the last entry record
    entry,       // an entry's data
    gap,         // no table and no entry (uncoveredRuns)
    overlap,     // two parts or more
};

struct MapRun {
    std::uint64_t begin;
    std::uint64_t end;
    MapPart part;
    std::uint32_t parts;  // how many parts cover the run (0 for a gap)
    std::size_t entry;    // the entry, for MapPart::entry
};

// The archive's bytes [0, index.fileSize) in file order, cut into runs
// that one part covers (a table's records or an entry's data; a table's
// slack when nothing else lies there), that none covers (a gap) or that
// several cover (an overlap); a part's bytes past the end of the file are
// left out. Two runs side by side are of different parts (or entries). The
// gaps and overlaps are those that verify finds (Verify.h): its uncovered
// runs and the bytes where an entry's data overlaps another's or a table's
// records; entries that share their data exactly are an overlap here too.
std::vector<MapRun> archiveMap(const Tables& index);

// The runs of archiveMap(index), one at a time in file order, without
// holding them all: a map of a million entries takes 8 bytes an entry
// beside the index.
void forEachMapRun(const Tables& index, const std::function<void(const MapRun&)>& visit);

// Where entry records that `after` changes against the entries `before`
// (the same tables in the same places; some entries with another length
// or position) would be written over bytes that another part of the archive
// holds too: the header or section table or the name table running into
// the entry table, or an entry's data (as `after` places it) that covers
// it. Parts are painted by position, so such a byte would either change the
// other part or be painted over by it. Only bytes that differ count. The
// Error's sentence names the first such record and part; nothing when there
// is none.
std::optional<Error> recordClash(const std::vector<Entry>& before, const Tables& after);

}  // namespace pak
}  // namespace gorv

#endif
