// The index of an archive: every record of its tables, kept. It is the one
// form in which gorvpak keeps an archive's records, for every command (list,
// get, unpack, diff, replace, verify, info), the manifest, pack and the
// writer's read-back.
//
// It keeps the Tables struct (Tables.h) that the streaming reader fills as
// it goes: header, counts and extents, with the sections and entries.
// The names are kept here, compactly, since an archive of millions of
// entries has millions of them: a name record is 24 bytes, and where the
// archive can be mapped into memory, a kept name is read where the mapping
// holds it; else its bytes lie one after the other with the others in a
// ByteStore. A million named entries then take about 64 bytes each (entry
// and name record) plus the names where they are not mapped.
#ifndef GORV_PAK_CATALOG_H
#define GORV_PAK_CATALOG_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pak/base/ByteStore.h"
#include "pak/base/Error.h"
#include "pak/format/Tables.h"
#include "pak/files/MappedFile.h"

namespace gorv {
namespace pak {

// A name record in 24 bytes: its bytes where the archive is mapped
// (Catalog::mapping), else in Catalog::nameBytes. Where the record itself
// begins follows from the layout (Catalog::recordOffset).
struct NameRecord {
    // `length` of a name of 4 GiB - 1 bytes or more (Catalog::nameLength).
    static const u32 longLength = 0xffffffffu;

    std::uint64_t nameOffset = 0;  // first byte of the name in the archive
    u32 length = 0;                // without version 3's closing zero byte, or longLength
    char tag[4] = {0, 0, 0, 0};
    u32 id1 = 0;
    u16 id2 = 0;
    u16 extra = 0;

    // The bytes are at hand (the name's length <= maxKeptName).
    bool kept() const { return length <= maxKeptName; }
};

struct Catalog {
    // Everything read but the names: header, counts, extents, and the
    // sections and entries in tables.sections and tables.entries.
    Tables tables;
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
    // The bytes of names too long to keep (not kept()), by record, where
    // they are at hand: a manifest gives them to pack, which writes them.
    // Read from an archive, they are not kept, and this stays empty.
    std::map<u32, std::string> longNames;

    // Adds the name record `n` after the others: its bytes, when kept, are
    // read where the mapping holds them, else copied. Its recordOffset is
    // not kept: it follows from nameOffset (recordOffset(i)).
    void addName(const Name& n);

    // Where the name record of names[i] begins.
    std::uint64_t recordOffset(std::size_t i) const
    {
        return tables.layout == Layout::v1 ? names[i].nameOffset - 12 : names[i].nameOffset;
    }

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

    // The bytes of names[i] as a writer writes them: the kept name, else
    // its bytes in longNames, else none.
    std::string_view nameToWrite(std::size_t i) const
    {
        if (names[i].kept())
            return name(i);
        const auto found = longNames.find(static_cast<u32>(i));
        return found != longNames.end() ? std::string_view(found->second) : std::string_view();
    }
};

// The first record or field in which two catalogs differ, named as a
// message names it ("the header", "name record 3", "entry record 12"), or
// "" when they hold the same archive: the same layout, size, header, bytes
// at 8, counts, and every section, name and entry record alike (the names'
// bytes where both keep them, else their lengths). Where the tables lie
// follows from these, so it is not compared. What a written archive must
// read back as, and how a manifest is known to be of an archive.
std::string firstDifference(const Catalog& a, const Catalog& b);

// Runs a task on a second thread while this one reads (the tasks in the
// order given).
using RunOnSecondThread = std::function<void(std::function<void()>)>;

// How readCatalog reads.
struct CatalogReading {
    // With `runOnSecondThread`, the room reserved for the name and entry
    // records is backed with memory on the second thread ahead of the
    // reading (populateAhead).
    RunOnSecondThread runOnSecondThread;
    // Called once all name records are in catalog.names, before the
    // entries are read; catalog.names does not change after it.
    std::function<void()> namesRead;
    // Called after each entry record is read, with the number read so far
    // (gorvpak verify shows its progress from it).
    std::function<void(const Tables&, std::size_t read)> entryRead;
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

// Reads the tables of the archive open in `f` into `catalog`, every record
// kept, through readTables (Reader.h): throws Error, or leaves an index of
// unknown layout.
void readCatalog(std::FILE* f, Catalog& catalog, const CatalogReading& reading = CatalogReading());

// Reads the whole index of the archive at `path` (readCatalog, not mapped);
// throws Error, or leaves an index whose layout is unknown. Only a regular
// file is opened (openArchiveFile, Input.h): when nothing can be opened
// there, or what is there is a directory, FIFO or device, the function
// returns false with `error` saying why (about the file at `path`).
bool readIndex(const std::string& path, Catalog& catalog, Error& error);

}  // namespace pak
}  // namespace gorv

#endif
