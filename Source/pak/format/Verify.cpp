/*
 * Checks the tables of an archive already read into a Catalog and reports each inconsistency as a
 * Finding with a kind, a severity and an offset. verify runs one Checker, whose passes go over
 * tables, names, entry keys, gorvdump's file names and data ranges; earlier passes fill sorted
 * vectors that later ones walk, so their order matters. Nearly every check sorts small records and
 * compares neighbours instead of testing all pairs. A Finding carries only indices and a byte
 * range, so describe and appendFindingJson need the same catalog again to word it. An archive
 * whose reading failed gets its Finding from brokenFinding instead.
 */
#include "pak/format/Verify.h"

#include "pak/format/Coverage.h"
#include "pak/format/EntryKey.h"
#include "pak/format/Records.h"
#include "pak/text/JsonLines.h"
#include "pak/text/TextWriter.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace gorv {
namespace pak {

namespace {


// A tag in a sentence: printable ASCII as it is, every other byte (and the
// backslash) as \xNN, so that a message is safe anywhere.
std::string shownTag(const char tag[4])
{
    std::string out;
    for (int k = 0; k < 4; ++k) {
        // The cast keeps a byte such as 0xff from turning negative where char is signed. A tag of
        // the bytes 41 42 43 00 comes out as ABC\x00; escaping the backslash too means a backslash
        // in the result can only begin an escape.
        const unsigned char c = static_cast<unsigned char>(tag[k]);
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            appendByteEscape(out, c);
        }
    }
    return out;
}

// Words a half-open range: end is the first byte after it, so "bytes 100..160" are 60 bytes. The
// messages of describe all use this form.
std::string bytes(std::uint64_t begin, std::uint64_t end)
{
    return "bytes " + std::to_string(begin) + ".." + std::to_string(end);
}

// Names an entry by its place in the table, counted from 0, with tag and id in brackets. The index
// must lie within index.entries; nothing here checks it.
std::string entryLabel(const Tables& index, std::size_t i)
{
    const Entry& e = index.entries[i];
    std::string key = shownTag(e.tag) + " ";
    appendEntryId(key, index.layout, e);
    return "entry " + std::to_string(i) + " (" + key + ")";
}

// The counterpart of entryLabel for names. It takes the compact NameRecord from the catalog, since
// Tables itself holds no names.
std::string nameLabel(const Catalog& catalog, std::size_t i)
{
    const NameRecord& n = catalog.names[i];
    std::string key = shownTag(n.tag) + " ";
    appendNameId(key, catalog.tables.layout, n.id1, n.id2);
    return "name " + std::to_string(i) + " (" + key + ")";
}

// A name's or an entry's key (EntryKey.h) and the record's position:
// sorted, the records of one key lie together, in table order.
struct Keyed {
    EntryKey key;
    // Position in the name or entry table. 32 bits are enough, because the file stores both counts
    // as 32-bit numbers.
    std::uint32_t index;

    // The index breaks ties, so the first record of a run of equal keys is the earliest in the
    // table. names and entryKeys rely on this when they name the record that the later ones
    // repeat.
    bool operator<(const Keyed& o) const { return key < o.key || (key == o.key && index < o.index); }
};

// The key of a name, or the part of an entry's key that a name matches.
Keyed nameKeyed(const Tables& index, const char tag[4], u32 id1, u16 id2, std::size_t i)
{
    // Outside version 3 id2 counts as 0, so names and entries of a version-1 archive are matched
    // by tag and id alone.
    return Keyed{nameKey(tag, id1, index.layout == Layout::v3 ? id2 : 0), static_cast<std::uint32_t>(i)};
}

// Calls `alone` for every key of sorted `a` whose key no record of sorted
// `b` has.
template <typename Alone>
void keysNotIn(const std::vector<Keyed>& a, const std::vector<Keyed>& b, Alone alone)
{
    // Both lists rise, so j only moves forward and the walk takes one pass over each. With keys 1,
    // 3 in a and 2, 3 in b, 1 is reported at once, then j steps over 2 and finds 3. Records of a
    // that share a missing key are each reported.
    std::size_t j = 0;
    for (const Keyed& k : a) {
        while (j < b.size() && b[j].key < k.key)
            ++j;
        if (j == b.size() || b[j].key != k.key)
            alone(k);
    }
}

// gorvdump's file name of a version-3 entry: flag, the three ids in
// hexadecimal one after the other, tag.
struct DumpName {
    char ids[16];
    std::uint32_t tag;
    std::uint32_t comp;
    std::uint32_t index;

