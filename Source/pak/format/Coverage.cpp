#include "pak/format/Coverage.h"

#include <algorithm>
#include <cstdint>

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

std::vector<MapRun> archiveMap(const Tables& x)
{
    // The tables' spans and the entries' data, each start and end an event
    // by position; between two positions where events happen, the parts
    // that cover the bytes are those begun and not yet ended. Their count
    // and the sum of their numbers name the one part when there is one. A
    // table's slack counts only where no part lies; the slack spans come
    // first among the runs, a bit each in `slackOpen`, the first of them
    // open names the table.
    std::vector<TableSpan> spans = tableSpans(x);
    std::stable_partition(spans.begin(), spans.end(), [](const TableSpan& t) { return t.slack; });
    std::vector<Run> runs;
    std::vector<bool> slack;
    for (const TableSpan& t : spans) {
        const char* w = t.what;
        const MapPart part = w[4] == 'n' ? MapPart::nameTable : w[4] == 'e' ? MapPart::entryTable : MapPart::header;
        runs.push_back({t.begin, t.end, -1, part});
        slack.push_back(t.slack);
    }
    for (std::size_t i = 0; i < x.entries.size(); ++i) {
        const Entry& e = x.entries[i];
        runs.push_back({e.position, e.position + e.length, static_cast<std::int64_t>(i)});
        slack.push_back(false);
    }
    struct Event {
        std::uint64_t at;
        std::uint64_t run;
        bool begins;
    };
    std::vector<Event> events;
    events.reserve(2 * runs.size());
    for (std::size_t k = 0; k < runs.size(); ++k) {
        const std::uint64_t end = std::min(runs[k].end, x.fileSize);
        if (runs[k].begin < end) {
            events.push_back({runs[k].begin, k, true});
            events.push_back({end, k, false});
        }
    }
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
    std::vector<MapRun> map;
    const auto add = [&map](std::uint64_t begin, std::uint64_t end, MapPart part, std::uint32_t parts,
                            std::size_t entry) {
        if (begin >= end)
            return;
        if (!map.empty() && map.back().end == begin && map.back().part == part && map.back().entry == entry &&
            map.back().parts == parts) {
            map.back().end = end;
            return;
        }
        map.push_back({begin, end, part, parts, entry});
    };
    std::uint64_t at = 0;
    std::uint32_t open = 0;
    std::uint64_t sum = 0;
    unsigned slackOpen = 0;
    for (std::size_t k = 0; k < events.size();) {
        const std::uint64_t next = events[k].at;
        if (open == 0 && slackOpen == 0) {
            add(at, next, MapPart::gap, 0, 0);
        } else if (open == 0) {
            std::size_t first = 0;
            while (!(slackOpen >> first & 1u))
                ++first;
            add(at, next, runs[first].part, 1, 0);
        } else if (open == 1) {
            const Run& r = runs[sum];
            add(at, next, r.part, 1, r.entry >= 0 ? static_cast<std::size_t>(r.entry) : 0);
        } else {
            add(at, next, MapPart::overlap, open, 0);
        }
        for (; k < events.size() && events[k].at == next; ++k) {
            const Event& v = events[k];
            if (slack[v.run]) {
                slackOpen ^= 1u << v.run;
            } else if (v.begins) {
                ++open;
                sum += v.run;
            } else {
                --open;
                sum -= v.run;
            }
        }
        at = next;
    }
    add(at, x.fileSize, MapPart::gap, 0, 0);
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
