// Fuzz target: the archive library's reader (pak::readIndex, pak::readTables)
// and its soundness check (pak::verify) on arbitrary bytes.
//
// Input: the archive itself. The bytes are written to a file in the work
// directory and read twice: by readIndex, which keeps every record in the
// archive's index (Catalog.h), and by readTables, which keeps none, through
// a handler that sees each record as it is read. Both are checked against an independent reading of
// the bytes (PakOracle's listing):
//   - the layout, the header, the file size;
//   - broken exactly when the oracle says so, at the offset it names, with
//     a reason;
//   - the counts read, and every section, name and entry record field by
//     field (the entries' absolute positions included), in file order, up
//     to where a broken archive stops;
//   - the tables' extents, namesEnd, entriesEnd and dataStart;
//   - the handler: each count before its records, records numbered in
//     order, nothing kept when not asked to;
//   - no descriptor left open on the work directory's files, nothing
//     written there.
// Then pak::verify on the index of a readable archive, against findings
// worked out here from the oracle's records: ordered by offset, the
// documented severity of each kind, indices in range, printable sentences,
// and exactly the entries and names that are past the end, at or past
// 4 GiB, unnamed, orphaned, duplicated, sharing a key, data or a gorvdump
// file name, the version-3 section findings, and the uncovered runs of
// bytes to the byte.
//
// Memory: no count may reserve memory. The libFuzzer run limits single
// allocations (-malloc_limit_mb); the replay driver is linked with an
// operator new that records the largest request
// (GORVDUMP_FUZZ_ALLOCATION_WATCH), which must stay proportional to the
// input's size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "FuzzSupport.h"
#include "PakOracle.h"
#include "pak/format/Catalog.h"
#include "pak/files/Input.h"
#include "pak/format/Reader.h"
#include "pak/format/Verify.h"

#ifdef GORVDUMP_FUZZ_ALLOCATION_WATCH
#include "AllocationWatch.h"
#endif