    // Leaves the index out, unlike the ordering below: two different entries whose flag, ids and
    // tag read alike have the same name.
    bool sameName(const DumpName& o) const
    {
        return std::memcmp(ids, o.ids, sizeof ids) == 0 && tag == o.tag && comp == o.comp;
    }
    bool operator<(const DumpName& o) const
    {
        // Any consistent order would do, as long as equal names end up next to each other; the
        // index comes last so that the earliest entry leads its run.
        const int c = std::memcmp(ids, o.ids, sizeof ids);
        if (c != 0)
            return c < 0;
        return std::tie(tag, comp, index) < std::tie(o.tag, o.comp, o.index);
    }
};

// An entry's data, [begin, end).
struct Range {
    std::uint64_t begin;
    std::uint64_t end;
    std::uint32_t index;

    // Sorting by begin is what lets data() sweep the file once; comparing end next puts identical
    // ranges side by side, and the index then puts the earliest entry first among them.
    bool operator<(const Range& o) const { return std::tie(begin, end, index) < std::tie(o.begin, o.end, o.index); }
};


// Version 3: the length section 0 (names) or 1 (entries) declares, and the
// bytes its table's records take.
std::uint64_t declaredLength(const Tables& index, std::size_t section)
{
    return section == 0 ? index.nameTable.size : index.entryTable.size;
}

std::uint64_t usedLength(const Tables& index, std::size_t section)
{
    // The table's offset is where its count begins, so the four bytes of the count are part of the
    // result, as they are part of the declared length it is compared with.
    return section == 0 ? index.namesEnd - index.nameTable.offset : index.entriesEnd - index.entryTable.offset;
}

std::uint64_t sectionRecord(const Tables& index, std::size_t section)
{
    // Skips the 4-byte count and then 8 bytes a record: with the section table at 64, section 0's
    // record is at 68 and section 1's at 76. describe compares against this offset to tell which
    // section a finding is about.
    return index.sectionTable.offset + 4 + 8 * section;
}

// Holds the state of one check. The passes share the vectors at the bottom of the class, and each
// appends to findings_ as it goes. A Checker is good for one run, since run moves the findings
// out.
class Checker {
public:
    // Keeps references to the catalog and its tables, so the catalog must outlive the Checker.
    explicit Checker(const Catalog& catalog)
        : catalog_(catalog), index_(catalog.tables), fileSize_(catalog.tables.fileSize)
    {
    }

    std::vector<Finding> run()
    {
        // With an unknown layout the reader fills no tables, so there is nothing for the other
        // passes to look at.
        if (index_.layout == Layout::unknown) {
            add(Kind::unknownLayout, 0);
            // A member is not moved implicitly on return; without std::move the vector would be
            // copied.
            return std::move(findings_);
        }
        // The order is fixed by what the passes leave behind: tables fills records_ for
        // entryPositions and covered_ for data, names fills nameKeys_ for entryKeys, and
        // entryPositions fills ranges_ for data.
        tables();
        names();
        entryKeys();
        if (index_.layout == Layout::v3)
            dumpNames();
        entryPositions();
        data();
        return inOffsetOrder();
    }

private:
    // The reference points into findings_ and is good only until the next add, which may move the
    // vector's storage. Callers finish filling in one finding before they add another.
    Finding& add(Kind kind, std::uint64_t offset)
    {
        findings_.emplace_back();
        Finding& f = findings_.back();
        f.kind = kind;
        f.severity = severityOf(kind);
        f.offset = offset;
        return f;
    }

