// An archive's index held compactly, for commands that keep every record
// of archives with millions of entries (gorvpak's list, get and unpack).
//
// It holds what an Index with its records kept holds (Index.h), but the
// name records without a string each: where the archive can be mapped into
// memory, a kept name is read where the mapping holds it; else its bytes
// lie one after the other with the others in a ByteStore. A name record is
// 24 bytes: a million named entries then take about 64 bytes each (entry
// and name record) plus the names where they are not mapped.
#ifndef GORV_PAK_CATALOG_H
#define GORV_PAK_CATALOG_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pak/ByteStore.h"
#include "pak/Index.h"
#include "pak/MappedFile.h"

namespace gorv {
namespace pak {

// A name record as Name (Index.h) holds it, in 24 bytes: its bytes where
// the archive is mapped (Catalog::mapping), else in Catalog::nameBytes.
struct NameRecord {
    // `length` of a name of 4 GiB - 1 bytes or more (Catalog::nameLength).
    static const u32 longLength = 0xffffffffu;

    std::uint64_t nameOffset = 0;  // first byte of the name in the archive
    u32 length = 0;                // without version 3's closing zero byte, or longLength
    char tag[4] = {0, 0, 0, 0};
    u32 id1 = 0;
    u16 id2 = 0;
    u16 extra = 0;

    // The bytes are at hand (the name's length <= maxKeptName), as Name::kept.
    bool kept() const { return length <= maxKeptName; }
};

struct Catalog {
    // Everything read but the names: header, counts, extents, and the
    // sections and entries in index.sections and index.entries.
    // index.names stays empty.
    Index index;
    std::vector<NameRecord> names;
    MappedFile mapping;  // the archive's name table, when mapped
    // The kept names that the mapping does not hold, one after the other;
    // nameRefs[i] finds that of names[i] (nameRefs is empty while every
    // kept name is mapped).
    ByteStore nameBytes;
    std::vector<ByteStore::Ref> nameRefs;
    // The lengths of the names of 4 GiB - 1 bytes or more, by record, in
    // the order of the records.
    std::vector<std::pair<std::size_t, std::uint64_t>> longLengths;

    // Adds the name record `n` after the others: its bytes, when kept, are
    // read where the mapping holds them, else copied.
    void addName(const Name& n);

    // The length of the name of names[i].
    std::uint64_t nameLength(std::size_t i) const;

    // The bytes of a kept name (empty for one not kept).
    std::string_view name(std::size_t i) const
    {
        const NameRecord& r = names[i];
        if (!r.kept())
            return std::string_view();
        if (mapping.holds(r.nameOffset, r.length))
            return std::string_view(mapping.data() + r.nameOffset, r.length);
        return i < nameRefs.size() ? nameBytes.view(nameRefs[i]) : std::string_view();
    }

    // The name record as Name holds it, with its bytes when kept.
    Name fullName(std::size_t i) const;
};

// Runs a task on another thread, beside the reading (in the order given).
using RunAside = std::function<void(std::function<void()>)>;

// How readCatalog reads.
struct CatalogReading {
    // With `aside`, the room reserved for the name and entry records is
    // backed with memory on another thread ahead of the reading
    // (populateAhead).
    RunAside aside;
    // Called once all name records are in catalog.names, before the
    // entries are read; catalog.names does not change after it.
    std::function<void()> namesRead;
    // Called once the name count is read (`read` 0) and then after every
    // namesSoFarStep records, with the records in catalog.names so far and
    // the count the table announces, for work on the names beside the
    // reading: the records read stay where they are and as they are. Only
    // when the room reserved for the records holds all that the count
    // announces (else not at all, as the records may then move).
    std::function<void(std::size_t read, std::size_t count)> namesSoFar;
    // When not empty, the archive is mapped into memory where the host
    // allows (MappedFile), the tables read from the mapping and the name
    // table kept mapped; should the file be cut short meanwhile, the
    // program ends with this message and status.
    std::string shrunkMessage;
    int shrunkStatus = 2;
};

const std::size_t namesSoFarStep = 4096;

// Reads the tables of the archive open in `f` into `catalog`, as
// readTables (Reader.h) with its records kept: throws Broken, or leaves an
// index of unknown layout.
void readCatalog(std::FILE* f, Catalog& catalog, const CatalogReading& reading = CatalogReading());

}  // namespace pak
}  // namespace gorv

#endif
