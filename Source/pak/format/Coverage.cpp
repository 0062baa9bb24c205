#include "pak/format/Coverage.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <queue>
#include <utility>

#include "pak/format/Records.h"
#include "pak/format/Writer.h"

namespace gorv {
namespace pak {

namespace {

// A run of the archive and, for sharedEntries, who it belongs to.
struct Run {
    std::uint64_t begin;
    std::uint64_t end;
    std::int64_t entry;  // -1: a table
    MapPart part = MapPart::entry;
};

// The parts a reader reads as tables: header (and version 3's bytes up to
// the end of the section table), the name table and the entry table as
// read. Empty runs left out.
std::vector<Run> tableRuns(const Tables& x, bool withEntryTable = true)
{
    std::vector<Run> runs;
    const std::uint64_t headEnd = x.layout == Layout::v3
                                      ? std::max<std::uint64_t>(x.sectionTable.offset + x.sectionTable.size, 64)
                                      : sizeof(GorvHeader);
    runs.push_back({0, headEnd, -1, MapPart::header});
    if (x.namesEnd > x.nameTable.offset)
        runs.push_back({x.nameTable.offset, x.namesEnd, -1, MapPart::nameTable});
    if (withEntryTable && x.entriesEnd > x.entryTable.offset)
        runs.push_back({x.entryTable.offset, x.entriesEnd, -1, MapPart::entryTable});
    return runs;
}

// The tables' runs and those of the entries' data (none for an empty one).
std::vector<Run> allRuns(const Tables& x)
{
    std::vector<Run> runs = tableRuns(x);
    runs.reserve(runs.size() + x.entries.size());
    for (std::size_t i = 0; i < x.entries.size(); ++i) {
        const Entry& e = x.entries[i];
        if (e.length != 0)
            runs.push_back({e.position, e.position + e.length, static_cast<std::int64_t>(i)});
    }
    return runs;
}

}  // namespace

std::vector<Extent> uncoveredRuns(const Tables& x)
{
    std::vector<Run> runs = allRuns(x);
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.begin < b.begin; });
    std::vector<Extent> gaps;
    std::uint64_t covered = 0;  // everything before is covered
    for (const Run& r : runs) {
        if (r.begin >= x.fileSize)
            break;
        if (r.begin > covered)
            gaps.push_back({covered, r.begin - covered});
        covered = std::max(covered, r.end);
    }
    if (covered < x.fileSize)
        gaps.push_back({covered, x.fileSize - covered});
    return gaps;
}

std::vector<bool> sharedEntries(const Tables& x)
{
    std::vector<Run> runs = allRuns(x);
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.begin < b.begin; });
    // A run that starts before the furthest end so far overlaps the run
    // that reaches there; every overlapping pair is found that way, as one
    // of its runs or the other is that furthest-reaching one.
    std::vector<bool> shared(x.entries.size(), false);
    std::uint64_t furthest = 0;
    std::int64_t owner = -2;  // none yet
    for (const Run& r : runs) {
        if (owner != -2 && r.begin < furthest) {
            if (r.entry >= 0)
                shared[static_cast<std::size_t>(r.entry)] = true;
            if (owner >= 0)
                shared[static_cast<std::size_t>(owner)] = true;
        }
        if (owner == -2 || r.end > furthest) {
            furthest = r.end;
            owner = r.entry;
        }
    }
    return shared;
}

