// Fuzz target: the archive library's write side (the manifest, pak::planPack,
// and the operation gorvpak pack runs, pak::packDirectory) on arbitrary
// archives.
//
// Input: the archive itself. One that the library reads without Error, of
// a known layout, whose entries all lie inside the file (so that
// `gorvpak unpack` would write every entry in full) is unpacked in process
// by the operations gorvpak unpack runs (pak::load, pak::unpack) into a
// scratch directory: every entry's file must hold its bytes, the side file
// the bytes no table or entry covers, the manifest a fingerprint for just
// the entries that share bytes, and nothing else may be written; the
// manifest read back must give the same text. Each packing is planned
// (pak::planPack, for the placements and the refusals) and done by
// pak::packDirectory into a new file, which must refuse exactly what the
// plan refuses, for the same reason, and tell its progress in order: the
// totals first, then once per entry with data, up to all of them. Then:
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
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "pak/format/Catalog.h"
#include "pak/format/Tables.h"
#include "pak/manifest/Manifest.h"
#include "pak/ops/Pack.h"
#include "pak/ops/PackDirectory.h"
#include "pak/names/Paths.h"
#include "pak/ops/Load.h"
#include "pak/ops/Unpack.h"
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
        fs::create_directory(dir);
        // out.pak is made new by each packing (a new file is not synced
        // to the disk, a replaced one would be) and removed after it.
        ws.settle({"in.pak", "unpacked"});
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

// Progress as packDirectory tells it: the totals once, before anything
// is written, then the entries and bytes written so far, an entry at a time.
class ProgressCheck : public pak::PackProgress {
public:
    void begin(std::uint64_t entries, std::uint64_t bytes) override
    {
        if (begun_)
            fail("packDirectory began twice");
        begun_ = true;
        entries_ = entries;
        bytes_ = bytes;
    }
    void update(std::uint64_t entriesDone, std::uint64_t bytesDone) override
    {
        if (!begun_)
            fail("packDirectory told its progress before it began");
        if (entriesDone != entriesDone_ + 1 || bytesDone < bytesDone_ || bytesDone > bytes_)
            fail("packDirectory's progress went from %llu entries, %llu bytes to %llu, %llu (of %llu bytes)",
                 ull(entriesDone_), ull(bytesDone_), ull(entriesDone), ull(bytesDone), ull(bytes_));
        entriesDone_ = entriesDone;
        bytesDone_ = bytesDone;
    }

    // Done with `plan`: it began with the plan's totals and told of every
    // entry, the empty ones too (written last, with no bytes).
    void checkDone(const pak::PackPlan& plan, const std::string& what) const
    {
        const std::vector<pak::Entry>& entries = plan.catalog.tables.entries;
        std::uint64_t bytes = 0;
        for (const pak::Entry& e : entries)
            bytes += e.length;
        if (!begun_ || entries_ != entries.size() || bytes_ != bytes)
            fail("%s: packDirectory began with %llu entries and %llu bytes, the plan has %zu and %llu", what.c_str(),
                 ull(entries_), ull(bytes_), entries.size(), ull(bytes));
        if (entriesDone_ != entries.size() || bytesDone_ != bytes)
            fail("%s: packDirectory told of %llu entries and %llu bytes written, the plan has %zu and %llu",
                 what.c_str(), ull(entriesDone_), ull(bytesDone_), entries.size(), ull(bytes));
    }

private:
    bool begun_ = false;
    std::uint64_t entries_ = 0;
    std::uint64_t bytes_ = 0;
    std::uint64_t entriesDone_ = 0;
    std::uint64_t bytesDone_ = 0;
};

// The directory packed by the operation gorvpak pack runs, as `plan` (made
// of the same directory) planned it, into setup.packed: the archive's bytes.
std::string packed(const Setup& setup, const pak::PackPlan& plan, bool compact, const std::string& what)
{
    ProgressCheck progress;
    const pak::WriteResult result =
        pak::packDirectory(setup.dir.string(), setup.packed.string(), compact, std::string(), progress);
    if (!result.written)
        fail("%s: packDirectory: %s: %s", what.c_str(), shown(result.subject).c_str(),
             result.problem.reason().c_str());
    progress.checkDone(plan, what);
    return fuzzsupport::readBack(setup.packed, static_cast<std::size_t>(plan.catalog.tables.fileSize));
}

