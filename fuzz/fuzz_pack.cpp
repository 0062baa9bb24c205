// Fuzz target: the archive library's write side (the manifest, pak::planPack,
// pak::writeArchive) on arbitrary archives.
//
// Input: the archive itself. One that the library reads without Error, of
// a known layout, whose entries all lie inside the file (so that
// `gorvpak unpack` would write every entry in full) is unpacked in process
// as unpack does it: each entry's bytes into a file of a scratch directory
// (named by the entry's number: the plan only needs the manifest's paths to
// name files that exist), the bytes no table or entry covers into the side
// file, fingerprints for the entries that share bytes, the manifest written
// as text and read back (the text read back must give the same text). Then:
//   - packed unchanged, the plan keeps every entry in place and the archive
//     written is the input byte for byte;
//   - one entry's file is given new bytes (the last byte of the input picks
//     the entry, the one before it the new length: the same, shorter, longer
//     or none, the old bytes kept or changed, and whether to pack compact)
//     and the directory packed again: the result reads back with the
//     library, with the same header, sections, names and entry keys, the
//     changed entry's bytes are the new file's and every other entry's its
//     old bytes, and the placements follow Pack.h: in place (or kept) when
//     the new bytes fit and the place is the entry's own, else at the old
//     end of the archive (version 3: at least at the start of the data
//     area), every other byte of the archive as it was; laid out anew
//     (compact), the tables one after the other and the data in table
//     order without gaps, unchanged entries that shared the same bytes
//     sharing them still.
// Which entries share bytes (pak::sharedEntries, which decides whether an
// entry may take new bytes in its place) is worked out here pair by pair.
// Refusals (Error) are expected where they are due: laid out anew, a
// version-3 archive of more than 7 sections (the section table would run
// into the name table at 128); in place, a change of the entry's record
// where another part (an entry's data, the name or section table) holds the
// same bytes. Any other refusal, and packing where one is due, fail. No
// descriptor may stay open, nothing may be written outside the scratch
// directory.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "pak/format/Catalog.h"
#include "pak/format/Index.h"
#include "pak/manifest/Manifest.h"
#include "pak/ops/Pack.h"
#include "pak/names/Paths.h"
#include "pak/format/Reader.h"
#include "pak/format/Coverage.h"
#include "pak/format/Writer.h"

namespace {

using fuzzsupport::fail;
using fuzzsupport::shown;
namespace fs = fuzzsupport::fs;
namespace pak = gorv::pak;

struct Setup {
    fuzzsupport::Workspace ws{"pack"};
    fs::path archive = ws.work / "in.pak";
    fs::path packed = ws.work / "out.pak";
    fs::path dir = ws.work / "unpacked";
    Setup()
    {
        fuzzsupport::writeWhole(archive, nullptr, 0);
        fuzzsupport::writeWhole(packed, nullptr, 0);
        fs::create_directory(dir);
        ws.settle({"in.pak", "out.pak", "unpacked"});
    }
};

const char* placementName(pak::Placement p)
{
    switch (p) {
    case pak::Placement::kept: return "kept";
    case pak::Placement::inPlace: return "inPlace";
    case pak::Placement::moved: return "moved";
    case pak::Placement::laidOut: return "laidOut";
    }
    return "?";
}

unsigned long long ull(std::uint64_t v)
{
    return static_cast<unsigned long long>(v);
}

std::string entryFile(std::size_t i)
{
    return "e" + std::to_string(i);
}

// The entries' bytes from the files the plan names, the uncovered bytes
// from its side file: what `gorvpak pack` hands the writer, read whole
// (the inputs are small).
class FileData : public pak::EntryData {
public:
    explicit FileData(const pak::PackPlan& plan) : plan_(plan)
    {
        std::uint64_t total = 0;
        for (const pak::Extent& g : plan.gaps) {
            starts_.push_back(total);
            total += g.size;
        }
        if (!plan.gapsFile.empty())
            gaps_ = fuzzsupport::readBack(plan.gapsFile, static_cast<std::size_t>(total));
        else if (!plan.gaps.empty())
            fail("the plan has %zu gaps but no side file", plan.gaps.size());
        if (gaps_.size() != total)
            fail("the side file holds %zu bytes, the gaps take %llu", gaps_.size(), ull(total));
    }

