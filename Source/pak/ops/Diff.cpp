#include "pak/ops/Diff.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "pak/format/EntryKey.h"
#include "pak/format/Reader.h"

namespace gorv {
namespace pak {

namespace {

const u32 none = 0xffffffffu;

// The positions of the entries ordered by key with the compressed flag
// (flaggedEntryKey), in table order within a key. A version-1 entry holds
// its id in id1 and zero in id2 and id3, so that it has the key of the
// version-3 entry (id, 0, 0).
std::vector<u32> byKey(const std::vector<Entry>& entries)
{
    std::vector<u32> order(entries.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&entries](u32 x, u32 y) {
        const EntryKey kx = flaggedEntryKey(entries[x]);
        const EntryKey ky = flaggedEntryKey(entries[y]);
        return kx != ky ? kx < ky : x < y;
    });
    return order;
}

// Per entry of A, the entry of B it is matched with, or `none`.
std::vector<u32> matchEntries(const std::vector<Entry>& a, const std::vector<Entry>& b)
{
    const std::vector<u32> sortedA = byKey(a);
    const std::vector<u32> sortedB = byKey(b);
    std::vector<u32> partner(a.size(), none);
    std::size_t i = 0, j = 0;
    while (i < sortedA.size() && j < sortedB.size()) {
        const EntryKey ka = flaggedEntryKey(a[sortedA[i]]);
        const EntryKey kb = flaggedEntryKey(b[sortedB[j]]);
        if (ka < kb) {
            ++i;
        } else if (kb < ka) {
            ++j;
        } else {
            partner[sortedA[i++]] = sortedB[j++];
        }
    }
    return partner;
}

// A window of an archive's bytes, read by position.
class Window {
public:
    static const std::size_t size = 256u << 10;

    explicit Window(std::FILE* f) : f_(f), bytes_(new char[size]) {}

    // The `n` (at most `size`) bytes at `at`, or null when the archive does
    // not give them all. A miss reads a whole window when `at` lies at or a
    // little past the last one (entries stored in order), else only the
    // bytes asked for, so that entries visited out of order do not each
    // cost a window.
    const char* bytes(std::uint64_t at, std::size_t n)
    {
        if (at < start_ || at + n > start_ + held_) {
            const bool onward = at >= start_ && at - start_ < held_ + size;
            start_ = at;
            held_ = readAt(f_, at, bytes_.get(), onward ? size : n);
        }
        return at + n <= start_ + held_ ? bytes_.get() + (at - start_) : nullptr;
    }

private:
    std::FILE* f_;
    std::unique_ptr<char[]> bytes_;
    std::uint64_t start_ = 0;
    std::size_t held_ = 0;
};

// How a comparison of two runs of bytes ended; `unreadable` names the side
// (0 A, 1 B) whose bytes could not be read, and `at` the piece concerned.
struct Comparison {
    bool differ = false;
    int unreadable = -1;
    std::uint64_t at = 0;
};

Comparison compareBytes(Window& a, std::uint64_t atA, Window& b, std::uint64_t atB, std::uint64_t length)
{
    Comparison result;
    for (std::uint64_t done = 0; done < length;) {
        const std::size_t piece = length - done < Window::size ? static_cast<std::size_t>(length - done) : Window::size;
        const char* x = a.bytes(atA + done, piece);
        const char* y = x ? b.bytes(atB + done, piece) : nullptr;
        if (!x || !y) {
            result.unreadable = x ? 1 : 0;
            result.at = (x ? atB : atA) + done;
            return result;
        }
        if (std::memcmp(x, y, piece) != 0) {
            result.differ = true;
            return result;
        }
        done += piece;
    }
    return result;
}

// One comparison of two loaded archives.
class Differ {
public:
    Differ(const LoadedArchive& a, const LoadedArchive& b, bool settleOnFirst, const DiffEvents& events)
        : side_{&a, &b}, windows_{Window(a.file.get()), Window(b.file.get())}, settleOnFirst_(settleOnFirst),
          events_(events)
    {
    }