// The directory the plan refused to pack, refused by packDirectory too: the
// same reason, about the directory, nothing written.
void refused(const Setup& setup, const std::string& reason, bool compact, const std::string& what)
{
    ProgressCheck progress;
    const pak::WriteResult result =
        pak::packDirectory(setup.dir.string(), setup.packed.string(), compact, std::string(), progress);
    if (result.written || result.subject != setup.dir.string() || result.problem.reason() != reason ||
        result.problem.fault)
        fail("%s: planPack refused (%s), packDirectory %s", what.c_str(), reason.c_str(),
             result.written ? "packed" : ("gave " + shown(result.subject) + ": " + result.problem.reason()).c_str());
    if (fs::exists(setup.packed))
        fail("%s: packDirectory refused and left an archive behind", what.c_str());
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

// Reads the packed archive (its bytes `out`) back and compares what every
// packing keeps: the header, the sections but the lengths of the first two
// (compact), the names, the entries' keys and bytes.
pak::Catalog readPacked(const Setup& setup, const std::string& out, const pak::Catalog& beforeCatalog,
                        const Change& ch, const std::vector<std::string>& oldBytes)
{
    pak::Catalog rc;
    const pak::Tables& r = rc.tables;
    const pak::Tables& before = beforeCatalog.tables;
    pak::Error error;
    try {
        if (!pak::readIndex(setup.packed.string(), rc, error))
            fail("%s: the packed archive cannot be read: %s", ch.what.c_str(), error.reason().c_str());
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
std::vector<bool> sharingEntries(const pak::Tables& x)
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
std::uint64_t movedTo(const pak::Tables& x)
{
    return x.layout == pak::Layout::v3 && x.dataStart > x.fileSize ? x.dataStart : x.fileSize;
}

// Packed in place: the changed entry kept, in its old place or moved to the
// old end; everything else where it was, and every byte but the changed
// entry's old place and its record as it was.
void checkInPlace(const pak::PackPlan& plan, const pak::Tables& r, const std::string& out, const std::string& in,
                  const pak::Tables& before, const std::vector<bool>& shared, const Change& ch)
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
std::string recordOf(const pak::Tables& x, std::size_t c, std::uint64_t length, std::uint64_t position)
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
bool recordClashes(const pak::Tables& x, std::size_t c, std::uint64_t length, std::uint64_t position)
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
void checkCompact(const pak::PackPlan& plan, const pak::Tables& r, const std::string& out, const pak::Tables& before,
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

// Empties the scratch directory: the files unpack wrote and the
// directories it made.
void removeScratch(const Setup& setup)
{
    for (const fs::directory_entry& f : fs::directory_iterator(setup.dir)) {
        std::error_code ec;
        fs::remove_all(f.path(), ec);
        if (ec)
            fail("cannot remove %s", shown(f.path().string()).c_str());
    }
}

void packOne(const Setup& setup, const std::uint8_t* data, std::size_t size)
{
    const std::string in(reinterpret_cast<const char*>(data), size);
    fuzzsupport::writeWhole(setup.archive, data, size);
    pak::Catalog beforeCatalog;
    const pak::Tables& before = beforeCatalog.tables;
    pak::Error error;
    try {
        if (!pak::readIndex(setup.archive.string(), beforeCatalog, error))
            fail("the input cannot be read back: %s", error.reason().c_str());
    } catch (const pak::Error&) {
        return;
    }
    if (before.layout == pak::Layout::unknown)
        return;
    const std::size_t n = before.entries.size();
    for (const pak::Entry& e : before.entries)
        if (e.length != 0 && (e.position > size || size - e.position < e.length))
            return;  // unpack would not write it in full

    // Unpacked as gorvpak unpack does it (pak::load, pak::unpack): every
    // entry in full, the side file holding the uncovered runs' bytes.
    const pak::SourceTree dir(setup.dir.string());
    const std::vector<bool> shared = pak::sharedEntries(before);
    if (shared != sharingEntries(before))
        fail("sharedEntries differs from the entries found sharing bytes pair by pair");
    pak::LoadedArchive loaded;
    const pak::LoadResult load =
        pak::load(setup.archive.string(), pak::Naming::names, "the archive became shorter\n", loaded);
    if (load.status != pak::LoadStatus::loaded)
        fail("the input cannot be loaded again: %s", load.error.reason().c_str());
    const pak::UnpackResult unpacked = pak::unpack(loaded, std::vector<bool>(n, true), setup.dir.string());
    if (!unpacked.directoryMade)
        fail("unpack: the directory: %s", unpacked.directoryProblem.reason().c_str());
    if (!unpacked.failed.empty())
        fail("unpack: %s: %s", shown(unpacked.failed[0].file).c_str(), unpacked.failed[0].problem.reason().c_str());
    if (unpacked.sideFileFailed)
        fail("unpack: %s: %s", shown(unpacked.sideFile.file).c_str(), unpacked.sideFile.problem.reason().c_str());
    loaded.file.reset();

    const fs::path manifestPath = setup.dir / pak::manifestFileName;
    const std::string text = fuzzsupport::readBack(manifestPath, static_cast<std::size_t>(fs::file_size(manifestPath)));
    pak::Manifest manifest;
    try {
        manifest = pak::parseManifest(text);
    } catch (const pak::Error& e) {
        fail("the manifest written does not parse: %s", e.reason().c_str());
    }
    if (manifest.paths.size() != n)
        fail("the manifest has %zu paths for %zu entries", manifest.paths.size(), n);
    std::vector<std::string> oldBytes(n);
    std::set<std::string> files;
    for (std::size_t i = 0; i < n; ++i) {
        const pak::Entry& e = before.entries[i];
        if (e.length != 0)
            oldBytes[i] = in.substr(static_cast<std::size_t>(e.position), e.length);
        if (!manifest.written[i])
            fail("the manifest says entry %zu was not written", i);
        if (fuzzsupport::readBack(setup.dir / manifest.paths[i], oldBytes[i].size()) != oldBytes[i])
            fail("entry %zu's file %s does not hold its bytes", i, shown(manifest.paths[i]).c_str());
        if (shared[i] != (manifest.sums.count(static_cast<gorv::u32>(i)) != 0))
            fail("entry %zu %s a fingerprint", i, shared[i] ? "shares bytes but has no" : "shares no bytes but has");
        files.insert(manifest.paths[i]);
    }
    std::string gapBytes;
    for (const pak::Extent& g : manifest.gaps) {
        if (g.offset > size || size - g.offset < g.size)
            fail("an uncovered run %llu+%llu outside the archive of %zu bytes", ull(g.offset), ull(g.size), size);
        gapBytes += in.substr(static_cast<std::size_t>(g.offset), static_cast<std::size_t>(g.size));
    }
    if (!manifest.gaps.empty()) {
        files.insert(pak::gapsFileName);
        if (fuzzsupport::readBack(setup.dir / pak::gapsFileName, gapBytes.size()) != gapBytes)
            fail("the side file does not hold the uncovered bytes");
    }
    files.insert(pak::manifestFileName);
    for (const fs::directory_entry& f : fs::recursive_directory_iterator(setup.dir)) {
        const std::string relative = f.path().lexically_relative(setup.dir).generic_string();
        if (!f.is_directory() && files.count(relative) == 0)
            fail("unpack wrote %s, which the manifest does not name", shown(relative).c_str());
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
    const std::string again = packed(setup, plan, false, ch.what);
    fuzzsupport::removeFile(setup.packed);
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
        fuzzsupport::writeWhole(setup.dir / manifest.paths[ch.entry],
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
            refused(setup, e.reason(), ch.compact, ch.what);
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
        if (planned && changed.catalog.tables.fileSize > (std::uint64_t(16) << 20)) {
            if (ch.compact || changed.catalog.tables.entries[ch.entry].position != movedTo(before))
                fail("%s: an archive of %llu bytes planned", ch.what.c_str(), ull(changed.catalog.tables.fileSize));
            planned = false;
        }
        if (planned) {
            const std::string out = packed(setup, changed, ch.compact, ch.what);
            const pak::Catalog r = readPacked(setup, out, beforeCatalog, ch, oldBytes);
            fuzzsupport::removeFile(setup.packed);
            if (ch.compact)
                checkCompact(changed, r.tables, out, before, shared, ch);
            else
                checkInPlace(changed, r.tables, out, in, before, shared, ch);
        }
    }

    removeScratch(setup);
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