namespace {

using fuzzsupport::fail;
using fuzzsupport::shown;
namespace fs = fuzzsupport::fs;
namespace pak = gorv::pak;

struct Setup {
    fuzzsupport::Workspace ws{"index"};
    fs::path archive = ws.work / "in.pak";
    Setup()
    {
        fuzzsupport::writeWhole(archive, nullptr, 0);
        ws.settle({"in.pak"});
    }
};

std::string tagOf(const char tag[4])
{
    return std::string(tag, 4);
}

void expectEqual(std::uint64_t got, std::uint64_t want, const char* what, long long i = -1)
{
    if (got == want)
        return;
    if (i >= 0)
        fail("%s of record %lld: %llu, the oracle says %llu", what, i, static_cast<unsigned long long>(got),
             static_cast<unsigned long long>(want));
    fail("%s: %llu, the oracle says %llu", what, static_cast<unsigned long long>(got),
         static_cast<unsigned long long>(want));
}

void expectTag(const char tag[4], const std::string& want, const char* what, long long i)
{
    if (tagOf(tag) != want)
        fail("%s of record %lld: '%s', the oracle says '%s'", what, i, shown(tagOf(tag)).c_str(),
             shown(want).c_str());
}

void compareSection(const pak::Section& s, const oracle::SectionRecord& o, long long i)
{
    expectEqual(s.recordOffset, o.recordOffset, "section recordOffset", i);
    expectTag(s.tag, o.tag, "section tag", i);
    expectEqual(s.dataLength, o.dataLength, "section dataLength", i);
}

void compareName(const pak::Name& n, const oracle::NameRecord& o, long long i)
{
    expectEqual(n.recordOffset, o.recordOffset, "name recordOffset", i);
    expectTag(n.tag, o.tag, "name tag", i);
    expectEqual(n.id1, o.id1, "name id1", i);
    expectEqual(n.id2, o.id2, "name id2", i);
    expectEqual(n.extra, o.extra, "name extra", i);
    expectEqual(n.nameOffset, o.nameOffset, "name nameOffset", i);
    expectEqual(n.nameLength, o.nameLength, "name nameLength", i);
    expectEqual(n.kept, o.kept, "name kept", i);
    if (n.name != o.name)
        fail("name of record %lld: '%s', the oracle says '%s'", i, shown(n.name).c_str(), shown(o.name).c_str());
}

// Name record `i` as the index keeps it.
void compareKeptName(const pak::Catalog& c, std::size_t i, const oracle::NameRecord& o)
{
    const pak::NameRecord& n = c.names[i];
    const long long at = static_cast<long long>(i);
    expectEqual(c.recordOffset(i), o.recordOffset, "name recordOffset", at);
    expectTag(n.tag, o.tag, "name tag", at);
    expectEqual(n.id1, o.id1, "name id1", at);
    expectEqual(n.id2, o.id2, "name id2", at);
    expectEqual(n.extra, o.extra, "name extra", at);
    expectEqual(n.nameOffset, o.nameOffset, "name nameOffset", at);
    expectEqual(c.nameLength(i), o.nameLength, "name nameLength", at);
    expectEqual(n.kept(), o.kept, "name kept", at);
    if (c.name(i) != o.name)
        fail("name of record %lld: '%s', the oracle says '%s'", at, shown(std::string(c.name(i))).c_str(),
             shown(o.name).c_str());
}

void compareEntry(const pak::Entry& e, const oracle::EntryRecord& o, long long i)
{
    expectEqual(e.recordOffset, o.recordOffset, "entry recordOffset", i);
    expectEqual(e.comp, o.comp, "entry comp", i);
    expectTag(e.tag, o.tag, "entry tag", i);
    expectEqual(e.id1, o.id1, "entry id1", i);
    expectEqual(e.id2, o.id2, "entry id2", i);
    expectEqual(e.id3, o.id3, "entry id3", i);
    expectEqual(e.length, o.length, "entry length", i);
    expectEqual(e.offset, o.offset, "entry offset", i);
    expectEqual(e.position, o.position, "entry position", i);
}

// The header, size and counts of `x` as far as the oracle read them.
void compareHead(const pak::Tables& x, const oracle::Listing& l)
{
    const oracle::Layout layout = x.layout == pak::Layout::v1   ? oracle::Layout::v1
                                  : x.layout == pak::Layout::v3 ? oracle::Layout::v3
                                                                : oracle::Layout::unknown;
    if (layout != l.layout)
        fail("layout %d, the oracle says %d", static_cast<int>(layout), static_cast<int>(l.layout));
    expectEqual(x.fileSize, l.fileSize, "file size");
    expectEqual(x.header.version1, l.version1, "header version1");
    expectEqual(x.header.version2, l.version2, "header version2");
    expectEqual(x.header.size, l.headerSize, "header size");
    expectEqual(x.sectionCount, l.sectionCount, "section count");
    expectEqual(x.nameCount, l.nameCount, "name count");
    expectEqual(x.entryCount, l.entryCount, "entry count");
}

// Where the tables of a readable archive lie.
void compareExtents(const pak::Tables& x, const oracle::Listing& l)
{
    if (l.layout == oracle::Layout::v3) {
        expectEqual(x.sectionTable.offset, 64, "section table offset");
        expectEqual(x.sectionTable.size, l.sectionTableEnd - 64, "section table size");
        expectEqual(x.dataStart, l.dataStart, "dataStart");
    } else {
        expectEqual(x.sectionTable.offset, 0, "section table offset");
        expectEqual(x.sectionTable.size, 0, "section table size");
        expectEqual(x.dataStart, 0, "dataStart");
    }
    expectEqual(x.nameTable.offset, l.nameTableOffset, "name table offset");
    expectEqual(x.nameTable.size, l.nameTableSize, "name table size");
    expectEqual(x.entryTable.offset, l.entryTableOffset, "entry table offset");
    expectEqual(x.entryTable.size, l.entryTableSize, "entry table size");
    expectEqual(x.namesEnd, l.namesEnd, "namesEnd");
    expectEqual(x.entriesEnd, l.entriesEnd, "entriesEnd");
}

// ---------------------------------------------------------------------------
// The findings verify must give, worked out from the oracle's records.

const char* kindName(pak::Kind k)
{
    return pak::kindCode(k);
}

pak::Severity documentedSeverity(pak::Kind k)
{
    switch (k) {
    case pak::Kind::broken:
    case pak::Kind::unknownLayout:
        return pak::Severity::broken;
    case pak::Kind::nameNotKept:
    case pak::Kind::unnamedEntry:
    case pak::Kind::sharedData:
    case pak::Kind::uncovered:
        return pak::Severity::note;
    default:
        return pak::Severity::warning;
    }
}

std::string hexOf(std::uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(v));
    return text;
}