std::vector<TableSpan> tableSpans(const Tables& x)
{
    if (x.layout != Layout::v3)
        return {{0, sizeof(GorvHeader), "the header", false},
                {x.nameTable.offset, x.namesEnd, "the name table", false},
                {x.namesEnd, x.entriesEnd, "the entry table", false}};
    const std::uint64_t sectionsEnd = x.sectionTable.offset + x.sectionTable.size;
    const std::uint64_t names = v3::nameTablePos, entries = x.entryTable.offset;
    std::vector<TableSpan> spans = {{0, v3::sectionTablePos, "the header", false},
                                    {v3::sectionTablePos, sectionsEnd, "the section table", false},
                                    {names, x.namesEnd, "the name table", false},
                                    {entries, x.entriesEnd, "the entry table", false}};
    if (sectionsEnd < names)
        spans.push_back({std::max<std::uint64_t>(sectionsEnd, v3::sectionTablePos), names, "the header", true});
    if (x.namesEnd < entries)
        spans.push_back({std::max(x.namesEnd, names), entries, "the name table", true});
    if (x.entriesEnd < x.dataStart)
        spans.push_back({std::max(x.entriesEnd, entries), x.dataStart, "the entry table", true});
    return spans;
}

void forEachMapRun(const Tables& x, const std::function<void(const MapRun&)>& visit)
{
    // A sweep over the file: the parts (the tables' records and the
    // entries' data) in the order they begin, those begun and not yet ended
    // in a heap by their ends; between two places where a part begins or
    // ends, the parts in the heap cover the bytes. A table's slack counts
    // only where no part lies, the first open in tableSpans' order naming
    // the table. Beside the index, only the entries' order by position
    // (entryWriteOrder, 8 bytes an entry) is held, and the heap, which holds
    // more than one part only where parts overlap.
    std::vector<TableSpan> tables, slack;
    for (const TableSpan& t : tableSpans(x))
        (t.slack ? slack : tables).push_back(t);
    std::sort(tables.begin(), tables.end(), [](const TableSpan& a, const TableSpan& b) { return a.begin < b.begin; });
    const auto partOf = [](const TableSpan& t) {
        return t.what[4] == 'n' ? MapPart::nameTable : t.what[4] == 'e' ? MapPart::entryTable : MapPart::header;
    };
    const std::vector<Entry>& entries = x.entries;
    const auto inFile = [&x](std::uint64_t end) { return std::min(end, x.fileSize); };
    const std::vector<std::size_t> order = entryWriteOrder(x);  // the entries with data, by position

    // An open part: where it ends, and which it is (a table by its place in
    // `tables`, else an entry, tables.size() past its number).
    using Open = std::pair<std::uint64_t, std::uint64_t>;
    std::priority_queue<Open, std::vector<Open>, std::greater<Open>> open;
    std::size_t nextTable = 0, nextEntry = 0;
    const std::uint64_t never = ~std::uint64_t{0};
    const auto nextBegin = [&]() {
        while (nextTable < tables.size() && tables[nextTable].begin >= inFile(tables[nextTable].end))
            ++nextTable;  // empty, or past the end of the file
        if (nextEntry < order.size() && entries[order[nextEntry]].position >= x.fileSize)
            nextEntry = order.size();  // it and those after it lie past the end of the file
        const std::uint64_t t = nextTable < tables.size() ? tables[nextTable].begin : never;
        const std::uint64_t e = nextEntry < order.size() ? entries[order[nextEntry]].position : never;
        return std::min(t, e);
    };

    std::optional<MapRun> pending;  // runs side by side of the same part become one
    const auto add = [&](std::uint64_t begin, std::uint64_t end, MapPart part, std::uint32_t parts,
                         std::size_t entry) {
        if (pending && pending->part == part && pending->entry == entry && pending->parts == parts) {
            pending->end = end;
            return;
        }
        if (pending)
            visit(*pending);
        pending = MapRun{begin, end, part, parts, entry};
    };
    for (std::uint64_t at = 0; at < x.fileSize;) {
        for (std::uint64_t b = nextBegin(); b == at; b = nextBegin()) {
            if (nextTable < tables.size() && tables[nextTable].begin == at) {
                open.push({inFile(tables[nextTable].end), nextTable});
                ++nextTable;
            } else {
                const Entry& e = entries[order[nextEntry]];
                open.push({inFile(e.position + e.length), tables.size() + order[nextEntry]});
                ++nextEntry;
            }
        }
        while (!open.empty() && open.top().first <= at)
            open.pop();
        std::uint64_t next = std::min({x.fileSize, nextBegin(), open.empty() ? never : open.top().first});
        for (const TableSpan& t : slack) {
            if (t.begin > at)
                next = std::min(next, t.begin);
            if (t.end > at)
                next = std::min(next, t.end);
        }
        if (open.empty()) {
            const auto s = std::find_if(slack.begin(), slack.end(),
                                        [at](const TableSpan& t) { return t.begin <= at && at < t.end; });
            add(at, next, s == slack.end() ? MapPart::gap : partOf(*s), s == slack.end() ? 0 : 1, 0);
        } else if (open.size() == 1) {
            const std::uint64_t which = open.top().second;
            if (which < tables.size())
                add(at, next, partOf(tables[which]), 1, 0);
            else
                add(at, next, MapPart::entry, 1, static_cast<std::size_t>(which - tables.size()));
        } else {
            add(at, next, MapPart::overlap, static_cast<std::uint32_t>(std::min<std::size_t>(open.size(), ~0u)), 0);
        }
        at = next;
    }
    if (pending)
        visit(*pending);
}

