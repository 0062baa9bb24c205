#include "pak/ops/Pack.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "Host.h"
#include "pak/files/Output.h"
#include "pak/names/Paths.h"
#include "pak/format/Reader.h"
#include "pak/format/Records.h"
#include "pak/text/Text.h"
#include "pak/format/Coverage.h"
#include "pak/format/Writer.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif
#include <sys/stat.h>

namespace gorv {
namespace pak {

namespace {

const std::uint64_t maxLength = fourGiB - 1;

std::string entryName(std::size_t i, const std::string& path)
{
    return "entry " + std::to_string(i) + " (" + escapedForMessage(path) + ")";
}

// The rules a reader holds the tables to, and what a manifest's own fields
// must agree on, checked before anything is read or written.
void checkRules(const Manifest& m)
{
    const Catalog& c = m.catalog;
    const Tables& x = c.tables;
    if (x.layout == Layout::unknown)
        fail("the manifest's layout is unknown: only a version-1 or version-3 archive can be packed");
    if (layoutOf(x.header) != x.layout)
        fail("the manifest's header (version pair " + std::to_string(x.header.version1) + ", " +
             std::to_string(x.header.version2) + ") does not name its layout");
    if (x.layout == Layout::v1 && x.header.size != 0)
        fail("the manifest's header size is not 0, which version 1 requires");
    if (x.layout == Layout::v3 && x.sections.size() < 2)
        fail("the manifest has fewer than the two sections version 3 requires");
    // Version 1 stores no section table, no bytes at 8 and none of the
    // fields below: a value there could not be written, and the archive
    // would not read back as the manifest says.
    if (x.layout == Layout::v1) {
        if (!x.sections.empty())
            fail("the manifest has sections, which version 1 does not have");
        for (const unsigned char b : x.reserved)
            if (b != 0)
                fail("the manifest's reserved bytes are not all 0, which version 1 requires (it has none)");
        const auto mustBeZero = [](const std::string& record, const char* field, unsigned value) {
            if (value != 0)
                fail(record + " has " + field + " " + std::to_string(value) + "; version 1 has no " + field +
                     " and requires 0");
        };
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            mustBeZero("name record " + std::to_string(i), "id2", c.names[i].id2);
            mustBeZero("name record " + std::to_string(i), "extra", c.names[i].extra);
        }
        for (std::size_t i = 0; i < x.entries.size(); ++i) {
            mustBeZero(entryName(i, m.paths[i]), "id2", x.entries[i].id2);
            mustBeZero(entryName(i, m.paths[i]), "id3", x.entries[i].id3);
        }
    }
    std::size_t withoutBytes = 0;  // into m.namesWithoutBytes
    for (std::size_t i = 0; i < c.names.size(); ++i) {
        if (withoutBytes < m.namesWithoutBytes.size() && m.namesWithoutBytes[withoutBytes] == i)
            fail("name record " + std::to_string(i) + " has no name bytes in the manifest");
        const std::string_view bytes = c.nameToWrite(i);
        if (bytes.size() != c.nameLength(i))
            fail("name record " + std::to_string(i) + " is not as long as its nameLength");
        if (x.layout == Layout::v3 && bytes.find('\0') != std::string_view::npos)
            fail("name record " + std::to_string(i) + " holds a zero byte, which ends a version-3 name");
    }
    for (std::size_t i = 0; i < x.entries.size(); ++i) {
        const Entry& e = x.entries[i];
        if (e.comp > 1)
            fail(entryName(i, m.paths[i]) + " has a compression flag other than 0 or 1");
        const std::uint64_t base = x.layout == Layout::v3 ? x.dataStart : 0;
        if (e.position != base + e.offset)
            fail(entryName(i, m.paths[i]) + ": its position is not its offset" +
                 (x.layout == Layout::v3 ? " from the start of the data area" : ""));
    }
}

// The tables of an unchanged archive lie where the layout puts them after
// the records that come before; a manifest whose records say otherwise was
// edited into something that cannot be written in place. The catalog is
// placed where it is and compared with its index as the manifest gives it,
// which is then put back (as are the names' offsets when nothing fails).
void checkPlaces(Catalog& c, std::size_t firstNameApart)
{
    std::vector<std::uint64_t> nameAt;
    nameAt.reserve(c.names.size());
    for (const NameRecord& n : c.names)
        nameAt.push_back(n.nameOffset);
    Tables placed = c.tables;
    placeTables(c, false);
    std::swap(placed, c.tables);  // placed: as the layout places it; c.tables: as the manifest gives it
    const Tables& x = c.tables;
    auto mismatch = [](const std::string& what) {
        fail("the manifest's " + what +
             " does not lie where the records before it end (was it edited?); pack --compact lays the tables "
             "out anew");
    };
    // The tables' extents first: a table that moved moves every record in it.
    const auto sameExtent = [](const char* table, const Extent& is, const Extent& records) {
        const auto differs = [table](const char* field, std::uint64_t value, std::uint64_t given) {
            fail(std::string("the manifest's ") + table + "." + field + " is " + std::to_string(value) +
                 ", where the layout and its records give " + std::to_string(given) +
                 " (was it edited?); pack --compact lays the tables out anew");
        };
        if (is.offset != records.offset)
            differs("offset", is.offset, records.offset);
        if (is.size != records.size)
            differs("size", is.size, records.size);
    };
    sameExtent("sectionTable", x.sectionTable, placed.sectionTable);
    sameExtent("nameTable", x.nameTable, placed.nameTable);
    sameExtent("entryTable", x.entryTable, placed.entryTable);
    for (std::size_t i = 0; i < x.sections.size(); ++i)
        if (placed.sections[i].recordOffset != x.sections[i].recordOffset)
            mismatch("section record " + std::to_string(i));
    for (std::size_t i = 0; i < c.names.size(); ++i)
        if (c.names[i].nameOffset != nameAt[i] || i == firstNameApart)
            mismatch("name record " + std::to_string(i));
    for (std::size_t i = 0; i < x.entries.size(); ++i)
        if (placed.entries[i].recordOffset != x.entries[i].recordOffset)
            mismatch("entry record " + std::to_string(i));
    if (placed.namesEnd != x.namesEnd || placed.entryTable.offset != x.entryTable.offset ||
        placed.entriesEnd != x.entriesEnd || placed.dataStart != x.dataStart)
        mismatch("entry table");
    if (x.entriesEnd > x.fileSize)
        fail("the manifest's tables end past its fileSize");
}

std::string bytesText(std::uint64_t begin, std::uint64_t end)
{
    return "bytes " + std::to_string(begin) + ".." + std::to_string(end);
}

// Whether the data of `e` runs past the end of the archive `x`: written as
// it is, it would be cut short there.
bool runsPastEnd(const Tables& x, const Entry& e)
{
    return e.length != 0 && (e.position > x.fileSize || e.length > x.fileSize - e.position);
}

// What an archive written in place takes from the manifest besides its
// records: entries inside its fileSize; gaps only over bytes that no table
// and no entry covers (parts are painted in the order they start, so a gap
// over another part would change that part's bytes or lose its own); and
// a fileSize no larger than where its last table, entry or gap ends.
// `unpack` records every uncovered byte, the archive's tail too, so an
// archive comes back whole; a larger size would only add zeros that
// nothing holds, up to any size a hand-edited field asks for.
void checkExtents(const Tables& x, const std::vector<Extent>& gaps, const std::vector<std::string>& paths)
{
    for (std::size_t i = 0; i < x.entries.size(); ++i) {
        const Entry& e = x.entries[i];
        if (runsPastEnd(x, e))
            fail(entryName(i, paths[i]) + ": its data, " + bytesText(e.position, e.position + e.length) +
                 ", runs past the manifest's fileSize " + std::to_string(x.fileSize));
    }
    const std::vector<Extent> uncovered = uncoveredRuns(x);
    std::size_t u = 0;
    for (std::size_t g = 0; g < gaps.size(); ++g) {
        const Extent& gap = gaps[g];
        while (u < uncovered.size() && uncovered[u].offset + uncovered[u].size <= gap.offset)
            ++u;
        if (u < uncovered.size() && uncovered[u].offset <= gap.offset &&
            gap.offset + gap.size <= uncovered[u].offset + uncovered[u].size)
            continue;
        // The first byte of the gap that something covers, and what.
        const std::uint64_t at = u < uncovered.size() && uncovered[u].offset <= gap.offset
                                     ? uncovered[u].offset + uncovered[u].size
                                     : gap.offset;
        std::string part = x.layout == Layout::v3 ? "the header and section table" : "the header";
        if (at >= x.nameTable.offset && at < x.namesEnd)
            part = "the name table";
        if (at >= x.entryTable.offset && at < x.entriesEnd)
            part = "the entry table";
        for (std::size_t i = 0; i < x.entries.size(); ++i) {
            const Entry& e = x.entries[i];
            if (at >= e.position && at - e.position < e.length) {
                part = entryName(i, paths[i]) + "'s data";
                break;
            }
        }
        fail("the manifest's gap " + std::to_string(g) + " (" + bytesText(gap.offset, gap.offset + gap.size) +
             ") lies over " + part + " at " + std::to_string(at) +
             "; gaps hold only bytes that no table and no entry covers");
    }
    std::uint64_t end = uncovered.empty() || uncovered.back().offset + uncovered.back().size < x.fileSize
                            ? x.fileSize
                            : uncovered.back().offset;
    if (!gaps.empty())
        end = std::max(end, gaps.back().offset + gaps.back().size);
    if (end < x.fileSize)
        fail("the manifest's fileSize is " + std::to_string(x.fileSize) + ", past the end of its last table, entry " +
             "or gap at " + std::to_string(end) + "; nothing would hold the bytes between");
}

// The size of the regular file that `look` found at `path`, or an Error
// that says what is wrong with it.
std::uint64_t sizeOf(const FileLook& look, const std::string& path, const std::string& what)
{
    if (!look.regular())
        fail(what + ": " + fileMessage(lookProblem(look, path)));
    return look.size;
}

// The fingerprint of the file at `relative` below `dir` (`path` in messages).
std::uint64_t fileFingerprint(const SourceTree& dir, const std::string& relative, const std::string& path)
{
    FileLook look;
    const Descriptor file(dir.open(relative, look));
    if (file.get() < 0)
        fail(fileMessage(lookProblem(look, path)));
    std::unique_ptr<char[]> piece(new char[1u << 20]);
    std::uint64_t sum = fingerprintStart;
    for (;;) {
#ifdef _WIN32
        const int got = _read(file.get(), piece.get(), 1u << 20);
#else
        const ssize_t got = read(file.get(), piece.get(), 1u << 20);
        if (got < 0 && errno == EINTR)
            continue;
#endif
        if (got < 0)
            fail(escapedForMessage(path) + ": cannot be read: " + std::strerror(errno));
        if (got == 0)
            break;
        sum = addToFingerprint(sum, piece.get(), static_cast<std::size_t>(got));
    }
    return sum;
}

// Where an entry that moves goes: the end of the archive, or in version 3
// the start of the data area when the archive ends before it (its entries
// all empty, its sections declaring more than the file holds), as offsets
// count from there.
std::uint64_t endOfData(const Tables& x)
{
    return x.layout == Layout::v3 ? std::max(x.fileSize, x.dataStart) : x.fileSize;
}

// Whether entry `i` holds bytes and nothing but bytes nobody covers
// follows its data: no table and no other entry's data ends past its start.
// Its data can then grow or shrink where it stands. Data that start past
// the end of the archive do not: the archive is not grown up to a place
// that a broken offset names (up to 4 GiB away).
bool endsTheData(const Tables& x, std::size_t i)
{
    const Entry& e = x.entries[i];
    if (e.length == 0 || e.position > x.fileSize)
        return false;
    const std::uint64_t tablesEnd =
        std::max({x.sectionTable.offset + x.sectionTable.size, x.namesEnd, x.entriesEnd, x.dataStart});
    if (tablesEnd > e.position)
        return false;
    for (std::size_t j = 0; j < x.entries.size(); ++j) {
        const Entry& o = x.entries[j];
        if (j != i && o.length != 0 && o.position + o.length > e.position)
            return false;
    }
    return true;
}

}  // namespace

bool isCleanPath(const std::string& path)
{
    if (path.empty() || path.find('\0') != std::string::npos)
        return false;
#ifdef _WIN32
    if (path.find_first_of("\\:") != std::string::npos)
        return false;
#endif
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find('/', start);
        const std::size_t length = (end == std::string::npos ? path.size() : end) - start;
        if (length == 0 || (length <= 2 && path.compare(start, length, "..", length) == 0))
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

PackPlan planPack(Manifest m, const SourceTree& dir, bool compact, const std::vector<FileLook>* looks,
                  const std::string* archive)
{
    checkRules(m);
    // Computed on the records as read, before any of them changes.
    const std::vector<bool> shared = sharedEntries(m.catalog.tables);
    const std::vector<Entry> before = compact ? std::vector<Entry>() : m.catalog.tables.entries;
    PackPlan plan;
    // Names too long to keep travel in the manifest beside the records, in
    // catalog.longNames: the writer takes every name's bytes from there or
    // the catalog, and the places of the records after it follow from them.
    plan.catalog = std::move(m.catalog);
    Tables& x = plan.catalog.tables;
    if (!compact)
        checkPlaces(plan.catalog, m.firstNameApart);

    // Every file, before anything is written.
    const std::size_t n = x.entries.size();
    std::vector<std::uint64_t> lengths(n);
    plan.files.resize(n);
    plan.paths.resize(n);
    plan.archivePositions.assign(n, notFromArchive);
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& path = m.paths[i];
        if (!isCleanPath(path))
            fail(entryName(i, path) + ": the manifest's path is not a relative path below the directory");
        plan.paths[i] = path;
        plan.files[i] = hostPath(dir.root(), path);
        if (!m.written[i]) {
            // Its bytes as they are in the archive, whose tables are the
            // manifest's: the same size, the entry at the same place.
            const Entry& e = x.entries[i];
            if (!archive)
                fail(entryName(i, path) + " was not unpacked in full; packing needs every entry's file");
            if (runsPastEnd(x, e))
                fail(entryName(i, path) + " was not unpacked in full: its data, " +
                     bytesText(e.position, e.position + e.length) + ", runs past the end of " +
                     escapedForMessage(*archive));
            plan.archivePositions[i] = e.position;
            lengths[i] = e.length;
            continue;
        }
        lengths[i] =
            sizeOf(looks && looks->size() == n ? (*looks)[i] : dir.look(path), plan.files[i], entryName(i, path));
        if (lengths[i] > maxLength)
            fail(entryName(i, path) + " is " + std::to_string(lengths[i]) +
                 " bytes long; an entry holds at most 4 GiB - 1 bytes");
    }

    // Which entries are as they were: the same length and, where the data
    // is shared, the same fingerprint (an entry alone in its place may take
    // new bytes of the same length there whatever they are). unpack writes
    // the fingerprint of every entry that shares bytes; one without it was
    // given its place by hand, and its bytes could be painted over another
    // part's, or another part's over its own.
    std::vector<bool> unchanged(n);
    for (std::size_t i = 0; i < n; ++i) {
        unchanged[i] = lengths[i] == x.entries[i].length;
        if (unchanged[i] && shared[i] && plan.archivePositions[i] == notFromArchive) {
            const auto sum = m.sums.find(static_cast<u32>(i));
            if (sum == m.sums.end())
                fail(entryName(i, m.paths[i]) + " shares bytes with another entry or a table, and the manifest "
                     "holds no sum of them, which unpack writes for such an entry (was its place edited?)");
            unchanged[i] = fileFingerprint(dir, plan.paths[i], plan.files[i]) == sum->second;
        }
    }

    plan.placements.resize(n);
    if (compact) {
        placeTables(plan.catalog, true);
        if (x.layout == Layout::v3 && x.sectionTable.offset + x.sectionTable.size > v3::nameTablePos)
            fail("the archive has " + std::to_string(x.sections.size()) +
                 " sections; laid out anew, more than 7 would run into the name table at 128");
        std::uint64_t cursor = x.layout == Layout::v3 ? x.dataStart : x.entriesEnd;
        std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> placedData;  // old place -> new position
        for (std::size_t i = 0; i < n; ++i) {
            Entry& e = x.entries[i];
            plan.placements[i] = Placement::laidOut;
            if (unchanged[i] && shared[i]) {
                const auto key = std::make_pair(e.position, std::uint64_t(e.length));
                const auto earlier = placedData.find(key);
                if (earlier != placedData.end()) {
                    e.position = earlier->second;
                    continue;
                }
                placedData[key] = cursor;
            }
            e.position = cursor;
            e.length = static_cast<u32>(lengths[i]);
            cursor += lengths[i];
        }
        x.fileSize = cursor;
    } else {
        checkExtents(x, m.gaps, m.paths);
        const std::uint64_t movedFrom = endOfData(x);
        std::uint64_t cursor = movedFrom;
        for (std::size_t i = 0; i < n; ++i) {
            Entry& e = x.entries[i];
            if (unchanged[i]) {
                plan.placements[i] = Placement::kept;
            } else if (!shared[i] && lengths[i] <= e.length) {
                plan.placements[i] = Placement::inPlace;
            } else {
                plan.placements[i] = Placement::moved;
                e.position = cursor;
                cursor += lengths[i];
            }
            e.length = static_cast<u32>(lengths[i]);
        }
        if (cursor > movedFrom)
            x.fileSize = cursor;
        // (Offsets first: a moved entry's record holds its new offset.)
        storeOffsets(x);
        if (const std::optional<Error> clash = recordClash(before, x))
            fail("the archive cannot be written in place: " + clash->reason() + "; pack --compact lays it out anew");
        plan.gaps = m.gaps;
        if (!plan.gaps.empty()) {
            plan.gapsFile = hostPath(dir.root(), gapsFileName);
            std::uint64_t total = 0;
            for (const Extent& g : plan.gaps)
                total += g.size;
            const std::uint64_t have =
                sizeOf(dir.look(gapsFileName), plan.gapsFile, "the bytes outside the tables and entries");
            if (have != total)
                fail(escapedForMessage(plan.gapsFile) + " holds " + std::to_string(have) +
                     " bytes; the manifest's gaps take " + std::to_string(total));
        }
    }
    storeOffsets(x);
    return plan;
}

Placement placeReplacement(Tables& x, std::size_t i, std::uint64_t length)
{
    if (length > maxLength)
        fail("the new bytes are " + std::to_string(length) + " long; an entry holds at most 4 GiB - 1 bytes");
    // Every other entry is kept as it is, and the entry's new bytes may stay
    // in its place: one that runs past the end of the archive would be
    // written cut short.
    const auto pastEnd = [&x](std::size_t j) {
        const Entry& e = x.entries[j];
        fail("entry " + std::to_string(j) + "'s data, " + bytesText(e.position, e.position + e.length) +
             ", runs past the end of the archive at " + std::to_string(x.fileSize) +
             "; replace keeps it where it is and would write it cut short");
    };
    for (std::size_t j = 0; j < x.entries.size(); ++j)
        if (j != i && runsPastEnd(x, x.entries[j]))
            pastEnd(j);
    const bool shared = sharedEntries(x)[i];
    const std::vector<Entry> before = x.entries;
    Entry& e = x.entries[i];
    Placement placement = Placement::kept;
    if (length != e.length || shared) {
        if (!shared && length <= e.length) {
            placement = Placement::inPlace;
            if (endsTheData(x, i) && e.position + e.length >= x.fileSize)
                x.fileSize = e.position + length;
        } else if (!shared && endsTheData(x, i)) {
            // Moved, it would leave its old bytes behind and grow the
            // archive by all of it at each replace.
            placement = Placement::inPlace;
            x.fileSize = std::max(x.fileSize, e.position + length);
        } else {
            placement = Placement::moved;
            e.position = endOfData(x);
            if (length != 0)
                x.fileSize = e.position + length;
        }
    }
    e.length = static_cast<u32>(length);
    if (runsPastEnd(x, e))
        pastEnd(i);
    storeOffsets(x);
    if (const std::optional<Error> clash = recordClash(before, x))
        fail("the archive cannot be written in place: " + clash->reason() +
             "; unpack and pack --compact lay it out anew");
    return placement;
}

std::vector<MovedBytes> placeEditedTables(Catalog& c, std::size_t added, std::uint64_t addedLength)
{
    Tables& x = c.tables;
    if (addedLength > maxLength)
        fail("the new bytes are " + std::to_string(addedLength) + " long; an entry holds at most 4 GiB - 1 bytes");
    for (std::size_t j = 0; j < x.entries.size(); ++j) {
        const Entry& e = x.entries[j];
        if (j != added && runsPastEnd(x, e))
            fail("entry " + std::to_string(j) + "'s data, " + bytesText(e.position, e.position + e.length) +
                 ", runs past the end of the archive at " + std::to_string(x.fileSize) +
                 "; it would be written cut short");
    }
    if (x.layout == Layout::v3 && x.sectionTable.offset + x.sectionTable.size > v3::nameTablePos)
        fail("the section table's " + std::to_string(x.sections.size()) +
             " records run into the name table at 128, whose count would change them; unpack and pack "
             "--compact lay the archive out anew");
    placeTables(c, true);
    // Where the tables end: the data area of version 3 starts there.
    const std::uint64_t tablesEnd = x.layout == Layout::v3 ? x.dataStart : x.entriesEnd;
    x.fileSize = std::max(x.fileSize, tablesEnd);
    std::vector<MovedBytes> moves;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> movedTo;  // old place -> new position
    for (std::size_t j = 0; j < x.entries.size(); ++j) {
        Entry& e = x.entries[j];
        if (j == added || e.position >= tablesEnd)
            continue;
        if (e.length == 0) {
            // Holding no bytes it stays, inside the data area.
            if (x.layout == Layout::v3)
                e.position = tablesEnd;
            continue;
        }
        const auto key = std::make_pair(e.position, std::uint64_t(e.length));
        const auto earlier = movedTo.find(key);
        if (earlier != movedTo.end()) {
            e.position = earlier->second;
            continue;
        }
        moves.push_back({e.position, e.length, x.fileSize});
        movedTo[key] = x.fileSize;
        e.position = x.fileSize;
        x.fileSize += e.length;
    }
    if (added < x.entries.size()) {
        Entry& e = x.entries[added];
        e.position = x.fileSize;
        e.length = static_cast<u32>(addedLength);
        x.fileSize += addedLength;
    }
    storeOffsets(x);
    return moves;
}

WriteResult notWritten(const std::string& subject, const std::string& reason)
{
    WriteResult result;
    result.subject = subject;
    result.problem = failure(reason);
    return result;
}

}  // namespace pak
}  // namespace gorv