// Per kind: the record index (entry or name) -> the index it names as
// `other` (-1 for none).
using Reported = std::map<long long, long long>;

void expectReported(const Reported& got, const Reported& want, pak::Kind kind)
{
    if (got == want)
        return;
    auto describeSet = [](const Reported& r) {
        std::string s;
        for (const auto& p : r)
            s += " " + std::to_string(p.first) + (p.second >= 0 ? "/" + std::to_string(p.second) : "");
        return s.empty() ? std::string(" none") : s;
    };
    fail("%s reported for:%s; expected for:%s", kindName(kind), describeSet(got).c_str(), describeSet(want).c_str());
}

void checkFindings(const pak::Catalog& c, const oracle::Listing& l, const std::vector<pak::Finding>& findings)
{
    const bool v3 = l.layout == oracle::Layout::v3;
    const long long entryCount = static_cast<long long>(l.entries.size());
    const long long nameCount = static_cast<long long>(l.names.size());

    std::map<pak::Kind, Reported> byEntry;
    std::map<pak::Kind, Reported> byName;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> uncovered;
    std::set<std::uint64_t> mismatchedSections;
    int tableOverlaps = 0;
    std::uint64_t lastOffset = 0;
    for (std::size_t k = 0; k < findings.size(); ++k) {
        const pak::Finding& f = findings[k];
        if (f.offset < lastOffset)
            fail("finding %zu (%s) at %llu comes after one at %llu", k, kindName(f.kind),
                 static_cast<unsigned long long>(f.offset), static_cast<unsigned long long>(lastOffset));
        lastOffset = f.offset;
        if (f.severity != documentedSeverity(f.kind) || pak::severityOf(f.kind) != f.severity)
            fail("%s has severity %s", kindName(f.kind), pak::severityName(f.severity));
        if (f.kind == pak::Kind::broken || f.kind == pak::Kind::unknownLayout)
            fail("%s finding for a readable archive", kindName(f.kind));
        if (f.entry < -1 || f.entry >= entryCount || f.name < -1 || f.name >= nameCount)
            fail("%s names entry %lld, name %lld", kindName(f.kind), static_cast<long long>(f.entry),
                 static_cast<long long>(f.name));
        const long long otherLimit = f.name >= 0 ? nameCount : entryCount;
        if (f.other < -1 || f.other >= otherLimit)
            fail("%s names other %lld", kindName(f.kind), static_cast<long long>(f.other));
        const std::string sentence = pak::describe(f, c);
        if (sentence.empty())
            fail("%s has no sentence", kindName(f.kind));
        for (unsigned char c : sentence) {
            if (c < 0x20 || c > 0x7e)
                fail("%s: the sentence '%s' is not printable ASCII", kindName(f.kind), shown(sentence).c_str());
        }
        if (f.entry >= 0 && f.offset != l.entries[static_cast<std::size_t>(f.entry)].recordOffset)
            fail("%s of entry %lld at %llu, not at its record", kindName(f.kind), static_cast<long long>(f.entry),
                 static_cast<unsigned long long>(f.offset));
        if (f.name >= 0 && f.offset != l.names[static_cast<std::size_t>(f.name)].recordOffset)
            fail("%s of name %lld at %llu, not at its record", kindName(f.kind), static_cast<long long>(f.name),
                 static_cast<unsigned long long>(f.offset));

        switch (f.kind) {
        case pak::Kind::uncovered:
            if (!f.hasRange || f.range.offset != f.offset)
                fail("uncovered at %llu without its range", static_cast<unsigned long long>(f.offset));
            uncovered.emplace_back(f.range.offset, f.range.offset + f.range.size);
            break;
        case pak::Kind::tableOverlap:
            ++tableOverlaps;
            break;
        case pak::Kind::declaredSizeMismatch:
            mismatchedSections.insert(f.offset);
            break;
        case pak::Kind::overlap: {
            // The bytes concerned lie in the entry's data, and in the other
            // entry's data when one is named.
            const oracle::EntryRecord& e = l.entries[static_cast<std::size_t>(f.entry)];
            const std::uint64_t b = f.range.offset, end = f.range.offset + f.range.size;
            if (!f.hasRange || f.range.size == 0 || b < e.position || end > e.position + e.length)
                fail("overlap of entry %lld: bytes %llu..%llu outside its data", static_cast<long long>(f.entry),
                     static_cast<unsigned long long>(b), static_cast<unsigned long long>(end));
            if (f.other >= 0) {
                const oracle::EntryRecord& o = l.entries[static_cast<std::size_t>(f.other)];
                if (b < o.position || end > o.position + o.length)
                    fail("overlap of entry %lld with %lld: bytes %llu..%llu outside the other's data",
                         static_cast<long long>(f.entry), static_cast<long long>(f.other),
                         static_cast<unsigned long long>(b), static_cast<unsigned long long>(end));
            } else if (f.table == nullptr) {
                fail("overlap of entry %lld with neither an entry nor a table", static_cast<long long>(f.entry));
            }
            break;
        }
        default:
            if (f.entry >= 0) {
                if (!byEntry[f.kind].emplace(f.entry, f.other).second)
                    fail("%s reported twice for entry %lld", kindName(f.kind), static_cast<long long>(f.entry));
            } else if (f.name >= 0) {
                if (!byName[f.kind].emplace(f.name, f.other).second)
                    fail("%s reported twice for name %lld", kindName(f.kind), static_cast<long long>(f.name));
            } else {
                fail("%s names neither an entry nor a name", kindName(f.kind));
            }
            break;
        }
    }

    // Keys: what a name matches (tag, id1; version 3 also id2), and the
    // whole key of an entry (version 3 also id3).
    using NameKey = std::tuple<std::string, std::uint32_t, std::uint16_t>;
    using EntryKey = std::tuple<std::string, std::uint32_t, std::uint16_t, std::uint16_t>;
    auto nameKeyOfName = [v3](const oracle::NameRecord& n) { return NameKey(n.tag, n.id1, v3 ? n.id2 : 0); };
    auto nameKeyOfEntry = [v3](const oracle::EntryRecord& e) { return NameKey(e.tag, e.id1, v3 ? e.id2 : 0); };
    auto entryKey = [v3](const oracle::EntryRecord& e) {
        return EntryKey(e.tag, e.id1, v3 ? e.id2 : 0, v3 ? e.id3 : 0);
    };

    std::map<NameKey, long long> firstName;
    Reported wantNotKept, wantDuplicate, wantOrphan;
    std::set<NameKey> entryNameKeys;
    for (const oracle::EntryRecord& e : l.entries)
        entryNameKeys.insert(nameKeyOfEntry(e));
    for (long long i = 0; i < nameCount; ++i) {
        const oracle::NameRecord& n = l.names[static_cast<std::size_t>(i)];
        if (!n.kept)
            wantNotKept[i] = -1;
        const auto first = firstName.emplace(nameKeyOfName(n), i);
        if (!first.second)
            wantDuplicate[i] = first.first->second;
        if (entryNameKeys.count(nameKeyOfName(n)) == 0)
            wantOrphan[i] = -1;
    }

    std::map<EntryKey, long long> firstKey;
    std::map<std::pair<std::uint64_t, std::uint64_t>, long long> firstRange;
    std::map<std::string, long long> firstDumpName;
    Reported wantUnnamed, wantSharedKey, wantSharedData, wantClash, wantPastEnd, wantOver32;
    for (long long i = 0; i < entryCount; ++i) {
        const oracle::EntryRecord& e = l.entries[static_cast<std::size_t>(i)];
        if (firstName.count(nameKeyOfEntry(e)) == 0)
            wantUnnamed[i] = -1;
        const auto key = firstKey.emplace(entryKey(e), i);
        if (!key.second)
            wantSharedKey[i] = key.first->second;
        if (e.position >= (std::uint64_t(1) << 32))
            wantOver32[i] = -1;
        if (e.length > 0) {
            if (e.position + e.length > l.fileSize)
                wantPastEnd[i] = -1;
            const auto range = firstRange.emplace(std::make_pair(e.position, std::uint64_t(e.length)), i);
            if (!range.second)
                wantSharedData[i] = range.first->second;
        }
        if (v3) {
            // gorvdump's file name: flag, the ids in hexadecimal one after
            // the other, tag. Entries with another key but the first's file
            // name clash with the first.
            const std::string dumpName =
                std::to_string(e.comp) + "_" + hexOf(e.id1) + hexOf(e.id2) + hexOf(e.id3) + "." + e.tag;
            const auto first = firstDumpName.emplace(dumpName, i);
            if (!first.second &&
                entryKey(l.entries[static_cast<std::size_t>(first.first->second)]) != entryKey(e))
                wantClash[i] = first.first->second;
        }
    }
    // Past-end findings carry the entry's data as their range.
    for (const pak::Finding& f : findings) {
        if (f.kind == pak::Kind::pastEnd) {
            const oracle::EntryRecord& e = l.entries[static_cast<std::size_t>(f.entry)];
            if (!f.hasRange || f.range.offset != e.position || f.range.size != e.length)
                fail("past-end of entry %lld without its data as the range", static_cast<long long>(f.entry));
        }
    }

    // `other` is named for shared keys, duplicates, shared data and clashes
    // (the first of them); the others name none.
    expectReported(byName[pak::Kind::nameNotKept], wantNotKept, pak::Kind::nameNotKept);
    expectReported(byName[pak::Kind::duplicateName], wantDuplicate, pak::Kind::duplicateName);
    expectReported(byName[pak::Kind::orphanName], wantOrphan, pak::Kind::orphanName);
    expectReported(byEntry[pak::Kind::unnamedEntry], wantUnnamed, pak::Kind::unnamedEntry);
    expectReported(byEntry[pak::Kind::sharedKey], wantSharedKey, pak::Kind::sharedKey);
    expectReported(byEntry[pak::Kind::sharedData], wantSharedData, pak::Kind::sharedData);
    expectReported(byEntry[pak::Kind::dumpNameClash], wantClash, pak::Kind::dumpNameClash);
    expectReported(byEntry[pak::Kind::pastEnd], wantPastEnd, pak::Kind::pastEnd);
    expectReported(byEntry[pak::Kind::positionOver32bit], wantOver32, pak::Kind::positionOver32bit);
    for (const auto& kinds : {byName, byEntry}) {
        for (const auto& k : kinds) {
            static const pak::Kind checked[] = {
                pak::Kind::nameNotKept, pak::Kind::duplicateName,   pak::Kind::orphanName,
                pak::Kind::unnamedEntry, pak::Kind::sharedKey,      pak::Kind::sharedData,
                pak::Kind::dumpNameClash, pak::Kind::pastEnd,       pak::Kind::positionOver32bit};
            if (!k.second.empty() && std::find(std::begin(checked), std::end(checked), k.first) == std::end(checked))
                fail("%s reported for a record", kindName(k.first));
        }
    }

    // Version 3: the section table running past 128, and sections 0 and 1
    // declaring other lengths than their records take.
    const int wantTableOverlap = v3 && l.sectionTableEnd > 128 ? 1 : 0;
    if (tableOverlaps != wantTableOverlap)
        fail("%d table-overlap findings, expected %d", tableOverlaps, wantTableOverlap);
    std::set<std::uint64_t> wantMismatch;
    if (v3) {
        if (l.nameTableSize != l.namesEnd - l.nameTableOffset)
            wantMismatch.insert(68);
        if (l.entryTableSize != l.entriesEnd - l.entryTableOffset)
            wantMismatch.insert(76);
    }
    if (mismatchedSections != wantMismatch)
        fail("%zu v3-declared-size-mismatch findings, expected %zu", mismatchedSections.size(), wantMismatch.size());

    // Uncovered bytes: those of no table (version 3: 0..128, the section
    // table, and the name and entry tables both as declared and as read)
    // and no entry, in maximal runs.
    std::vector<bool> covered(static_cast<std::size_t>(l.fileSize), false);
    auto cover = [&covered](std::uint64_t b, std::uint64_t e) {
        for (std::uint64_t p = b; p < e && p < covered.size(); ++p)
            covered[static_cast<std::size_t>(p)] = true;
    };
    cover(0, 8);
    if (v3) {
        cover(0, 128);
        cover(64, l.sectionTableEnd);
        cover(l.nameTableOffset, l.nameTableOffset + l.nameTableSize);
        cover(l.nameTableOffset, l.namesEnd);
        cover(l.entryTableOffset, l.entryTableOffset + l.entryTableSize);
        cover(l.entryTableOffset, l.entriesEnd);
    } else {
        cover(l.nameTableOffset, l.namesEnd);
        cover(l.entryTableOffset, l.entriesEnd);
    }
    for (const oracle::EntryRecord& e : l.entries)
        cover(e.position, e.position + e.length);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> wantUncovered;
    for (std::uint64_t p = 0; p < covered.size();) {
        if (covered[static_cast<std::size_t>(p)]) {
            ++p;
            continue;
        }
        std::uint64_t end = p;
        while (end < covered.size() && !covered[static_cast<std::size_t>(end)])
            ++end;
        wantUncovered.emplace_back(p, end);
        p = end;
    }
    if (uncovered != wantUncovered) {
        std::string got, want;
        for (const auto& r : uncovered)
            got += " " + std::to_string(r.first) + ".." + std::to_string(r.second);
        for (const auto& r : wantUncovered)
            want += " " + std::to_string(r.first) + ".." + std::to_string(r.second);
        fail("uncovered runs:%s; expected:%s", got.c_str(), want.c_str());
    }
}