    // Places the finding at the entry's table record, not at its data. An `other` of -1 means that
    // no second record is involved; 0 is a valid index.
    Finding& addForEntry(Kind kind, std::size_t i, std::int64_t other = -1)
    {
        Finding& f = add(kind, index_.entries[i].recordOffset);
        f.entry = static_cast<std::int64_t>(i);
        f.other = other;
        return f;
    }

    Finding& addForName(Kind kind, std::size_t i, std::int64_t other = -1)
    {
        Finding& f = add(kind, catalog_.recordOffset(i));
        f.name = static_cast<std::int64_t>(i);
        f.other = other;
        return f;
    }

    // The findings ordered by offset, those of one offset in the order found.
    std::vector<Finding> inOffsetOrder()
    {
        // Sorts pairs of offset and position instead of the findings themselves. std::sort does
        // not keep equal elements in order, but the position in each pair does: two findings at
        // offset 68 stay in the order they were added.
        std::vector<std::pair<std::uint64_t, std::size_t>> order;
        order.reserve(findings_.size());
        for (std::size_t i = 0; i < findings_.size(); ++i)
            order.emplace_back(findings_[i].offset, i);
        std::sort(order.begin(), order.end());
        std::vector<Finding> sorted;
        sorted.reserve(findings_.size());
        for (const auto& o : order)
            sorted.push_back(std::move(findings_[o.second]));
        return sorted;
    }

    static void setRange(Finding& f, std::uint64_t begin, std::uint64_t end)
    {
        // Stores a half-open range as offset and size, so end must not lie before begin; the
        // unsigned difference would wrap to a huge size.
        f.hasRange = true;
        f.range = Extent{begin, end - begin};
    }

    // Where each table's records lie, the version-3 section lengths, and
    // what counts as covered.
    void tables()
    {
        // An entry's data over a table's records overlaps it; the bytes
        // the layout leaves a table beyond them are covered too.
        covered_ = tableSpans(index_);
        for (const TableSpan& t : covered_)
            if (!t.slack)
                records_.push_back(t);
        // The remaining checks compare lengths that a section table declares, which version 1 does
        // not have.
        if (index_.layout == Layout::v1)
            return;
        const std::uint64_t sectionsEnd = index_.sectionTable.offset + index_.sectionTable.size;

        // The section table takes 4 + 8 * n bytes from 64: seven records end at 124 and fit, eight
        // end at 132 and run into the name table at 128.
        if (sectionsEnd > std::uint64_t(v3::nameTablePos))
            add(Kind::tableOverlap, index_.sectionTable.offset);
        // Only sections 0 and 1 have tables whose length can be compared with the records read.
        for (std::size_t section = 0; section < 2; ++section) {
            if (declaredLength(index_, section) != usedLength(index_, section))
                add(Kind::declaredSizeMismatch, sectionRecord(index_, section));
        }
    }

    void names()
    {
        nameKeys_.reserve(catalog_.names.size());
        for (std::size_t i = 0; i < catalog_.names.size(); ++i) {
            const NameRecord& n = catalog_.names[i];
            // A name too long to keep still gets its key below, so it counts as a name for its
            // entry and can be a duplicate.
            if (!n.kept())
                addForName(Kind::nameNotKept, i);
            nameKeys_.push_back(nameKeyed(index_, n.tag, n.id1, n.id2, i));
        }
        // entryKeys needs this order too: keysNotIn works only on sorted lists.
        std::sort(nameKeys_.begin(), nameKeys_.end());
        // Start of the current run of equal keys. Every later record of the run is reported
        // against this one, so names 2, 5 and 9 with one key give two findings, 5 against 2 and 9
        // against 2.
        std::size_t first = 0;
        for (std::size_t k = 1; k < nameKeys_.size(); ++k) {
            if (nameKeys_[k].key != nameKeys_[first].key)
                first = k;
            else
                addForName(Kind::duplicateName, nameKeys_[k].index, nameKeys_[first].index);
        }
    }

