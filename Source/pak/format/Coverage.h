// What covers each byte of an archive: its tables and its entries' data.
// Packing keeps the bytes nothing covers (the gaps), and an entry whose
// data another part shares cannot change alone.
#ifndef GORV_PAK_COVERAGE_H
#define GORV_PAK_COVERAGE_H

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