// ---------------------------------------------------------------------------

// readTables, which keeps no records, through a handler that checks each
// record against the oracle's as it comes.
void readThroughHandler(const fs::path& archive, const oracle::Listing& l)
{
    gorv::FilePtr file;
    pak::Error why;
    if (pak::openArchiveFile(archive.string(), file, why) != pak::OpenResult::opened)
        fail("cannot open the archive just written: %s", why.reason().c_str());

    std::size_t sections = 0, names = 0, entries = 0;
    int sectionCounts = 0, nameCounts = 0, entryCounts = 0;
    pak::Handler h;
    h.sectionCount = [&](const pak::Tables& x) {
        ++sectionCounts;
        expectEqual(x.sectionCount, l.sectionCount, "section count at its callback");
    };
    h.section = [&](const pak::Tables& x, gorv::u32 i, const pak::Section& s) {
        if (sectionCounts != 1 || i != sections || i >= l.sections.size())
            fail("section %u handed out as the %zu. (count callbacks: %d)", static_cast<unsigned>(i), sections,
                 sectionCounts);
        compareSection(s, l.sections[i], i);
        if (!x.sections.empty())
            fail("sections kept without being asked to");
        ++sections;
    };
    h.nameCount = [&](const pak::Tables& x) {
        ++nameCounts;
        expectEqual(x.nameCount, l.nameCount, "name count at its callback");
        expectEqual(sections, l.sections.size(), "sections handed out before the name count");
    };
    h.name = [&](const pak::Tables&, gorv::u32 i, const pak::Name& n) {
        if (nameCounts != 1 || i != names || i >= l.names.size())
            fail("name %u handed out as the %zu. (count callbacks: %d)", static_cast<unsigned>(i), names, nameCounts);
        compareName(n, l.names[i], i);
        ++names;
    };
    h.entryCount = [&](const pak::Tables& x) {
        ++entryCounts;
        expectEqual(x.entryCount, l.entryCount, "entry count at its callback");
        expectEqual(names, l.names.size(), "names handed out before the entry count");
    };
    h.entry = [&](const pak::Tables& x, gorv::u32 i, const pak::Entry& e) {
        if (entryCounts != 1 || i != entries || i >= l.entries.size())
            fail("entry %u handed out as the %zu. (count callbacks: %d)", static_cast<unsigned>(i), entries,
                 entryCounts);
        compareEntry(e, l.entries[i], i);
        expectEqual(x.dataStart, l.dataStart, "dataStart at an entry's callback");
        if (!x.entries.empty())
            fail("entries kept without being asked to");
        ++entries;
    };

    pak::Tables x;
    bool broken = false;
    try {
        pak::readTables(file.get(), x, h);
    } catch (const pak::Error& b) {
        broken = true;
        expectEqual(b.offset, l.brokenAt, "broken at (records not kept)");
    }
    if (broken != l.broken)
        fail("without kept records the reader %s, the oracle says %s", broken ? "stopped as broken" : "finished",
             l.broken ? "broken" : "readable");
    compareHead(x, l);
    expectEqual(sections, l.sections.size(), "sections handed out");
    expectEqual(names, l.names.size(), "names handed out");
    expectEqual(entries, l.entries.size(), "entries handed out");
    // A count's callback comes once it is read; the section count's only
    // once it is checked (at least 2).
    expectEqual(sectionCounts, l.sectionCountRead && l.sectionCount >= 2 ? 1 : 0, "section count callbacks");
    expectEqual(nameCounts, l.nameCountRead ? 1 : 0, "name count callbacks");
    expectEqual(entryCounts, l.entryCountRead ? 1 : 0, "entry count callbacks");
    if (!x.sections.empty() || !x.entries.empty())
        fail("records kept by the reader");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Setup setup;
    fuzzsupport::writeWhole(setup.archive, data, size);
    const oracle::Listing l = oracle::list(data, size);

#ifdef GORVDUMP_FUZZ_ALLOCATION_WATCH
    allocwatch::AllocationWatch watch;
#endif
    // The whole index, records kept.
    pak::Catalog c;
    const pak::Tables& x = c.tables;
    pak::Error error;
    bool broken = false;
    pak::Error reason;
    try {
        if (!pak::readIndex(setup.archive.string(), c, error))
            fail("cannot read the archive just written: %s", error.reason().c_str());
    } catch (const pak::Error& b) {
        broken = true;
        reason = b;
    }
    fuzzsupport::checkDescriptors(setup.ws.root);
    if (broken != l.broken)
        fail("the reader %s, the oracle says %s", broken ? "stopped as broken" : "finished",
             l.broken ? "broken" : "readable");
    compareHead(x, l);
    expectEqual(x.sections.size(), l.sections.size(), "sections kept");
    expectEqual(c.names.size(), l.names.size(), "names kept");
    expectEqual(x.entries.size(), l.entries.size(), "entries kept");
    for (std::size_t i = 0; i < l.sections.size(); ++i)
        compareSection(x.sections[i], l.sections[i], static_cast<long long>(i));
    for (std::size_t i = 0; i < l.names.size(); ++i)
        compareKeptName(c, i, l.names[i]);
    for (std::size_t i = 0; i < l.entries.size(); ++i)
        compareEntry(x.entries[i], l.entries[i], static_cast<long long>(i));

    if (broken) {
        expectEqual(reason.offset, l.brokenAt, "broken at");
        if (reason.reason().empty())
            fail("a broken archive with no reason given");
        const pak::Finding f = pak::brokenFinding(reason);
        if (f.kind != pak::Kind::broken || f.severity != pak::Severity::broken || f.offset != reason.offset ||
            pak::describe(f, c) != reason.plainReason())
            fail("the broken finding does not carry the reader's offset and reason (in words)");
    } else if (l.layout == oracle::Layout::unknown) {
        const std::vector<pak::Finding> findings = pak::verify(c);
        if (findings.size() != 1 || findings[0].kind != pak::Kind::unknownLayout ||
            findings[0].severity != pak::Severity::broken || pak::describe(findings[0], c).empty())
            fail("an archive of unknown layout gives %zu findings, not one unknown-layout", findings.size());
    } else {
        compareExtents(x, l);
        checkFindings(c, l, pak::verify(c));
    }
#ifdef GORVDUMP_FUZZ_ALLOCATION_WATCH
    watch.stop();
    // Records, their copies in sorted tables and the findings grow with the
    // input; a count or length that reserved memory would stand out.
    const std::size_t allowed = (std::size_t(1) << 20) + 256 * size;
    if (watch.largest() > allowed)
        fail("an allocation of %zu bytes for an input of %zu", watch.largest(), size);
#endif

    readThroughHandler(setup.archive, l);
    fuzzsupport::checkDescriptors(setup.ws.root);
    setup.ws.checkSurroundings();
    return 0;
}