    void entryKeys()
    {
        const std::vector<Entry>& entries = index_.entries;
        std::vector<Keyed> named;
        named.reserve(entries.size());
        // Entries get the same kind of key as names here, without id3, so that the two lists can
        // be compared. Several entries that differ only in id3 may thus share one name.
        for (std::size_t i = 0; i < entries.size(); ++i)
            named.push_back(nameKeyed(index_, entries[i].tag, entries[i].id1, entries[i].id2, i));
        std::sort(named.begin(), named.end());

        keysNotIn(nameKeys_, named, [this](const Keyed& k) { addForName(Kind::orphanName, k.index); });
        keysNotIn(named, nameKeys_, [this](const Keyed& k) { addForEntry(Kind::unnamedEntry, k.index); });

        // The full key: version 3 adds id3 to what a name matches.
        if (index_.layout == Layout::v3) {
            // Only the keys change; each index still leads to its entry. The new keys need a fresh
            // sort before equal ones are neighbours again. A version-1 key is already complete and
            // skips this.
            for (Keyed& k : named)
                k.key = entryKey(entries[k.index]);
            std::sort(named.begin(), named.end());
        }
        std::size_t first = 0;
        for (std::size_t k = 1; k < named.size(); ++k) {
            if (named[k].key != named[first].key)
                first = k;
            else
                addForEntry(Kind::sharedKey, named[k].index, named[first].index);
        }
    }

    void dumpNames()
    {
        const std::vector<Entry>& entries = index_.entries;
        std::vector<DumpName> dumped;
        dumped.reserve(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            // The braces zero the whole struct. sameName compares all 16 bytes of ids, so any that
            // the text does not fill must hold a fixed value.
            DumpName d{};
            const std::string ids = idText(Layout::v3, e);
            // Copies without a terminator, so the text may take up all 16 bytes but must not be
            // longer.
            std::memcpy(d.ids, ids.data(), ids.size());
            d.tag = static_cast<std::uint32_t>(tagNumber(e.tag));
            d.comp = e.comp;
            d.index = static_cast<std::uint32_t>(i);
            dumped.push_back(d);
        }
        std::sort(dumped.begin(), dumped.end());
        std::size_t first = 0;
        for (std::size_t k = 1; k < dumped.size(); ++k) {
            if (!dumped[k].sameName(dumped[first])) {
                first = k;
                continue;
            }
            const Entry& a = entries[dumped[first].index];
            const Entry& b = entries[dumped[k].index];
            if (a.id1 != b.id1 || a.id2 != b.id2 || a.id3 != b.id3)  // the same key: shared-key tells
                addForEntry(Kind::dumpNameClash, dumped[k].index, dumped[first].index);
        }
    }

    // Per entry: where its data lies; also gathers the ranges for data().
    void entryPositions()
    {
        const std::vector<Entry>& entries = index_.entries;
        ranges_.reserve(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            // Added in 64 bits, since position and length together can pass what 32 bits hold.
            const std::uint64_t end = e.position + e.length;
            // Comes before the empty-entry test, so an entry without data is checked for its
            // position as well. Only version 3 can get here, where the stored offset is added to
            // dataStart; a version-1 position is the 32-bit offset itself.
            if (e.position >= fourGiB)
                addForEntry(Kind::positionOver32bit, i);
            // An empty entry occupies no bytes: it cannot overlap, run past the end or cover
            // anything, wherever its offset points.
            if (e.length == 0)
                continue;
            ranges_.push_back(Range{e.position, end, static_cast<std::uint32_t>(i)});
            if (end > fileSize_)
                setRange(addForEntry(Kind::pastEnd, i), e.position, end);
            for (const TableSpan& t : records_) {
                // The common part of two half-open ranges runs from the later begin to the earlier
                // end. Data at 100..160 and a table at 150..300 share 150..160; data that ends at
                // 150 only touches the table, and from < to is false.
                const std::uint64_t from = std::max(e.position, t.begin);
                const std::uint64_t to = std::min(end, t.end);
                if (from < to) {
                    Finding& f = addForEntry(Kind::overlap, i);
                    f.table = t.what;
                    setRange(f, from, to);
                }
            }
        }
        std::sort(ranges_.begin(), ranges_.end());
    }

