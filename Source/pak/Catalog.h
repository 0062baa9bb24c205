// An archive's index held compactly, for commands that keep every record
// of archives with millions of entries (gorvpak's list, get and unpack).
//
// It holds what an Index with its records kept holds (Index.h), but the
// name records without a string each: their kept bytes lie one after the
// other in a ByteStore, and a record is 40 bytes. A million named entries
// then take about 80 bytes each (entry and name record) plus the names.
#ifndef GORV_PAK_CATALOG_H
#define GORV_PAK_CATALOG_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string_view>
#include <vector>

#include "pak/ByteStore.h"
#include "pak/Index.h"

namespace gorv {
namespace pak {

// A name record as Name (Index.h) holds it, its bytes in Catalog::nameBytes.
struct NameRecord {
    std::uint64_t nameOffset = 0;  // first byte of the name in the archive
    std::uint64_t nameLength = 0;  // without version 3's closing zero byte
    ByteStore::Ref bytes = 0;      // the name, when kept
    char tag[4] = {0, 0, 0, 0};
    u32 id1 = 0;
    u16 id2 = 0;
    u16 extra = 0;

    // The bytes are at hand (nameLength <= maxKeptName), as Name::kept.
    bool kept() const { return nameLength <= maxKeptName; }
};

struct Catalog {
    // Everything read but the names: header, counts, extents, and the
    // sections and entries in index.sections and index.entries.
    // index.names stays empty.
    Index index;
    std::vector<NameRecord> names;
    ByteStore nameBytes;

    // The bytes of a kept name (empty for one not kept).
    std::string_view name(std::size_t i) const
    {
        return names[i].kept() ? nameBytes.view(names[i].bytes) : std::string_view();
    }

    // The name record as Name holds it, with its bytes when kept.
    Name fullName(std::size_t i) const;
};

// Runs a task on another thread, beside the reading (in the order given).
using RunAside = std::function<void(std::function<void()>)>;

// Reads the tables of the archive open in `f` into `catalog`, as
// readTables (Reader.h) with its records kept: throws Broken, or leaves an
// index of unknown layout. With `aside`, the room reserved for the name
// and entry records is backed with memory on another thread ahead of the
// reading (populateAhead). `namesRead`, when given, is called once all name
// records are in catalog.names, before the entries are read; catalog.names
// does not change after it.
void readCatalog(std::FILE* f, Catalog& catalog, const RunAside& aside = nullptr,
                 const std::function<void()>& namesRead = nullptr);

}  // namespace pak
}  // namespace gorv

#endif