    // Compares the entries; false when the caller stopped it.
    bool run()
    {
        const std::vector<Entry>& a = side_[0]->entries();
        const std::vector<Entry>& b = side_[1]->entries();
        const std::vector<u32> partner = matchEntries(a, b);
        std::vector<bool> matchedInB(b.size(), false);
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (partner[i] == none) {
                ++counts.onlyA;
                if (!tell(DiffKind::onlyA, i, noEntry))
                    return false;
                continue;
            }
            matchedInB[partner[i]] = true;
            if (!comparePair(static_cast<u32>(i), partner[i]))
                return false;
        }
        for (std::size_t j = 0; j < b.size(); ++j) {
            if (!matchedInB[j]) {
                ++counts.onlyB;
                if (!tell(DiffKind::onlyB, noEntry, j))
                    return false;
            }
        }
        return true;
    }

    DiffCounts counts;

private:
    bool settled() const { return settleOnFirst_ && counts.differences() != 0; }

    bool tell(DiffKind kind, std::size_t i, std::size_t j)
    {
        return !events_.difference || events_.difference(kind, i, j);
    }

    bool comparePair(u32 i, u32 j)
    {
        const Entry& x = side_[0]->entries()[i];
        const Entry& y = side_[1]->entries()[j];
        bool bytesDiffer = x.length != y.length;
        if (!bytesDiffer && x.length != 0) {
            const bool pastEndA = pastEnd(0, i);
            const bool pastEndB = pastEnd(1, j);
            if (!pastEndA && !pastEndB && !settled()) {
                const Comparison c = compareBytes(windows_[0], x.position, windows_[1], y.position, x.length);
                if (c.unreadable >= 0)
                    unreadable(c.unreadable, c.unreadable == 0 ? i : j, "bytes", c.at);
                bytesDiffer = c.differ;
            }
        }
        if (bytesDiffer) {
            ++counts.otherBytes;
            if (!tell(DiffKind::bytes, i, j))
                return false;
        }
        if (!settled() && namesDiffer(i, j)) {
            ++counts.otherName;
            if (!tell(DiffKind::name, i, j))
                return false;
        }
        return true;
    }

    // Whether the entries have other names: a name on one side only, or
    // names of other bytes.
    bool namesDiffer(u32 i, u32 j)
    {
        const u32 nameA = side_[0]->nameOf[i];
        const u32 nameB = side_[1]->nameOf[j];
        if (nameA == noName || nameB == noName)
            return nameA != nameB;
        const NameRecord& x = side_[0]->catalog.names[nameA];
        const NameRecord& y = side_[1]->catalog.names[nameB];
        const std::uint64_t length = side_[0]->catalog.nameLength(nameA);
        if (length != side_[1]->catalog.nameLength(nameB))
            return true;
        if (x.kept())
            return side_[0]->catalog.name(nameA) != side_[1]->catalog.name(nameB);
        // Too long to be kept in memory: compared where they are stored.
        const Comparison c = compareBytes(windows_[0], x.nameOffset, windows_[1], y.nameOffset, length);
        if (c.unreadable >= 0)
            unreadable(c.unreadable, c.unreadable == 0 ? i : j, "name", c.at);
        return c.differ;
    }

    // Tells of an entry of `side` whose bytes lie past the end of its
    // archive, and so cannot be compared.
    bool pastEnd(int side, u32 e)
    {
        const LoadedArchive& archive = *side_[side];
        const Entry& entry = archive.entries()[e];
        const std::uint64_t end = entry.position + entry.length;
        if (end <= archive.tables().fileSize)
            return false;
        DiffTrouble t;
        t.side = side;
        t.entry = e;
        t.pastEnd = true;
        t.at = end;
        trouble(t);
        return true;
    }

    void unreadable(int side, u32 e, const char* what, std::uint64_t at)
    {
        DiffTrouble t;
        t.side = side;
        t.entry = e;
        t.what = what;
        t.at = at;
        trouble(t);
    }

    void trouble(const DiffTrouble& t)
    {
        counts.trouble = true;
        if (events_.trouble)
            events_.trouble(t);
    }

    const LoadedArchive* side_[2];
    Window windows_[2];
    bool settleOnFirst_;
    const DiffEvents& events_;
};

}  // namespace

DiffCounts diffArchives(const LoadedArchive& a, const LoadedArchive& b, bool settleOnFirst, const DiffEvents& events)
{
    Differ differ(a, b, settleOnFirst, events);
    differ.counts.stopped = !differ.run();
    return differ.counts;
}

}  // namespace pak
}  // namespace gorv