    // Entries against each other, then the bytes nothing covers.
    void data()
    {
        std::uint64_t reach = 0;    // the furthest end of the ranges so far
        std::uint32_t reacher = 0;  // the entry that reaches it
        std::size_t first = 0;      // the first range of a run of identical ones
        for (std::size_t k = 0; k < ranges_.size(); ++k) {
            const Range& r = ranges_[k];
            // Identical ranges are neighbours after the sort, so each repeat is reported once as
            // shared data and skips the overlap test below. The test k > 0 keeps the first range
            // from being compared with itself.
            if (k > 0 && r.begin == ranges_[first].begin && r.end == ranges_[first].end) {
                setRange(addForEntry(Kind::sharedData, r.index, ranges_[first].index), r.begin, r.end);
                continue;
            }
            first = k;
            // One comparison with the furthest reach finds any overlap with an earlier range. For
            // 100..200, 150..180 and 190..250 the second overlaps at 150..180 and the third at
            // 190..200, both against the first entry, which still holds the reach. Each range is
            // reported against that one entry, even if it meets several.
            if (r.begin < reach)
                setRange(addForEntry(Kind::overlap, r.index, reacher), r.begin, std::min(r.end, reach));
            if (r.end > reach) {
                reach = r.end;
                reacher = r.index;
            }
        }

        // Tables and ranges both sorted by start; walk them together.
        std::sort(covered_.begin(), covered_.end(),
                  [](const TableSpan& a, const TableSpan& b) { return a.begin < b.begin; });
        // In a 300-byte archive with tables at 0..128 and data at 200..260, the walk below reports
        // 128..200 when it reaches the data, and the step after the loop reports 260..300.
        std::uint64_t end = 0;  // everything before is covered
        std::size_t t = 0;
        std::size_t k = 0;
        while (t < covered_.size() || k < ranges_.size()) {
            std::uint64_t begin, stop;
            // Takes whichever list has the earlier begin, or the one that is left when the other
            // has run out.
            if (k == ranges_.size() || (t < covered_.size() && covered_[t].begin <= ranges_[k].begin)) {
                begin = covered_[t].begin;
                stop = covered_[t].end;
                ++t;
            } else {
                begin = ranges_[k].begin;
                stop = ranges_[k].end;
                ++k;
            }
            // Everything still to come begins at least this late. Going on would report a gap that
            // stretches beyond the end of the file; the bytes left inside it are handled after the
            // loop.
            if (begin >= fileSize_)
                break;
            if (begin > end)
                setRange(add(Kind::uncovered, end), end, begin);
            // max keeps the covered end from moving back when a span lies within an earlier one;
            // min stops it at the file's size for data or a declared table that runs past it.
            end = std::max(end, std::min(stop, fileSize_));
        }
        if (end < fileSize_)
            setRange(add(Kind::uncovered, end), end, fileSize_);
    }

    const Catalog& catalog_;
    const Tables& index_;
    const std::uint64_t fileSize_;
    std::vector<Finding> findings_;
    // The spans that entry data must not touch; covered_ holds these and also the slack.
    std::vector<TableSpan> records_;
    std::vector<TableSpan> covered_;
    std::vector<Keyed> nameKeys_;
    std::vector<Range> ranges_;
};

}  // namespace

