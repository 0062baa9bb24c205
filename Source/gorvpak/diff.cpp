// gorvpak diff: the entries two archives do not have alike, a line each.
//
// Entries are matched by key (tag, identifier, compressed flag), the k-th
// entry of a key in A with the k-th of that key in B. The keys are sorted,
// not compared pairwise, so that archives of millions of entries match in
// n log n. The bytes of matched entries are compared through one window of
// each archive, read by position: memory stays the same whatever the
// entries' sizes, and entries stored one after the other cost a read per
// window instead of one each.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "Archive.h"
#include "Commands.h"
#include "Console.h"
#include "pak/format/EntryKey.h"
#include "pak/format/Reader.h"
#include "pak/text/Text.h"

namespace gorv {
namespace gorvpak {

namespace {

const u32 none = 0xffffffffu;

const int same = 0;
const int different = 1;
const int trouble = 2;

// The positions of the entries ordered by key with the compressed flag
// (pak::flaggedEntryKey), in table order within a key. A version-1 entry
// holds its id in id1 and zero in id2 and id3, so that it has the key of
// the version-3 entry (id, 0, 0).
std::vector<u32> byKey(const std::vector<pak::Entry>& entries)
{
    std::vector<u32> order(entries.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&entries](u32 x, u32 y) {
        const pak::EntryKey kx = pak::flaggedEntryKey(entries[x]);
        const pak::EntryKey ky = pak::flaggedEntryKey(entries[y]);
        return kx != ky ? kx < ky : x < y;
    });
    return order;
}

// Per entry of A, the entry of B it is matched with, or `none`.
std::vector<u32> matchEntries(const std::vector<pak::Entry>& a, const std::vector<pak::Entry>& b)
{
    const std::vector<u32> sortedA = byKey(a);
    const std::vector<u32> sortedB = byKey(b);
    std::vector<u32> partner(a.size(), none);
    std::size_t i = 0, j = 0;
    while (i < sortedA.size() && j < sortedB.size()) {
        const pak::EntryKey ka = pak::flaggedEntryKey(a[sortedA[i]]);
        const pak::EntryKey kb = pak::flaggedEntryKey(b[sortedB[j]]);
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
            held_ = pak::readAt(f_, at, bytes_.get(), onward ? size : n);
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

// One comparison of two loaded archives: the lines, the counts and the
// status.
class Differ {
public:
    Differ(const DiffOptions& options, const Archive& a, const Archive& b)
        : options_(options), side_{&a, &b}, windows_{Window(a.file.get()), Window(b.file.get())}
    {
    }

    // Compares the entries and writes the lines; false when standard output
    // failed (reported).
    bool run()
    {
        const std::vector<pak::Entry>& a = side_[0]->entries();
        const std::vector<pak::Entry>& b = side_[1]->entries();
        const std::vector<u32> partner = matchEntries(a, b);
        std::vector<bool> matchedInB(b.size(), false);
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (partner[i] == none) {
                ++onlyA_;
                if (!line("only-a", 0, i, none, i))
                    return false;
                continue;
            }
            matchedInB[partner[i]] = true;
            if (!comparePair(static_cast<u32>(i), partner[i]))
                return false;
        }
        for (std::size_t j = 0; j < b.size(); ++j) {
            if (!matchedInB[j]) {
                ++onlyB_;
                if (!line("only-b", 1, none, j, j))
                    return false;
            }
        }
        return true;
    }

    int status() const { return trouble_ ? trouble : differences() != 0 ? different : same; }

    // "A and B differ: 1 entry only in A, 2 entries with other bytes"
    std::string summary() const
    {
        std::string text = pak::escapedForMessage(options_.a) + " and " + pak::escapedForMessage(options_.b) +
                           " differ: ";
        const std::string parts[] = {
            count(onlyA_, " only in " + pak::escapedForMessage(options_.a)),
            count(onlyB_, " only in " + pak::escapedForMessage(options_.b)),
            count(otherBytes_, " with other bytes"),
            count(otherName_, " with another name"),
        };
        bool first = true;
        for (const std::string& part : parts) {
            if (part.empty())
                continue;
            text += (first ? "" : ", ") + part;
            first = false;
        }
        return text;
    }

    std::uint64_t differences() const { return onlyA_ + onlyB_ + otherBytes_ + otherName_; }

private:
    static std::string count(std::uint64_t n, const std::string& what)
    {
        if (n == 0)
            return std::string();
        return std::to_string(n) + (n == 1 ? " entry" : " entries") + what;
    }

    // Once a difference is known, -q needs no more bytes read: the status
    // is 1 unless trouble turns up, and the checks that find trouble
    // without reading (entries past the end) go on.
    bool settled() const { return options_.quiet && differences() != 0; }

    bool comparePair(u32 i, u32 j)
    {
        const pak::Entry& x = side_[0]->entries()[i];
        const pak::Entry& y = side_[1]->entries()[j];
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
            ++otherBytes_;
            if (!line("bytes", 0, i, j, i))
                return false;
        }
        if (!settled() && namesDiffer(i, j)) {
            ++otherName_;
            if (!line("name", 0, i, j, i))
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
        if (nameA == pak::noName || nameB == pak::noName)
            return nameA != nameB;
        const pak::NameRecord& x = side_[0]->catalog.names[nameA];
        const pak::NameRecord& y = side_[1]->catalog.names[nameB];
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

    // Reports an entry of `side` whose bytes lie past the end of its
    // archive, and so cannot be compared.
    bool pastEnd(int side, u32 e)
    {
        const Archive& archive = *side_[side];
        const pak::Entry& entry = archive.entries()[e];
        const std::uint64_t end = entry.position + entry.length;
        if (end <= archive.index().fileSize)
            return false;
        report(archive.path, describe(side, e) + " holds bytes " + std::to_string(entry.position) + ".." +
                                 std::to_string(end) + ", past the end of the archive at " +
                                 std::to_string(archive.index().fileSize) + "; its bytes cannot be compared");
        trouble_ = true;
        return true;
    }

    void unreadable(int side, u32 e, const char* what, std::uint64_t at)
    {
        report(side_[side]->path, describe(side, e) + ": cannot read its " + what + " at " + std::to_string(at) +
                                      "; they cannot be compared");
        trouble_ = true;
    }

    // "path (id form)" of an entry, for a message.
    std::string describe(int side, u32 e) const
    {
        const Archive& archive = *side_[side];
        return pak::escapedForMessage(std::string(archive.paths[e])) + " (" +
               pak::escapedForMessage(pak::idForm(archive.index().layout, archive.entries()[e])) + ")";
    }

    // KIND, the id form of entry `idOf` of `idSide`, the path in A and the
    // path in B ("-" where there is no entry); false when standard output
    // failed.
    bool line(const char* kind, int idSide, std::size_t i, std::size_t j, std::size_t idOf)
    {
        if (options_.quiet)
            return true;
        text_ = kind;
        text_ += '\t';
        const Archive& idArchive = *side_[idSide];
        appendShown(pak::idForm(idArchive.index().layout, idArchive.entries()[idOf]));
        text_ += '\t';
        if (i == none)
            text_ += '-';
        else
            appendShown(side_[0]->paths[i]);
        text_ += '\t';
        if (j == none)
            text_ += '-';
        else
            appendShown(side_[1]->paths[j]);
        text_ += '\n';
        errno = 0;
        if (std::fwrite(text_.data(), 1, text_.size(), stdout) != text_.size()) {
            reportStandardOutputFailure(errno);
            return false;
        }
        return true;
    }

    // Tags and paths as stored, or with control bytes as '?' on a terminal.
    void appendShown(std::string_view bytes)
    {
        if (standardOutputIsTerminal())
            text_ += pak::terminalSafe(bytes.data(), bytes.size());
        else
            text_.append(bytes.data(), bytes.size());
    }

    const DiffOptions& options_;
    const Archive* side_[2];
    Window windows_[2];
    std::string text_;
    std::uint64_t onlyA_ = 0;
    std::uint64_t onlyB_ = 0;
    std::uint64_t otherBytes_ = 0;
    std::uint64_t otherName_ = 0;
    bool trouble_ = false;
};

}  // namespace

int runDiff(const DiffOptions& options)
{
    // Both are loaded whatever becomes of the first, so that a problem
    // with each is reported in one run.
    Archive a, b;
    const bool loadedA = loadArchive(options.a, pak::Naming::names, a) == 0;
    const bool loadedB = loadArchive(options.b, pak::Naming::names, b) == 0;
    if (!loadedA || !loadedB)
        return trouble;
    bufferStandardOutput();
    Differ differ(options, a, b);
    if (!differ.run())
        return trouble;
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        reportStandardOutputFailure(errno);
        return trouble;
    }
    if (!options.quiet && differ.differences() != 0)
        reportPlain(differ.summary());
    return differ.status();
}

}  // namespace gorvpak
}  // namespace gorv