std::vector<MapRun> archiveMap(const Tables& x)
{
    std::vector<MapRun> map;
    forEachMapRun(x, [&map](const MapRun& r) { map.push_back(r); });
    return map;
}

std::optional<Error> recordClash(const std::vector<Entry>& before, const Tables& after)
{
    // The parts that reach into the entry table as read, by where they
    // start; in the common archive there are none.
    const std::uint64_t tableBegin = after.entryTable.offset, tableEnd = after.entriesEnd;
    std::vector<Run> others;
    for (const Run& r : tableRuns(after, false))
        if (r.begin < tableEnd && r.end > tableBegin)
            others.push_back(r);
    for (std::size_t j = 0; j < after.entries.size(); ++j) {
        const Entry& e = after.entries[j];
        if (e.length != 0 && e.position < tableEnd && e.position + e.length > tableBegin)
            others.push_back({e.position, e.position + e.length, static_cast<std::int64_t>(j)});
    }
    if (others.empty())
        return std::nullopt;
    std::sort(others.begin(), others.end(), [](const Run& a, const Run& b) { return a.begin < b.begin; });
    // The furthest end of the runs up to each one, to find a run over a byte
    // by binary search.
    std::vector<std::uint64_t> reach(others.size());
    for (std::size_t k = 0; k < others.size(); ++k)
        reach[k] = std::max(others[k].end, k ? reach[k - 1] : 0);
    auto partOver = [&](std::uint64_t p) -> const Run* {
        std::size_t k = static_cast<std::size_t>(
            std::upper_bound(others.begin(), others.end(), p, [](std::uint64_t v, const Run& r) { return v < r.begin; }) -
            others.begin());
        while (k > 0 && reach[k - 1] > p) {
            --k;
            if (others[k].end > p)
                return &others[k];
        }
        return nullptr;
    };
    for (std::size_t i = 0; i < after.entries.size() && i < before.size(); ++i) {
        const Entry& a = after.entries[i];
        const Entry& b = before[i];
        if (a.length == b.length && a.offset == b.offset)
            continue;
        const std::string was = entryRecord(after.layout, b);
        const std::string is = entryRecord(after.layout, a);
        for (std::size_t k = 0; k < is.size(); ++k) {
            if (is[k] == was[k])
                continue;
            const Run* part = partOver(a.recordOffset + k);
            if (!part)
                continue;
            const std::string what = part->entry >= 0 ? "entry " + std::to_string(part->entry) + "'s data"
                                     : part->begin == 0 ? std::string("the header and section table")
                                                        : std::string("the name table");
            return failure("entry " + std::to_string(i) + "'s record lies in bytes that " + what +
                           " holds too, which its new length or place would change");
        }
    }
    return std::nullopt;
}

}  // namespace pak
}  // namespace gorv