// The codes go into the JSON output as "kind". The switch has no default, so a compiler that warns
// about unhandled enumerators can point out a new Kind here.
const char* kindCode(Kind kind)
{
    switch (kind) {
    case Kind::broken: return "broken";
    case Kind::unknownLayout: return "unknown-layout";
    case Kind::tableOverlap: return "table-overlap";
    case Kind::declaredSizeMismatch: return "v3-declared-size-mismatch";
    case Kind::nameNotKept: return "name-not-kept";
    case Kind::duplicateName: return "duplicate-name";
    case Kind::orphanName: return "orphan-name";
    case Kind::unnamedEntry: return "unnamed-entry";
    case Kind::sharedKey: return "shared-key";
    case Kind::dumpNameClash: return "dump-name-clash";
    case Kind::positionOver32bit: return "position-over-32bit";
    case Kind::pastEnd: return "past-end";
    case Kind::overlap: return "overlap";
    case Kind::sharedData: return "shared-data";
    case Kind::uncovered: return "uncovered";
    }
    return "unknown";
}

const char* severityName(Severity severity)
{
    switch (severity) {
    case Severity::note: return "note";
    case Severity::warning: return "warning";
    case Severity::broken: return "broken";
    }
    return "unknown";
}

Severity severityOf(Kind kind)
{
    switch (kind) {
    case Kind::broken:
    case Kind::unknownLayout:
        return Severity::broken;
    case Kind::nameNotKept:
    case Kind::unnamedEntry:
    case Kind::sharedData:
    // Bytes an edit left behind (a moved entry's old place, a shrunk
    // entry's tail) harm no reader: every record and entry is found through the tables.
    case Kind::uncovered:
        return Severity::note;
    // Every kind not listed above is a warning, a newly added one too unless it gets a case of its
    // own.
    default:
        return Severity::warning;
    }
}

std::vector<Finding> verify(const Catalog& catalog)
{
    // The Checker lives only for this call, and the findings it returns refer to records by index,
    // not by address.
    return Checker(catalog).run();
}

Finding brokenFinding(const Error& broken)
{
    Finding f;
    f.kind = Kind::broken;
    f.severity = Severity::broken;
    f.offset = broken.offset;
    // Kept as text because it cannot be worked out again from the tables; describe hands it back
    // unchanged.
    f.reason = broken.plainReason();
    return f;
}