    void put(std::size_t i, const pak::Entry& e, pak::Sink& sink) override
    {
        const std::string bytes = fuzzsupport::readBack(plan_.files[i], e.length);
        if (bytes.size() != e.length)
            fail("entry %zu: its file holds %zu bytes, the plan says %u", i, bytes.size(), e.length);
        sink.put(e.position, bytes.data(), bytes.size());
    }

    void gap(std::size_t g, const pak::Extent& run, pak::Sink& sink) override
    {
        if (g >= starts_.size() || run.size != plan_.gaps[g].size)
            fail("gap %zu asked for with a run the plan does not have", g);
        sink.put(run.offset, gaps_.data() + starts_[g], static_cast<std::size_t>(run.size));
    }

private:
    const pak::PackPlan& plan_;
    std::string gaps_;
    std::vector<std::uint64_t> starts_;
};

std::string write(const pak::PackPlan& plan)
{
    std::string out;
    pak::StringSink sink(out);
    FileData data(plan);
    try {
        pak::writeArchive(plan.catalog, plan.gaps, data, sink);
    } catch (const pak::Error& e) {
        fail("writeArchive: %s", e.reason().c_str());
    }
    return out;
}

// The first offset at which a and b differ, or -1.
long long firstDifference(const std::string& a, const std::string& b)
{
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return static_cast<long long>(i);
    return a.size() == b.size() ? -1 : static_cast<long long>(n);
}

bool sameKey(const pak::Entry& a, const pak::Entry& b)
{
    return a.comp == b.comp && std::memcmp(a.tag, b.tag, 4) == 0 && a.id1 == b.id1 && a.id2 == b.id2 &&
           a.id3 == b.id3;
}

// What was changed and how, for the messages.
struct Change {
    std::size_t entry = 0;
    std::string bytes;  // the entry's new file
    bool compact = false;
    bool same = false;  // the new bytes are the old ones
    std::string what;
};

// Reads the packed bytes back and compares what every packing keeps: the
// header, the sections but the lengths of the first two (compact), the
// names, the entries' keys and bytes.
pak::Catalog readPacked(const Setup& setup, const std::string& out, const pak::Catalog& beforeCatalog,
                        const Change& ch, const std::vector<std::string>& oldBytes)
{
    fuzzsupport::writeWhole(setup.packed, reinterpret_cast<const unsigned char*>(out.data()), out.size());
    pak::Catalog rc;
    const pak::Index& r = rc.index;
    const pak::Index& before = beforeCatalog.index;
    std::string error;
    try {
        if (!pak::readIndex(setup.packed.string(), rc, error))
            fail("%s: the packed archive cannot be read: %s", ch.what.c_str(), error.c_str());
    } catch (const pak::Error& b) {
        fail("%s: the packed archive is broken at %llu: %s", ch.what.c_str(), ull(b.offset), b.reason().c_str());
    }
    if (r.layout != before.layout || r.header.version1 != before.header.version1 ||
        r.header.version2 != before.header.version2 || r.header.size != before.header.size)
        fail("%s: the packed archive's header differs", ch.what.c_str());
    if (r.fileSize != out.size())
        fail("%s: read back as %llu bytes long, written %zu", ch.what.c_str(), ull(r.fileSize), out.size());
    if (std::memcmp(r.reserved, before.reserved, sizeof r.reserved) != 0)
        fail("%s: the bytes at 8 differ", ch.what.c_str());
    if (r.sections.size() != before.sections.size())
        fail("%s: %zu sections, were %zu", ch.what.c_str(), r.sections.size(), before.sections.size());
    for (std::size_t i = 0; i < r.sections.size(); ++i) {
        const pak::Section& a = r.sections[i];
        const pak::Section& b = before.sections[i];
        if (std::memcmp(a.tag, b.tag, 4) != 0 || ((!ch.compact || i >= 2) && a.dataLength != b.dataLength))
            fail("%s: section %zu differs", ch.what.c_str(), i);
    }
    if (rc.names.size() != beforeCatalog.names.size())
        fail("%s: %zu names, were %zu", ch.what.c_str(), rc.names.size(), beforeCatalog.names.size());
    for (std::size_t i = 0; i < rc.names.size(); ++i) {
        const pak::NameRecord& a = rc.names[i];
        const pak::NameRecord& b = beforeCatalog.names[i];
        if (std::memcmp(a.tag, b.tag, 4) != 0 || a.id1 != b.id1 || a.id2 != b.id2 || a.extra != b.extra ||
            rc.nameLength(i) != beforeCatalog.nameLength(i) || a.kept() != b.kept() ||
            rc.name(i) != beforeCatalog.name(i))
            fail("%s: name record %zu differs ('%s', was '%s')", ch.what.c_str(), i,
                 shown(std::string(rc.name(i))).c_str(), shown(std::string(beforeCatalog.name(i))).c_str());
    }
    if (r.entries.size() != before.entries.size())
        fail("%s: %zu entries, were %zu", ch.what.c_str(), r.entries.size(), before.entries.size());
    for (std::size_t i = 0; i < r.entries.size(); ++i) {
        const pak::Entry& e = r.entries[i];
        if (!sameKey(e, before.entries[i]))
            fail("%s: entry %zu has another key", ch.what.c_str(), i);
        const std::string& want = i == ch.entry ? ch.bytes : oldBytes[i];
        if (e.length != want.size())
            fail("%s: entry %zu is %u bytes long, its file %zu", ch.what.c_str(), i, e.length, want.size());
        if (e.length != 0 && (e.position > out.size() || out.size() - e.position < e.length))
            fail("%s: entry %zu runs past the end", ch.what.c_str(), i);
        if (e.length != 0 && out.compare(static_cast<std::size_t>(e.position), e.length, want) != 0)
            fail("%s: entry %zu (at %llu) does not hold %s", ch.what.c_str(), i, ull(e.position),
                 i == ch.entry ? "its new bytes" : "its old bytes");
    }
    return rc;
}

// Per entry, whether its data shares a byte with another entry's data or
// with a table as read (the header, version 3's bytes up to the end of the
// section table, the name table, the entry table): pair by pair.
std::vector<bool> sharingEntries(const pak::Index& x)
{
    const std::uint64_t headEnd =
        x.layout == pak::Layout::v3 ? std::max<std::uint64_t>(64, 68 + 8 * std::uint64_t(x.sectionCount)) : 8;
    const std::pair<std::uint64_t, std::uint64_t> tables[] = {
        {0, headEnd}, {x.nameTable.offset, x.namesEnd}, {x.entryTable.offset, x.entriesEnd}};
    auto overlap = [](std::uint64_t a, std::uint64_t aEnd, std::uint64_t b, std::uint64_t bEnd) {
        return a < bEnd && b < aEnd;
    };
    std::vector<bool> shared(x.entries.size(), false);
    for (std::size_t i = 0; i < x.entries.size(); ++i) {
        const pak::Entry& e = x.entries[i];
        if (e.length == 0)
            continue;
        for (const auto& t : tables)
            if (overlap(e.position, e.position + e.length, t.first, t.second))
                shared[i] = true;
        for (std::size_t j = 0; j < x.entries.size() && !shared[i]; ++j) {
            const pak::Entry& o = x.entries[j];
            if (j != i && o.length != 0 && overlap(e.position, e.position + e.length, o.position, o.position + o.length))
                shared[i] = true;
        }
    }
    return shared;
}

// Where a moved entry goes: the old end of the archive, or in version 3 the
// start of the data area when the archive ends before it.
std::uint64_t movedTo(const pak::Index& x)
{
    return x.layout == pak::Layout::v3 && x.dataStart > x.fileSize ? x.dataStart : x.fileSize;
}

// Packed in place: the changed entry kept, in its old place or moved to the
// old end; everything else where it was, and every byte but the changed
// entry's old place and its record as it was.
void checkInPlace(const pak::PackPlan& plan, const pak::Index& r, const std::string& out, const std::string& in,
                  const pak::Index& before, const std::vector<bool>& shared, const Change& ch)
{
    const std::size_t c = ch.entry;
    const pak::Entry& old = before.entries[c];
    const std::uint64_t length = ch.bytes.size();
    pak::Placement want = pak::Placement::moved;
    if (length == old.length && (!shared[c] || ch.same))
        want = pak::Placement::kept;
    else if (!shared[c] && length <= old.length)
        want = pak::Placement::inPlace;
    const std::uint64_t wantPosition = want == pak::Placement::moved ? movedTo(before) : old.position;
    const std::uint64_t wantSize =
        want == pak::Placement::moved && length != 0 ? wantPosition + length : before.fileSize;
    for (std::size_t i = 0; i < plan.placements.size(); ++i) {
        const pak::Placement w = i == c ? want : pak::Placement::kept;
        if (plan.placements[i] != w)
            fail("%s: entry %zu %s, expected %s", ch.what.c_str(), i, placementName(plan.placements[i]),
                 placementName(w));
    }
    if (out.size() != wantSize)
        fail("%s: the archive is %zu bytes long, expected %llu", ch.what.c_str(), out.size(), ull(wantSize));
    for (std::size_t i = 0; i < r.entries.size(); ++i) {
        const std::uint64_t w = i == c ? wantPosition : before.entries[i].position;
        if (r.entries[i].position != w)
            fail("%s: entry %zu at %llu, expected at %llu", ch.what.c_str(), i, ull(r.entries[i].position),
                 ull(w));
    }
    // Every other byte: the changed entry's record and (when its bytes
    // changed) its old place aside.
    const std::uint64_t recordSize = before.layout == pak::Layout::v1 ? 20 : 24;
    const bool placeChanged = want != pak::Placement::kept || !ch.same;
    for (std::uint64_t p = 0; p < before.fileSize; ++p) {
        if (p >= old.recordOffset && p < old.recordOffset + recordSize)
            continue;
        if (placeChanged && p >= old.position && p < old.position + old.length) {
            if (want == pak::Placement::inPlace && p >= old.position + length && out[p] != 0)
                fail("%s: byte %llu of entry %zu's old place after its new bytes is not zero", ch.what.c_str(),
                     ull(p), c);
            continue;
        }
        if (out[p] != in[p])
            fail("%s: byte %llu changed", ch.what.c_str(), ull(p));
    }
    for (std::uint64_t p = before.fileSize; p < wantPosition && p < out.size(); ++p)
        if (out[p] != 0)
            fail("%s: byte %llu, between the old end and the moved entry, is not zero", ch.what.c_str(), ull(p));
}

void putU32(std::string& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((v >> shift) & 0xff);
}

// Entry c's record as stored with `length` bytes at `position`.
std::string recordOf(const pak::Index& x, std::size_t c, std::uint64_t length, std::uint64_t position)
{
    const pak::Entry& e = x.entries[c];
    std::string r;
    putU32(r, e.comp);
    r.append(e.tag, 4);
    putU32(r, e.id1);
    if (x.layout == pak::Layout::v3)
        putU32(r, (std::uint32_t(e.id2) << 16) | e.id3);
    putU32(r, static_cast<std::uint32_t>(length));
    putU32(r, static_cast<std::uint32_t>(position - (x.layout == pak::Layout::v3 ? x.dataStart : 0)));
    return r;
}

// Whether giving entry c `length` bytes at `position` changes a byte of its
// record that another part of the archive holds too: the header (version
// 3: up to the end of the section table), the name table as read, or the
// data of an entry (entry c's own at its new place). Such a change cannot
// be written in place.
bool recordClashes(const pak::Index& x, std::size_t c, std::uint64_t length, std::uint64_t position)
{
    const pak::Entry& e = x.entries[c];
    const std::string was = recordOf(x, c, e.length, e.position);
    const std::string is = recordOf(x, c, length, position);
    const std::uint64_t headEnd =
        x.layout == pak::Layout::v3 ? std::max<std::uint64_t>(64, 68 + 8 * std::uint64_t(x.sectionCount)) : 8;
    for (std::size_t k = 0; k < is.size(); ++k) {
        if (is[k] == was[k])
            continue;
        const std::uint64_t p = e.recordOffset + k;
        if (p < headEnd || (p >= x.nameTable.offset && p < x.namesEnd))
            return true;
        for (std::size_t j = 0; j < x.entries.size(); ++j) {
            const std::uint64_t at = j == c ? position : x.entries[j].position;
            const std::uint64_t n = j == c ? length : x.entries[j].length;
            if (p >= at && p - at < n)
                return true;
        }
    }
    return false;
}

// Laid out anew: the tables one after the other by the layout's rules, then
// the data in table order without gaps, unchanged entries that shared the
// same bytes sharing them still.
void checkCompact(const pak::PackPlan& plan, const pak::Index& r, const std::string& out, const pak::Index& before,
                  const std::vector<bool>& shared, const Change& ch)
{
    for (std::size_t i = 0; i < plan.placements.size(); ++i)
        if (plan.placements[i] != pak::Placement::laidOut)
            fail("%s: entry %zu %s, expected laidOut", ch.what.c_str(), i, placementName(plan.placements[i]));
    std::uint64_t cursor;
    if (r.layout == pak::Layout::v1) {
        if (r.nameTable.offset != 8)
            fail("%s: the name table at %llu", ch.what.c_str(), ull(r.nameTable.offset));
        cursor = r.entriesEnd;
    } else {
        const std::uint64_t nameBytes = r.namesEnd - 128;
        const std::uint64_t entryBytes = r.entriesEnd - r.namesEnd;
        if (r.sections[0].dataLength != nameBytes || r.sections[1].dataLength != entryBytes)
            fail("%s: sections 0 and 1 declare %u and %u bytes, the tables take %llu and %llu", ch.what.c_str(),
                 r.sections[0].dataLength, r.sections[1].dataLength, ull(nameBytes), ull(entryBytes));
        cursor = r.dataStart;
    }
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> placed;
    for (std::size_t i = 0; i < r.entries.size(); ++i) {
        const pak::Entry& old = before.entries[i];
        const bool unchanged = i != ch.entry || (ch.bytes.size() == old.length && (!shared[i] || ch.same));
        std::uint64_t want = cursor;
        if (unchanged && shared[i]) {
            const auto earlier = placed.emplace(std::make_pair(old.position, std::uint64_t(old.length)), cursor);
            want = earlier.first->second;
            if (earlier.second)
                cursor += old.length;
        } else {
            cursor += r.entries[i].length;
        }
        if (r.entries[i].position != want)
            fail("%s: entry %zu laid out at %llu, expected at %llu", ch.what.c_str(), i, ull(r.entries[i].position),
                 ull(want));
    }
    if (out.size() != cursor)
        fail("%s: the archive is %zu bytes long, its data ends at %llu", ch.what.c_str(), out.size(), ull(cursor));
}

void removeScratch(const Setup& setup, std::size_t entries, bool gaps)
{
    for (std::size_t i = 0; i < entries; ++i)
        fuzzsupport::removeFile(setup.dir / entryFile(i));
    if (gaps)
        fuzzsupport::removeFile(setup.dir / pak::gapsFileName);
}

void packOne(const Setup& setup, const std::uint8_t* data, std::size_t size)
{
    const std::string in(reinterpret_cast<const char*>(data), size);
    fuzzsupport::writeWhole(setup.archive, data, size);
    pak::Catalog beforeCatalog;
    const pak::Index& before = beforeCatalog.index;
    std::string error;
    try {
        if (!pak::readIndex(setup.archive.string(), beforeCatalog, error))
            fail("the input cannot be read back: %s", error.c_str());
    } catch (const pak::Error&) {
        return;
    }
    if (before.layout == pak::Layout::unknown)
        return;
    const std::size_t n = before.entries.size();
    for (const pak::Entry& e : before.entries)
        if (e.length != 0 && (e.position > size || size - e.position < e.length))
            return;  // unpack would not write it in full

    // Unpacked as unpack does it.
    const pak::SourceTree dir(setup.dir.string());
    std::vector<std::string> oldBytes(n);
    pak::Manifest m;
    if (!pak::readIndex(setup.archive.string(), m.catalog, error))
        fail("the input cannot be read again: %s", error.c_str());
    const std::vector<bool> shared = pak::sharedEntries(before);
    if (shared != sharingEntries(before))
        fail("sharedEntries differs from the entries found sharing bytes pair by pair");
    for (std::size_t i = 0; i < n; ++i) {
        const pak::Entry& e = before.entries[i];
        if (e.length != 0)
            oldBytes[i] = in.substr(static_cast<std::size_t>(e.position), e.length);
        fuzzsupport::writeWhole(setup.dir / entryFile(i), reinterpret_cast<const unsigned char*>(oldBytes[i].data()),
                                oldBytes[i].size());
        m.paths.push_back(entryFile(i));
        m.written.push_back(true);
        if (shared[i])
            m.sums[static_cast<gorv::u32>(i)] =
                pak::addToFingerprint(pak::fingerprintStart, oldBytes[i].data(), oldBytes[i].size());
    }
    for (std::size_t i = 0; i < beforeCatalog.names.size(); ++i) {
        const pak::NameRecord& nm = beforeCatalog.names[i];
        if (!nm.kept())
            m.catalog.longNames[static_cast<gorv::u32>(i)] = in.substr(
                static_cast<std::size_t>(nm.nameOffset), static_cast<std::size_t>(beforeCatalog.nameLength(i)));
    }
    m.gaps = pak::uncoveredRuns(before);
    std::string gapBytes;
    for (const pak::Extent& g : m.gaps) {
        if (g.offset > size || size - g.offset < g.size)
            fail("an uncovered run %llu+%llu outside the archive of %zu bytes", ull(g.offset), ull(g.size), size);
        gapBytes += in.substr(static_cast<std::size_t>(g.offset), static_cast<std::size_t>(g.size));
    }
    if (!m.gaps.empty())
        fuzzsupport::writeWhole(setup.dir / pak::gapsFileName, reinterpret_cast<const unsigned char*>(gapBytes.data()),
                                gapBytes.size());

    const std::string text = pak::manifestText(m);
    pak::Manifest manifest;
    try {
        manifest = pak::parseManifest(text);
    } catch (const pak::Error& e) {
        fail("the manifest written does not parse: %s", e.reason().c_str());
    }
    if (pak::manifestText(manifest) != text)
        fail("the manifest read back gives another text");

    // Packed unchanged: the input again.
    Change ch;
    ch.what = "unchanged";
    pak::PackPlan plan;
    try {
        plan = pak::planPack(pak::parseManifest(text), dir, false);
    } catch (const pak::Error& e) {
        fail("packing the unchanged directory: %s", e.reason().c_str());
    }
    for (std::size_t i = 0; i < n; ++i)
        if (plan.placements[i] != pak::Placement::kept)
            fail("unchanged: entry %zu %s", i, placementName(plan.placements[i]));
    const std::string again = write(plan);
    const long long differs = firstDifference(again, in);
    if (differs >= 0)
        fail("packed unchanged, the archive differs at byte %lld (%zu bytes written, %zu read)", differs,
             again.size(), size);

    // One entry's file changed, packed again.
    if (n != 0) {
        const unsigned pick = data[size - 1];
        const unsigned how = size >= 2 ? data[size - 2] : 0;
        ch.entry = pick % n;
        ch.compact = (how & 0x80) != 0;
        const bool keepOld = (how & 0x40) != 0;
        const unsigned amount = (how >> 2) & 0xf;
        const std::string& old = oldBytes[ch.entry];
        std::size_t length = old.size();
        switch (how & 3) {
        case 0: break;
        case 1: length = old.empty() ? 0 : amount % old.size(); break;
        case 2: length = old.size() + 1 + amount; break;
        case 3: length = 0; break;
        }
        for (std::size_t k = 0; k < length; ++k)
            ch.bytes += k < old.size() ? static_cast<char>(keepOld ? old[k] : old[k] ^ 0xa5)
                                       : static_cast<char>('a' + k % 26);
        ch.same = ch.bytes == old;
        ch.what = "entry " + std::to_string(ch.entry) + " of " + std::to_string(n) + " given " +
                  std::to_string(length) + (ch.same ? " unchanged" : " new") + " bytes (was " +
                  std::to_string(old.size()) + (shared[ch.entry] ? ", shared" : "") + ")" +
                  (ch.compact ? ", compact" : "");
        fuzzsupport::writeWhole(setup.dir / entryFile(ch.entry),
                                reinterpret_cast<const unsigned char*>(ch.bytes.data()), ch.bytes.size());
        // What may be refused: laid out anew, more than 7 sections (they
        // would run into the name table); in place, a change of the entry's
        // record where another part holds the same bytes.
        bool refusable = false;
        if (ch.compact) {
            refusable = before.layout == pak::Layout::v3 && before.sections.size() > 7;
        } else {
            const pak::Entry& e = before.entries[ch.entry];
            const bool moved = !(length == e.length && (!shared[ch.entry] || ch.same)) &&
                               (shared[ch.entry] || length > e.length);
            refusable = recordClashes(before, ch.entry, length, moved ? movedTo(before) : e.position);
        }
        // The manifest as written must parse: only planning may refuse.
        pak::Manifest manifest = pak::parseManifest(text);
        pak::PackPlan changed;
        bool planned = true;
        try {
            changed = pak::planPack(std::move(manifest), dir, ch.compact);
        } catch (const pak::Error& e) {
            if (!refusable)
                fail("%s: %s", ch.what.c_str(), e.reason().c_str());
            planned = false;
        }
        if (planned && refusable)
            fail("%s: packed, though %s", ch.what.c_str(),
                 ch.compact ? "more than 7 sections cannot be laid out anew"
                            : "the entry's record shares bytes that change with another part");
        // A version-3 archive may declare a data area far past its end, and
        // data moved there makes an archive that large, nearly all zeros: a
        // file holds it sparsely, a string would not. Such a plan is checked
        // for where the data went, not written.
        if (planned && changed.catalog.index.fileSize > (std::uint64_t(16) << 20)) {
            if (ch.compact || changed.catalog.index.entries[ch.entry].position != movedTo(before))
                fail("%s: an archive of %llu bytes planned", ch.what.c_str(), ull(changed.catalog.index.fileSize));
            planned = false;
        }
        if (planned) {
            const std::string out = write(changed);
            const pak::Catalog r = readPacked(setup, out, beforeCatalog, ch, oldBytes);
            if (ch.compact)
                checkCompact(changed, r.index, out, before, shared, ch);
            else
                checkInPlace(changed, r.index, out, in, before, shared, ch);
        }
    }

    removeScratch(setup, n, !m.gaps.empty());
    if (!fs::is_empty(setup.dir))
        fail("the scratch directory holds files nobody wrote");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Setup setup;
    packOne(setup, data, size);
    fuzzsupport::checkDescriptors(setup.ws.root);
    setup.ws.checkSurroundings();
    return 0;
}
