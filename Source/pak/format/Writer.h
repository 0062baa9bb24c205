// The one writer of both layouts.
//
// An archive is written from its Catalog (Catalog.h): the header,
// (version 3: the 56 bytes at 8 and the section table,) the name table and
// the entry table go where the index places them, every record exactly as
// its fields say, and each entry's data at its `position`, taken from an
// EntryData while the archive is written. Nothing checks that the fields
// follow the layout's rules: packing writes what it read and checks that
// before, and the tests write archives that break the rules on purpose.
//
// Bytes are painted by position, so an archive whose parts overlap (a
// section table that runs into the name table, entries that share data)
// is written as read, provided the overlapping parts agree; bytes that no
// part paints and no gap fills are zero.
//
// Writing goes to a Sink (files/Sink.h): a string (small archives, tests)
// or a new file (NewArchive.h) that is flushed, read back and renamed over its target only
// when complete, so that no failure leaves a damaged archive behind.
#ifndef GORV_PAK_WRITER_H
#define GORV_PAK_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

#include "pak/base/Error.h"
#include "pak/format/Catalog.h"
#include "pak/format/Tables.h"
#include "pak/files/Sink.h"

namespace gorv {
namespace pak {

// The data of the entries, asked for while the archive is written: put the
// `e.length` bytes of entry `i`, whose record is `e`, at `e.position`; and
// the bytes of the runs that no table and no entry covers, when the archive
// has any (by default they stay zero).
class EntryData {
public:
    virtual ~EntryData() = default;
    virtual void put(std::size_t i, const Entry& e, Sink& sink) = 0;
    virtual void gap(std::size_t g, const Extent& run, Sink& sink);
};

// Entry data held in memory, one string per entry (its first `length`
// bytes are written; a shorter string is padded with zeros).
class StringData : public EntryData {
public:
    explicit StringData(const std::vector<std::string>& data) : data_(data) {}
    // The strings are not copied: they must outlive the writing.
    explicit StringData(std::vector<std::string>&&) = delete;
    void put(std::size_t i, const Entry& e, Sink& sink) override;

private:
    const std::vector<std::string>& data_;
};

// Where the tables of an index begin by the layout's rules: version 1 the
// name table at 8 and the entry table right after its last name record;
// version 3 the section table at 64, the name table at 128, the entry table
// at 128 plus section 0's length and the data at 128 plus the lengths of
// sections 0 and 1. Sets the counts from the records, every record's
// recordOffset (and nameOffset) as the records follow one another, the
// tables' extents, namesEnd, entriesEnd and dataStart. With `fitSections`
// version 3's sections 0 and 1 are first given the lengths their tables
// take; without, the lengths they have are kept. Entry positions are not
// touched. The names are placed by their bytes as nameToWrite gives them, so
// the catalog is one built to be written (its names not mapped).
void placeTables(Catalog& catalog, bool fitSections);

// The bytes of each table as the index's records give them, by position:
// what writeArchive puts before the data. Also how `replace` rewrites one
// entry record.
struct TableBytes {
    std::uint64_t at = 0;
    std::string bytes;
};
std::vector<TableBytes> tableBytes(const Catalog& catalog);
// One entry record as stored.
std::string entryRecord(Layout layout, const Entry& e);

// Sets each entry's stored `offset` from its position. Throws Error when
// the positions do not fit the layout's 32-bit fields (version 1: data past
// 4 GiB; version 3: past dataStart + 4 GiB).
void storeOffsets(Tables& index);

// The entries whose data writeArchive asks for (all but the empty ones), in
// the order it asks: by position, entries at the same position in table
// order.
std::vector<std::size_t> entryWriteOrder(const Tables& index);

// Writes the archive: the tables, every entry's data and the `gaps`
// (data.gap), in ascending position; then sets the size to
// catalog.tables.fileSize.
void writeArchive(const Catalog& catalog, const std::vector<Extent>& gaps, EntryData& data, Sink& sink);

}  // namespace pak
}  // namespace gorv

#endif
