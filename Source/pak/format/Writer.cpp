/*
 * Turns an archive's Catalog into bytes and hands them, with each entry's data, to a Sink in
 * ascending position. Placing comes first: placeTables derives counts, record places and table
 * extents from the record lists, and storeOffsets then turns entry positions into stored offsets
 * relative to dataStart. tableBytes serialises the index as it then stands, and writeArchive
 * merges those tables with the gaps and the entry data. The size functions and the record
 * functions must agree byte for byte, since one decides where tables go and the other what they
 * hold.
 */
#include "pak/format/Writer.h"

#include <algorithm>
#include <cstring>

#include "pak/format/Records.h"

namespace gorv {
namespace pak {

namespace {

// High byte first whatever the host's byte order: 0x1234 is stored as 12 34.
void putU16(std::string& out, u16 v)
{
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v & 0xff);
}

void putU32(std::string& out, u32 v)
{
    out += static_cast<char>(v >> 24);
    out += static_cast<char>((v >> 16) & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
    out += static_cast<char>(v & 0xff);
}

void putTag(std::string& out, const char tag[4])
{
    out.append(tag, 4);
}

// Name record `i` of `c` as stored, its name as nameToWrite gives it.
std::string nameRecord(const Catalog& c, std::size_t i)
{
    const NameRecord& n = c.names[i];
    const std::string_view bytes = c.nameToWrite(i);
    std::string out;
    // Version 1 stores a length ahead of the name; version 3 stores the name first and ends it
    // with a NUL, so it needs no length field.
    if (c.tables.layout == Layout::v1) {
        putTag(out, n.tag);
        putU32(out, n.id1);
        putU32(out, static_cast<u32>(c.nameLength(i)));
        out += bytes;
    } else {
        out += bytes;
        out += '\0';
        putTag(out, n.tag);
        putU32(out, n.id1);
        putU16(out, n.id2);
        putU16(out, n.extra);
    }
    return out;
}

// The bytes a name record takes as written (its name as nameToWrite gives it).
std::uint64_t nameRecordSize(const Catalog& c, std::size_t i)
{
    const std::uint64_t length = c.nameToWrite(i).size();
    // Must equal the size of what nameRecord returns, or every later record is misplaced. A 5-byte
    // name takes 12 + 5 = 17 bytes in version 1 and 5 + 1 + 12 = 18 in version 3.
    return c.tables.layout == Layout::v1 ? sizeof(v1::NameEntry) + length : length + 1 + sizeof(v3::NameEntry);
}

std::uint64_t entryRecordSize(Layout layout)
{
    return layout == Layout::v1 ? sizeof(v1::Entry) : sizeof(v3::Entry);
}

}  // namespace

void StringData::put(std::size_t i, const Entry& e, Sink& sink)
{
    // There must be a string for each entry that is written, as the index is not checked.
    const std::string& bytes = data_[i];
    const std::size_t have = std::min<std::uint64_t>(bytes.size(), e.length);
    sink.put(e.position, bytes.data(), have);
    // With 3 bytes held for a length of 5, the bytes go at position and two zeros at position + 3.
    if (have < e.length) {
        const std::string zeros(static_cast<std::size_t>(e.length - have), '\0');
        sink.put(e.position + have, zeros.data(), zeros.size());
    }
}

// --- layout

void placeTables(Catalog& c, bool fitSections)
{
    Tables& x = c.tables;
    x.nameCount = static_cast<u32>(c.names.size());
    x.entryCount = static_cast<u32>(x.entries.size());
    std::uint64_t pos;
    if (x.layout == Layout::v1) {
        x.sectionCount = 0;
        x.sectionTable = Extent();
        x.nameTable.offset = sizeof(GorvHeader);
        x.dataStart = 0;
    } else {
        x.sectionCount = static_cast<u32>(x.sections.size());
        x.sectionTable = {v3::sectionTablePos, sizeof(TableCount) + x.sections.size() * sizeof(v3::SectionEntry)};
        for (std::size_t i = 0; i < x.sections.size(); ++i)
            x.sections[i].recordOffset = x.sectionTable.offset + sizeof(TableCount) + i * sizeof(v3::SectionEntry);
        // Fixed, however long the section table is: eight sections end at 64 + 4 + 8 * 8 = 132 and
        // so run 4 bytes into the name table.
        x.nameTable.offset = v3::nameTablePos;
    }
    pos = x.nameTable.offset + sizeof(TableCount);
    for (std::size_t i = 0; i < c.names.size(); ++i) {
        // The first record starts at 12 in version 1, so its name lies at 24, after the fixed
        // fields; in version 3 the name opens the record, at 132.
        c.names[i].nameOffset = x.layout == Layout::v1 ? pos + sizeof(v1::NameEntry) : pos;
        pos += nameRecordSize(c, i);
    }
    x.namesEnd = pos;
    x.nameTable.size = pos - x.nameTable.offset;
    const std::uint64_t entriesSize = sizeof(TableCount) + x.entries.size() * entryRecordSize(x.layout);
    if (x.layout == Layout::v3 && x.sections.size() >= 2) {
        if (fitSections) {
            x.sections[0].dataLength = static_cast<u32>(x.nameTable.size);
            x.sections[1].dataLength = static_cast<u32>(entriesSize);
        }
        // From here the size is the declared one, while namesEnd keeps the real end of the
        // records. With 40 bytes of records and a declared 48, namesEnd is 168 but the entry table
        // starts at 176. This has to precede the placing of the entry table.
        x.nameTable.size = x.sections[0].dataLength;
    }
    x.entryTable.offset = x.nameTable.offset + x.nameTable.size;
    pos = x.entryTable.offset + sizeof(TableCount);
    for (Entry& e : x.entries) {
        e.recordOffset = pos;
        pos += entryRecordSize(x.layout);
    }
    x.entriesEnd = pos;
    x.entryTable.size = entriesSize;
    if (x.layout == Layout::v3) {
        if (x.sections.size() >= 2)
            x.entryTable.size = x.sections[1].dataLength;
        x.dataStart = x.entryTable.offset + x.entryTable.size;
    }
}

// Stores e.offset, not e.position, so storeOffsets must have run if positions changed. A record is
// 20 bytes in version 1 and 24 in version 3.
std::string entryRecord(Layout layout, const Entry& e)
{
    std::string out;
    putU32(out, e.comp);
    putTag(out, e.tag);
    putU32(out, e.id1);
    if (layout == Layout::v3) {
        putU16(out, e.id2);
        putU16(out, e.id3);
    }
    putU32(out, e.length);
    putU32(out, e.offset);
    return out;
}

std::vector<TableBytes> tableBytes(const Catalog& c)
{
    // The counts come from the count fields but the records from the lists, so after adding or
    // removing records placeTables must run first, or the two disagree.
    const Tables& x = c.tables;
    std::vector<TableBytes> tables;
    std::string head;
    putU16(head, x.header.version1);
    putU16(head, x.header.version2);
    putU32(head, x.header.size);
    if (x.layout == Layout::v3) {
        // The 8 header bytes and these 56 bring the head to 64, so the section table falls in its
        // place without a piece of its own.
        head.append(reinterpret_cast<const char*>(x.reserved), sizeof x.reserved);
        putU32(head, x.sectionCount);
        for (const Section& s : x.sections) {
            putTag(head, s.tag);
            putU32(head, s.dataLength);
        }
    }
    tables.push_back({0, std::move(head)});
    if (x.layout == Layout::unknown)
        return tables;

    std::string names;
    putU32(names, x.nameCount);
    for (std::size_t i = 0; i < c.names.size(); ++i)
        names += nameRecord(c, i);
    tables.push_back({x.nameTable.offset, std::move(names)});

    std::string entries;
    entries.reserve(sizeof(TableCount) + x.entries.size() * entryRecordSize(x.layout));
    putU32(entries, x.entryCount);
    for (const Entry& e : x.entries)
        entries += entryRecord(x.layout, e);
    tables.push_back({x.entryTable.offset, std::move(entries)});
    return tables;
}

void storeOffsets(Tables& x)
{
    // Version-3 offsets count from the data area, so dataStart must be final: with dataStart 200,
    // position 260 is stored as 60.
    const std::uint64_t base = x.layout == Layout::v3 ? x.dataStart : 0;
    for (std::size_t i = 0; i < x.entries.size(); ++i) {
        Entry& e = x.entries[i];
        // Testing against base first keeps the unsigned subtraction from wrapping. Empty entries
        // are checked too, and a throw leaves the entries before this one already updated.
        if (e.position < base || e.position - base >= fourGiB) {
            throw failure("the archive cannot be written: entry " + std::to_string(i) + "'s data would lie at " +
                          std::to_string(e.position) +
                          (x.layout == Layout::v1 ? std::string(", past the 4 GiB that version-1 offsets reach")
                                                  : ", past the 4 GiB after the start of the data area (" +
                                                        std::to_string(base) + ") that version-3 offsets reach"));
        }
        e.offset = static_cast<u32>(e.position - base);
    }
}

void EntryData::gap(std::size_t g, const Extent& run, Sink& sink)
{
    (void)g;
    (void)run;
    (void)sink;
}

std::vector<std::size_t> entryWriteOrder(const Tables& x)
{
    std::vector<std::size_t> order;
    order.reserve(x.entries.size());
    for (std::size_t i = 0; i < x.entries.size(); ++i)
        if (x.entries[i].length != 0)
            order.push_back(i);
    // Positions 300, 100, 100 give the order 1, 2, 0; an unstable sort could swap the two equal
    // ones.
    std::stable_sort(order.begin(), order.end(),
                     [&x](std::size_t a, std::size_t b) { return x.entries[a].position < x.entries[b].position; });
    return order;
}

void writeArchive(const Catalog& c, const std::vector<Extent>& gaps, EntryData& data, Sink& sink)
{
    const Tables& x = c.tables;
    // Everything in ascending position, so that a file sink writes it in
    // large runs. Where parts overlap, the tables go before the entries.
    enum Kind { gap, table, entry };
    // The meaning of i depends on kind: an index into gaps, tables or x.entries.
    struct Piece {
        std::uint64_t at;
        Kind kind;
        std::size_t i;
    };
    const std::vector<TableBytes> tables = tableBytes(c);
    std::vector<Piece> pieces;
    pieces.reserve(gaps.size() + tables.size() + x.entries.size());
    // The order of insertion settles ties, because the sort is stable: at equal positions a gap
    // goes before a table and a table before an entry.
    for (std::size_t i = 0; i < gaps.size(); ++i)
        pieces.push_back({gaps[i].offset, gap, i});
    for (std::size_t i = 0; i < tables.size(); ++i)
        pieces.push_back({tables[i].at, table, i});
    // The entries in the order entryWriteOrder gives; the sort below keeps it.
    for (const std::size_t i : entryWriteOrder(x))
        pieces.push_back({x.entries[i].position, entry, i});
    std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.at < b.at; });
    for (const Piece& p : pieces) {
        switch (p.kind) {
        case gap: data.gap(p.i, gaps[p.i], sink); break;
        case table: sink.put(p.at, tables[p.i].bytes.data(), tables[p.i].bytes.size()); break;
        case entry: data.put(p.i, x.entries[p.i], sink); break;
        }
    }
    // The size is taken as it stands in the catalog; placeTables and storeOffsets do not set it,
    // so the caller must.
    sink.finish(x.fileSize);
}

}  // namespace pak
}  // namespace gorv
