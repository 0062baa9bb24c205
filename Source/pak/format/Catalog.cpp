#include "pak/format/Catalog.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Host.h"
#include "pak/base/FreshMemory.h"
#include "pak/files/Input.h"
#include "pak/format/Reader.h"

namespace gorv {
namespace pak {

namespace {

// Room for the records a table's count announces, as far as the rest of
// the archive can hold them (each record takes at least `recordSize` bytes
// of it) and at most 4 Mi records: a count alone never reserves memory,
// and a table of millions of records is not copied over and over as it
// grows.
template <typename Record>
void reserveFor(std::vector<Record>& records, const Tables& x, std::uint64_t tableOffset, u32 count,
                std::uint64_t recordSize)
{
    const std::uint64_t room = x.fileSize > tableOffset ? (x.fileSize - tableOffset) / recordSize : 0;
    std::uint64_t n = count < room ? count : room;
    if (n > (4u << 20))
        n = 4u << 20;
    records.reserve(static_cast<std::size_t>(n));
}

}  // namespace

void Catalog::addName(const Name& n)
{
    NameRecord r;
    r.nameOffset = n.nameOffset;
    if (n.nameLength < NameRecord::longLength) {
        r.length = static_cast<u32>(n.nameLength);
    } else {
        r.length = NameRecord::longLength;
        longLengths.emplace_back(names.size(), n.nameLength);
    }
    std::memcpy(r.tag, n.tag, sizeof r.tag);
    r.id1 = n.id1;
    r.id2 = n.id2;
    r.extra = n.extra;
    const bool copied = n.kept && !mapping.holds(n.nameOffset, n.nameLength);
    if (copied && nameRefs.size() < names.size())
        nameRefs.resize(names.size(), ByteStore::Ref(0));
    if (copied || !nameRefs.empty())
        nameRefs.push_back(copied ? nameBytes.add(n.name.data(), n.name.size()) : ByteStore::Ref(0));
    names.push_back(r);
}

std::uint64_t Catalog::nameLength(std::size_t i) const
{
    if (names[i].length != NameRecord::longLength)
        return names[i].length;
    const auto at = std::lower_bound(longLengths.begin(), longLengths.end(), i,
                                     [](const std::pair<std::size_t, std::uint64_t>& l, std::size_t k) {
                                         return l.first < k;
                                     });
    return at != longLengths.end() && at->first == i ? at->second : NameRecord::longLength;
}

void readCatalog(std::FILE* f, Catalog& catalog, const CatalogReading& reading)
{
    const RunOnSecondThread& runOnSecondThread = reading.runOnSecondThread;
    const std::function<void()>& namesRead = reading.namesRead;
    catalog.names.clear();
    catalog.nameBytes.clear();
    catalog.nameRefs.clear();
    catalog.longLengths.clear();
    catalog.longNames.clear();
    catalog.mapping = MappedFile();
    if (!reading.shrunkMessage.empty() && seekToEnd(f)) {
        const filepos size = tellPos(f);
        if (size > 0)
            catalog.mapping = MappedFile(f, static_cast<std::uint64_t>(size), reading.shrunkMessage,
                                         reading.shrunkStatus);
    }
    const MappedFile& mapping = catalog.mapping;
    std::vector<Section> sections;
    std::vector<Entry> entries;
    std::vector<NameRecord>& names = catalog.names;

    Handler h;
    // The room reserved for a table, backed with memory on the other thread
    // while this one reads the records into it from the front.
    const auto populateRoom = [&runOnSecondThread](const auto& records) {
        const void* room = records.data();
        const std::size_t bytes = records.capacity() * sizeof(records[0]);
        if (runOnSecondThread && bytes != 0)
            runOnSecondThread([room, bytes] { populateAhead(room, bytes); });
    };
    // Told how many records are read every namesSoFarStep of them, when
    // the room holds all the count announces (0: not told).
    std::size_t announced = 0;
    h.nameCount = [&names, &populateRoom, &reading, &announced](const Tables& x) {
        reserveFor(names, x, x.nameTable.offset, x.nameCount, x.layout == Layout::v1 ? 12 : 13);
        populateRoom(names);
        if (reading.namesSoFar && x.nameCount != 0 && names.capacity() >= x.nameCount) {
            announced = x.nameCount;
            reading.namesSoFar(0, announced);
        }
    };
    // The caller's work on the names comes before the room of the entries:
    // whatever it is (the key table of the names, in gorvpak), it is what
    // this thread waits for once the entries are read, while the room only
    // spares this thread some page faults.
    h.entryCount = [&entries, &namesRead, &populateRoom](const Tables& x) {
        reserveFor(entries, x, x.entryTable.offset, x.entryCount, x.layout == Layout::v1 ? 20 : 24);
        if (namesRead)
            namesRead();
        populateRoom(entries);
    };
    h.section = [&sections](const Tables&, u32, const Section& s) { sections.push_back(s); };
    h.name = [&catalog, &names, &reading, &announced](const Tables&, u32, const Name& n) {
        catalog.addName(n);
        if (announced != 0 && names.size() % namesSoFarStep == 0)
            reading.namesSoFar(names.size(), announced);
    };
    h.namesInPlace = true;  // addName takes the names the mapping holds from there
    h.entry = [&entries, &reading](const Tables& x, u32, const Entry& e) {
        entries.push_back(e);
        if (reading.entryRead)
            reading.entryRead(x, entries.size());
    };
    try {
        readTables(f, catalog.tables, h, mapping.data() ? &mapping : nullptr);
    } catch (...) {
        // The records read before the archive broke stay kept, as they
        // were handed out.
        catalog.tables.sections = std::move(sections);
        catalog.tables.entries = std::move(entries);
        throw;
    }
    // Of the mapping, only the name table is used from now on (the pages of
    // the rest no longer count as the program's memory).
    if (catalog.tables.layout == Layout::unknown)
        catalog.mapping = MappedFile();
    else
        catalog.mapping.keepOnly(catalog.tables.nameTable.offset, catalog.tables.namesEnd);
    catalog.tables.sections = std::move(sections);
    catalog.tables.entries = std::move(entries);
}

std::string firstDifference(const Catalog& a, const Catalog& b)
{
    const Tables& x = a.tables;
    const Tables& y = b.tables;
    if (x.layout != y.layout)
        return "the layout";
    if (x.fileSize != y.fileSize)
        return "the size";
    if (x.header.version1 != y.header.version1 || x.header.version2 != y.header.version2 ||
        x.header.size != y.header.size)
        return "the header";
    if (std::memcmp(x.reserved, y.reserved, sizeof x.reserved) != 0)
        return "the bytes at 8";
    if (x.sections.size() != y.sections.size() || a.names.size() != b.names.size() ||
        x.entries.size() != y.entries.size())
        return "a table's record count";
    for (std::size_t i = 0; i < x.sections.size(); ++i) {
        const Section& s = x.sections[i];
        const Section& t = y.sections[i];
        if (std::memcmp(s.tag, t.tag, 4) != 0 || s.dataLength != t.dataLength)
            return "section " + std::to_string(i);
    }
    for (std::size_t i = 0; i < a.names.size(); ++i) {
        const NameRecord& n = a.names[i];
        const NameRecord& m = b.names[i];
        if (std::memcmp(n.tag, m.tag, 4) != 0 || n.id1 != m.id1 || n.id2 != m.id2 || n.extra != m.extra ||
            a.nameLength(i) != b.nameLength(i) || (n.kept() && m.kept() && a.name(i) != b.name(i)))
            return "name record " + std::to_string(i);
    }
    for (std::size_t i = 0; i < x.entries.size(); ++i) {
        const Entry& e = x.entries[i];
        const Entry& f = y.entries[i];
        if (e.comp != f.comp || std::memcmp(e.tag, f.tag, 4) != 0 || e.id1 != f.id1 || e.id2 != f.id2 ||
            e.id3 != f.id3 || e.length != f.length || e.offset != f.offset || e.position != f.position)
            return "entry record " + std::to_string(i);
    }
    return std::string();
}

bool readIndex(const std::string& path, Catalog& catalog, Error& error)
{
    catalog.tables = Tables();
    FilePtr f;
    if (openArchiveFile(path, f, error) != OpenResult::opened)
        return false;
    readCatalog(f.get(), catalog);
    return true;
}

}  // namespace pak
}  // namespace gorv