std::string describe(const Finding& f, const Catalog& catalog)
{
    // The finding's indices are used on this catalog without a check, so it must be the one the
    // finding came from. The labels are built only when the finding names an entry or a name.
    const Tables& index = catalog.tables;
    const std::string entry = f.entry >= 0 ? entryLabel(index, static_cast<std::size_t>(f.entry)) : "";
    const std::string name = f.name >= 0 ? nameLabel(catalog, static_cast<std::size_t>(f.name)) : "";
    const std::uint64_t begin = f.range.offset;
    const std::uint64_t end = f.range.offset + f.range.size;
    switch (f.kind) {
    case Kind::broken:
        return f.reason;
    case Kind::unknownLayout:
        // An archive shorter than its header is also of unknown layout, but has no version pair to
        // quote.
        if (index.fileSize < 8)
            return "the archive holds " + std::to_string(index.fileSize) + " bytes, less than its 8-byte header";
        return "the header's version pair " + std::to_string(index.header.version1) + ", " +
               std::to_string(index.header.version2) + " names no known layout";
    case Kind::tableOverlap:
        return "the section table's " + std::to_string(index.sectionCount) + " records run to " +
               std::to_string(index.sectionTable.offset + index.sectionTable.size) +
               ", past 128 where the name table starts";
    case Kind::declaredSizeMismatch: {
        // The finding does not store its section; its offset does, being that of the section's own
        // record.
        const std::size_t section = f.offset == sectionRecord(index, 0) ? 0 : 1;
        return "section " + std::to_string(section) + " declares " +
               std::to_string(declaredLength(index, section)) + " bytes for the " +
               (section == 0 ? "name" : "entry") + " table, whose records take " +
               std::to_string(usedLength(index, section));
    }
    case Kind::nameNotKept:
        return name + " is " + std::to_string(catalog.nameLength(static_cast<std::size_t>(f.name))) +
               " bytes long, more than the " + std::to_string(maxKeptName) + " kept; it is listed by position only";
    case Kind::duplicateName:
        return name + " names the same key as " + nameLabel(catalog, static_cast<std::size_t>(f.other));
    case Kind::orphanName:
        return name + " names no entry";
    case Kind::unnamedEntry:
        return entry + " has no name";
    case Kind::sharedKey:
        return entry + " has the same key as " + entryLabel(index, static_cast<std::size_t>(f.other));
    case Kind::dumpNameClash:
        return entry + " and " + entryLabel(index, static_cast<std::size_t>(f.other)) +
               " get the same file name from gorvdump";
    case Kind::positionOver32bit:
        return entry + " starts at " + std::to_string(index.entries[static_cast<std::size_t>(f.entry)].position) +
               ", beyond what a 32-bit position holds";
    case Kind::pastEnd:
        return entry + " holds " + bytes(begin, end) + ", past the end of the archive at " +
               std::to_string(index.fileSize);
    case Kind::overlap: {
        const Entry& e = index.entries[static_cast<std::size_t>(f.entry)];
        std::string with;
        // An overlap is either with a table, which is then set, or with another entry, whose index
        // is in `other`. The message gives both full ranges and then the part they share.
        if (f.table) {
            with = f.table;
        } else {
            const Entry& o = index.entries[static_cast<std::size_t>(f.other)];
            with = entryLabel(index, static_cast<std::size_t>(f.other)) + " (" +
                   bytes(o.position, o.position + o.length) + ")";
        }
        return entry + " holds " + bytes(e.position, e.position + e.length) + ", which overlap " + with + " at " +
               bytes(begin, end);
    }
    case Kind::sharedData:
        return entry + " holds the same " + bytes(begin, end) + " as " +
               entryLabel(index, static_cast<std::size_t>(f.other));
    case Kind::uncovered:
        return f.range.size == 1 ? "the byte at " + std::to_string(begin) + " belongs to no table and no entry"
                                 : std::to_string(f.range.size) + " bytes, " + std::to_string(begin) + ".." +
                                       std::to_string(end) + ", belong to no table and no entry";
    }
    return "";
}

Severity worst(const std::vector<Finding>& findings)
{
    // Starts at the mildest level, so an empty list gives note, just as a list of notes does. The
    // comparison relies on Severity rising from note through warning to broken.
    Severity w = Severity::note;
    for (const Finding& f : findings) {
        if (f.severity > w)
            w = f.severity;
    }
    return w;
}

void appendFindingJson(std::string& out, const std::string* archive, const Finding& f, const Catalog& catalog)
{
    // Appends one JSON object to out. Fields that do not apply are left out instead of written as
    // -1 or null, and "archive" appears only when the caller passes a name.
    JsonLine j(out);
    if (archive)
        j.string("archive", *archive);
    j.string("kind", kindCode(f.kind)).string("severity", severityName(f.severity));
    j.number("offset", f.offset);
    if (f.entry >= 0)
        j.number("entry", static_cast<std::uint64_t>(f.entry));
    if (f.name >= 0)
        j.number("name", static_cast<std::uint64_t>(f.name));
    if (f.other >= 0)
        j.number("other", static_cast<std::uint64_t>(f.other));
    // "end" is the first byte after the range, as in the messages.
    if (f.hasRange)
        j.number("start", f.range.offset).number("end", f.range.offset + f.range.size);
    j.string("message", describe(f, catalog));
    j.end();
}

}  // namespace pak
}  // namespace gorv
