#include "pak/names/Paths.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "pak/base/WorkAhead.h"

namespace gorv {
namespace pak {

const char manifestFileName[] = "gorvpak.json";
const char gapsFileName[] = "gorvpak.gaps";

namespace {

// A directory of a path (the bytes before one of its '/') as OccupiedPaths
// looks it up.
struct Prefix {
    std::uint64_t hash;
    u32 length;
    bool known;  // OccupiedPaths::isFree found the directory taken
};

std::uint64_t finishHash(std::uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

std::uint64_t hashStep(std::uint64_t h, std::uint64_t word)
{
    h ^= word * 0x87c37b91114253d5ull;
    h = (h << 29) | (h >> 35);
    return h * 0x4cf5ad432745937full;
}

// The hash of `path` as the rules compare it, with the hash of each of its
// directories appended to `prefixes`: eight bytes at a time, in one pass
// however deep the path (a directory's hash is the running state where it
// ends). `folded` is room for the path in one letter case (Windows).
std::uint64_t hashPath(std::string_view path, NameRules rules, std::string& folded, std::vector<Prefix>& prefixes)
{
    const char* bytes = path.data();
    if (rules == NameRules::windows) {
        folded.assign(path.data(), path.size());
        for (char& c : folded)
            c = static_cast<char>(foldCase(static_cast<unsigned char>(c)));
        bytes = folded.data();
    }
    std::uint64_t h = 0x9e3779b97f4a7c15ull;
    std::size_t done = 0;  // bytes taken into h, whole words
    const auto hashTo = [&](std::size_t end) {
        for (; done + 8 <= end; done += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes + done, 8);
            h = hashStep(h, word);
        }
        std::uint64_t t = h;
        if (end > done) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes + done, end - done);
            t = hashStep(t, word);
        }
        return finishHash(t ^ end);
    };
    for (const void* at = std::memchr(bytes, '/', path.size()); at;) {
        const std::size_t slash = static_cast<std::size_t>(static_cast<const char*>(at) - bytes);
        prefixes.push_back(Prefix{hashTo(slash), static_cast<u32>(slash), false});
        at = std::memchr(bytes + slash + 1, '/', path.size() - slash - 1);
    }
    return hashTo(path.size());
}

// The paths taken so far, as files and as directories, compared as the
// rules compare file names (under the Windows rules without regard to
// case). Each is found through an open-addressing table of its hash and a
// reference into the PathList of the paths already assigned, so that a
// million paths cost 16 bytes each here, and no copy of their bytes.
class OccupiedPaths {
public:
    // `mayBeFile(hash)` is false for the hash (hashPath) of every path
    // that no entry will ask for: a directory below the top with such a
    // hash can never be an entry's file, and is not kept (the id forms
    // are all at the top, and every top directory is kept).
    OccupiedPaths(NameRules rules, const PathList& paths, std::size_t expected,
                  std::function<bool(std::uint64_t)> mayBeFile)
        : rules_(rules), paths_(paths), mayBeFile_(std::move(mayBeFile))
    {
        std::size_t capacity = 16;
        while (capacity < 2 * (expected + 1))
            capacity *= 2;
        files_.resize(capacity);
        directories_.assign(16, DirectorySlot());
        // The names of the manifest and its side file are taken from the start.
        if (isFree(manifestFileName))
            insertFile(static_cast<u32>(ownHash_), manifestRef);
        if (isFree(gapsFileName))
            insertFile(static_cast<u32>(ownHash_), gapsRef);
    }

    // Fetches into the cache the part of the table where a path with this
    // hash is looked up, some paths ahead of its isFree.
    void prefetch(std::uint64_t hash) const
    {
#if defined(__GNUC__)
        __builtin_prefetch(&files_[hash & (files_.size() - 1)]);
#else
        (void)hash;
#endif
    }

    // True when `path`, of the hash given and with the directories
    // [first, last) (hashPath), collides with nothing taken: neither it nor
    // any of its directories is a file taken, and it is not a directory taken.
    bool isFree(std::string_view path, std::uint64_t hash, Prefix* first, Prefix* last) const
    {
        if (findFile(path, hash) || findDirectory(path, hash))
            return false;
        for (Prefix* p = first; p != last; ++p) {
            const std::string_view directory = path.substr(0, p->length);
            // A directory taken is no file taken (a path that would make it
            // one is refused): only new directories need looking up.
            p->known = findDirectory(directory, p->hash);
            if (!p->known && findFile(directory, p->hash))
                return false;
        }
        return true;
    }

    // The same for a path not hashed yet.
    bool isFree(std::string_view path)
    {
        ownPrefixes_.clear();
        ownHash_ = hashPath(path, rules_, folded_, ownPrefixes_);
        return isFree(path, ownHash_, ownPrefixes_.data(), ownPrefixes_.data() + ownPrefixes_.size());
    }

    // Records paths[i], which isFree found free with these hashes, as taken.
    void take(std::size_t i, std::uint64_t hash, const Prefix* first, const Prefix* last)
    {
        const u32 ref = static_cast<u32>(i + 1);
        insertFile(static_cast<u32>(hash), ref);
        for (const Prefix* p = first; p != last; ++p) {
            if (!p->known && (p == first || mayBeFile_(p->hash)))
                insertDirectory(static_cast<u32>(p->hash), ref, p->length);
        }
    }

    // The same for the path that the isFree without hashes last found free.
    void take(std::size_t i) { take(i, ownHash_, ownPrefixes_.data(), ownPrefixes_.data() + ownPrefixes_.size()); }

private:
    struct Slot {
        u32 hash = 0;
        u32 ref = 0;  // 0: empty; manifestRef; else the path's position + 1
    };
    struct DirectorySlot {
        u32 hash = 0;
        u32 ref = 0;  // 0: empty; else the position + 1 of the path that made it
        u32 length = 0;
    };
    static const u32 manifestRef = 0xffffffffu;
    static const u32 gapsRef = 0xfffffffeu;

    bool same(std::string_view a, std::string_view b) const
    {
        if (a.size() != b.size())
            return false;
        if (rules_ == NameRules::posix)
            return std::memcmp(a.data(), b.data(), a.size()) == 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (foldCase(static_cast<unsigned char>(a[i])) != foldCase(static_cast<unsigned char>(b[i])))
                return false;
        }
        return true;
    }

    std::string_view fileOf(u32 ref) const
    {
        if (ref == manifestRef)
            return manifestFileName;
        return ref == gapsRef ? std::string_view(gapsFileName) : paths_[ref - 1];
    }

    // The table keeps the lower 32 bits of each hash.
    bool findFile(std::string_view key, std::uint64_t fullHash) const
    {
        const u32 hash = static_cast<u32>(fullHash);
        const std::size_t mask = files_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const Slot& s = files_[at];
            if (s.ref == 0)
                return false;
            if (s.hash == hash && same(fileOf(s.ref), key))
                return true;
        }
    }

    bool findDirectory(std::string_view key, std::uint64_t fullHash) const
    {
        const u32 hash = static_cast<u32>(fullHash);
        const std::size_t mask = directories_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const DirectorySlot& s = directories_[at];
            if (s.ref == 0)
                return false;
            if (s.hash == hash && s.length == key.size() && same(paths_[s.ref - 1].substr(0, s.length), key))
                return true;
        }
    }

    void insertFile(u32 hash, u32 ref)
    {
        if (2 * (fileCount_ + 1) > files_.size()) {
            std::vector<Slot> old(2 * files_.size());
            old.swap(files_);
            for (const Slot& s : old) {
                if (s.ref != 0)
                    placeFile(s);
            }
        }
        placeFile(Slot{hash, ref});
        ++fileCount_;
    }

    void placeFile(const Slot& slot)
    {
        const std::size_t mask = files_.size() - 1;
        std::size_t at = slot.hash & mask;
        while (files_[at].ref != 0)
            at = (at + 1) & mask;
        files_[at] = slot;
    }

    void insertDirectory(u32 hash, u32 ref, u32 length)
    {
        if (2 * (directoryCount_ + 1) > directories_.size()) {
            std::vector<DirectorySlot> old(2 * directories_.size());
            old.swap(directories_);
            for (const DirectorySlot& s : old) {
                if (s.ref != 0)
                    placeDirectory(s);
            }
        }
        placeDirectory(DirectorySlot{hash, ref, length});
        ++directoryCount_;
    }

    void placeDirectory(const DirectorySlot& slot)
    {
        const std::size_t mask = directories_.size() - 1;
        std::size_t at = slot.hash & mask;
        while (directories_[at].ref != 0)
            at = (at + 1) & mask;
        directories_[at] = slot;
    }

    NameRules rules_;
    const PathList& paths_;
    std::function<bool(std::uint64_t)> mayBeFile_;
    std::vector<Slot> files_;
    std::size_t fileCount_ = 0;
    std::vector<DirectorySlot> directories_;
    std::size_t directoryCount_ = 0;
    std::uint64_t ownHash_ = 0;        // of the path the isFree without hashes last looked at
    std::vector<Prefix> ownPrefixes_;  // its directories
    std::string folded_;               // room for a path in one letter case (Windows)
};

// True when the directories of `path`, its bytes in front of the '/' at
// `length` (its last), are those of `before`: entries of one directory tend
// to follow one another, and their directories need no second look.
bool inDirectoriesOf(std::string_view before, std::string_view path, std::size_t length)
{
    return before.size() > length && before[length] == '/' && std::memcmp(before.data(), path.data(), length) == 0;
}

// What a path takes, as BulkCollisionCheck checks it: its hash, with the
// lowest bit set for a file and clear for a directory.
std::uint64_t fileItem(std::uint64_t hash)
{
    return hash | 1;
}

std::uint64_t directoryItem(std::uint64_t hash)
{
    return hash & ~std::uint64_t(1);
}

// Who takes a block: BulkCollisionCheck, which checks the directories of
// the paths at the end, or PathAssigner, which needs each path's
// directories with it.
enum class BlockUse { bulkCheck, oneByOne };

// The directories a block keeps for PathAssigner, at most (256 KiB): 8 per
// path of a full block.
const std::size_t maxBlockPrefixes = 16384;

// The paths that the names of a block of entries ask for (their id forms
// for entries without a usable name), with their hashes: what can be
// worked out for each entry on its own, apart from the paths taken before
// it. Each on cache lines of its own, as one thread fills a block while
// another reads the one beside it.
struct alignas(64) NamedBlock {
    std::size_t from = 0;               // the first entry
    std::string bytes;                  // the paths, one after the other
    std::vector<u32> ends;              // per entry, where its path ends in bytes
    std::vector<std::uint64_t> hashes;  // per entry, the hash of its path
    // BlockUse::oneByOne: the directories of the paths (hashPath), and per
    // entry where its directories end in them. A deep path has a directory
    // for every two bytes, of 16 bytes each: kept only where needed, and
    // only up to maxBlockPrefixes; entries past that have none kept, and
    // are marked in `later` to have them made when they are assigned.
    std::vector<u32> prefixEnds;
    std::vector<Prefix> prefixes;
    std::vector<bool> later;
    // BlockUse::bulkCheck: each path as a file (fileItem), and the entries
    // whose directories are not those of the path before them.
    std::vector<std::uint64_t> items;
    std::vector<u32> fresh;
    std::string path;    // room for one path
    std::string folded;  // room for one path in one letter case (Windows)
};

// Fills `block` for the entries [from, to) as `use` needs it: first
// `prepare(from, to)`, then for each entry i `nameOf(i, name)`, which gives
// its kept name, or false when it has none.
template <typename Prepare, typename NameOf>
void makeNamedBlock(const Tables& index, const Prepare& prepare, const NameOf& nameOf, NameRules rules, BlockUse use,
                    std::size_t from, std::size_t to, NamedBlock& block)
{
    prepare(from, to);
    block.from = from;
    block.bytes.clear();
    block.ends.clear();
    block.hashes.clear();
    block.prefixEnds.clear();
    block.prefixes.clear();
    block.later.clear();
    block.items.clear();
    block.fresh.clear();
    std::string_view name;
    std::size_t before = 0;  // where the path of the entry before starts in bytes
    for (std::size_t i = from; i < to; ++i) {
        std::string& p = block.path;
        p.clear();
        if (nameOf(i, name))
            namedPath(name, index.entries[i].tag, rules, p);
        if (p.empty())
            p = idPath(index.layout, index.entries[i], rules, 1);
        const std::size_t start = block.bytes.size();
        const std::size_t firstPrefix = block.prefixes.size();
        block.bytes += p;
        const std::uint64_t hash = hashPath(p, rules, block.folded, block.prefixes);
        block.ends.push_back(static_cast<u32>(block.bytes.size()));
        block.hashes.push_back(hash);
        if (use == BlockUse::oneByOne) {
            const bool later = block.prefixes.size() > maxBlockPrefixes;
            if (later)
                block.prefixes.resize(firstPrefix);
            block.prefixEnds.push_back(static_cast<u32>(block.prefixes.size()));
            block.later.push_back(later);
        } else {
            block.items.push_back(fileItem(hash));
            if (block.prefixes.size() > firstPrefix) {
                const std::string_view last(block.bytes.data() + before, start - before);
                if (!inDirectoriesOf(last, p, block.prefixes.back().length))
                    block.fresh.push_back(static_cast<u32>(i));
            }
            block.prefixes.clear();
        }
        before = start;
    }
}

// Gives each entry its path, in table order: the one its name asks for
// when it is free, else its id form, with a counter if need be.
class PathAssigner {
public:
    // `mayBeFile` as OccupiedPaths takes it.
    PathAssigner(const Tables& index, NameRules rules, std::function<bool(std::uint64_t)> mayBeFile)
        : index_(index), rules_(rules), occupied_(rules, paths_, index.entries.size(), std::move(mayBeFile))
    {
        paths_.reserve(index.entries.size());
    }

    // Assigns the paths of the entries of `block`.
    void assign(NamedBlock& block)
    {
        // The places of the table where the paths will be looked up are
        // fetched a few entries ahead: each look-up in a table of millions
        // would miss the cache.
        const std::size_t ahead = 16;
        const std::size_t n = block.ends.size();
        for (std::size_t k = 0; k < ahead && k < n; ++k)
            occupied_.prefetch(block.hashes[k]);
        std::size_t start = 0;
        for (std::size_t k = 0; k < n; ++k) {
            if (k + ahead < n)
                occupied_.prefetch(block.hashes[k + ahead]);
            const std::string_view path(block.bytes.data() + start, block.ends[k] - start);
            start = block.ends[k];
            Prefix* first = block.prefixes.data() + (k == 0 ? 0 : block.prefixEnds[k - 1]);
            Prefix* last = block.prefixes.data() + block.prefixEnds[k];
            if (block.later[k]) {
                prefixes_.clear();
                hashPath(path, rules_, folded_, prefixes_);
                first = prefixes_.data();
                last = first + prefixes_.size();
            }
            const std::size_t i = block.from + k;
            bool free;
            // In the directories of the path taken last, they are all taken.
            if (first != last && inDirectoriesOf(lastTaken_, path, last[-1].length)) {
                for (Prefix* p = first; p != last; ++p)
                    p->known = true;
                free = occupied_.isFree(path, block.hashes[k], last, last);
            } else {
                free = occupied_.isFree(path, block.hashes[k], first, last);
            }
            if (free) {
                paths_.push_back(path);
                occupied_.take(i, block.hashes[k], first, last);
            } else {
                assignIdForm(i);
            }
            lastTaken_ = paths_[paths_.size() - 1];
        }
    }

    PathList take() { return std::move(paths_); }

private:
    // The path asked for is taken: the id form, with a counter if need be.
    void assignIdForm(std::size_t i)
    {
        const Entry& e = index_.entries[i];
        std::string path = idPath(index_.layout, e, rules_, 1);
        if (!occupied_.isFree(path)) {
            const std::string first = path;
            const auto found = nextCounter_.find(first);
            unsigned counter = found == nextCounter_.end() ? 1 : found->second;
            for (path = idPath(index_.layout, e, rules_, counter); !occupied_.isFree(path);
                 path = idPath(index_.layout, e, rules_, counter))
                ++counter;
            nextCounter_[first] = counter;
        }
        paths_.push_back(path);
        occupied_.take(i);
    }

    const Tables& index_;
    NameRules rules_;
    PathList paths_;
    OccupiedPaths occupied_;
    std::string_view lastTaken_;  // the path last taken, in paths_ (whose bytes do not move)
    std::vector<Prefix> prefixes_;  // the directories of a path whose block did not keep them
    std::string folded_;            // room for a path in one letter case (Windows)
    // The next counter to try for an id form that was taken before (absent:
    // 1), so that many entries with the same id form cost no search from
    // the start each time.
    std::unordered_map<std::string, unsigned> nextCounter_;
};

// Entries a block holds.
const std::size_t blockLength = 2048;

// From this many entries on, two threads share the work: blocks are made
// by whichever thread is free, up to eight blocks ahead of the one taken,
// and taken by this one in table order. Making a block (the names looked
// up, their paths made and hashed) is the larger part.
const std::size_t twoThreadsFrom = 8 * blockLength;

// Whether work on `count` entries is shared by two threads.
bool onTwoThreads(std::size_t count)
{
    return count >= twoThreadsFrom && twoThreadsAtHand();
}

// The paths the entries ask for (blocks made by makeNamedBlock, added in
// table order), on the guess that none collides with another: that no two
// are the same file, and that none is a directory of another or the
// manifest. Names rarely collide, and checking that over all paths at the
// end costs a fraction of looking each one up among the paths taken
// before it (PathAssigner), in tables of millions of slots where each
// look-up misses the cache. Each path and directory goes by its hash of 63
// bits into one of 256 parts, which are then checked one at a time in a
// table that the cache holds. Two paths with the same hash count as
// colliding; when anything collides, the paths are assigned one by one.
//
// The blocks keep no directories (a deep path has one for every two of
// its bytes): only the entries whose directories are not those of the path
// before them (entries of one directory tend to follow one another), whose
// directories are hashed again from the paths at the end. Up to one per
// path go into the parts; when there are more, the tables of all parts are
// kept and the rest are looked up there, a batch at a time. So the memory
// taken stays the paths' bytes and some bytes per entry, however deep the
// paths.
class BulkCollisionCheck {
public:
    BulkCollisionCheck(std::size_t count, NameRules rules) : rules_(rules)
    {
        paths_.reserve(count);
        for (auto& part : parts_)
            part.reserve(count / partCount + count / (4 * partCount) + 16);
        std::string folded;
        std::vector<Prefix> none;
        for (const char* own : {manifestFileName, gapsFileName})
            place(fileItem(hashPath(own, rules, folded, none)));
    }

    void add(const NamedBlock& block)
    {
        std::size_t start = 0;
        for (const u32 end : block.ends) {
            paths_.push_back(std::string_view(block.bytes.data() + start, end - start));
            start = end;
        }
        for (const std::uint64_t item : block.items)
            place(item);
        fresh_.insert(fresh_.end(), block.fresh.begin(), block.fresh.end());
    }

    // True when no path added collides with another: each is the path its
    // entry gets. Large archives have half the parts checked on a second
    // thread. Called once, after the last add().
    bool noneCollide()
    {
        const std::size_t placed = placeDirectories();
        const bool keep = placed < fresh_.size();
        bool apart;
        if (onTwoThreads(paths_.size())) {
            // The lower half of the parts and the upper, one on each thread.
            bool halfApart[2] = {false, false};
            WorkAhead halves(2, 2, WorkAhead::Share::bothThreads, [&](std::size_t half) {
                halfApart[half] = checkParts(half * partCount / 2, (half + 1) * partCount / 2, keep);
            });
            halves.await(0);
            halves.await(1);
            apart = halfApart[0] && halfApart[1];
        } else {
            apart = checkParts(0, partCount, keep);
        }
        tablesKept_ = keep;
        return apart && (!keep || directoriesApart(placed));
    }

    PathList take() { return std::move(paths_); }

    // After noneCollide() found a collision: lets go of the paths (they are
    // assigned one by one instead) and keeps the tables for mayBeFile.
    void keepOnlyFiles()
    {
        paths_ = PathList();
        fresh_ = std::vector<u32>();
        if (!tablesKept_)
            checkParts(0, partCount, true);
        tablesKept_ = true;
    }

    // Whether some path added has this hash (hashPath): a directory whose
    // hash none has can never be the file of a path. After keepOnlyFiles().
    bool mayBeFile(std::uint64_t hash) const
    {
        const std::uint64_t item = fileItem(hash);
        const std::size_t k = static_cast<std::size_t>(item >> (64 - partBits));
        const std::vector<std::uint64_t>& table = tables_[k];
        const std::uint64_t empty = emptyOf(k);
        const std::size_t mask = table.size() - 1;
        for (std::size_t at = (item >> 1) & mask; table[at] != empty; at = (at + 1) & mask) {
            if (table[at] == item)
                return true;
        }
        return false;
    }

private:
    static const unsigned partBits = 8;
    static const std::size_t partCount = std::size_t(1) << partBits;
    // The directories hashed again before they are looked up, at most.
    static const std::size_t batchLength = std::size_t(1) << 18;

    void place(std::uint64_t item) { parts_[item >> (64 - partBits)].push_back(item); }

    // What an empty slot of part k's table holds: what no item of the part
    // can be, its top bits being those of another part.
    static std::uint64_t emptyOf(std::size_t k) { return static_cast<std::uint64_t>(k ^ 1) << (64 - partBits); }

    // Places the directories of the fresh_ entries into the parts while
    // they come to at most one per path; returns how many of fresh_ are.
    std::size_t placeDirectories()
    {
        const std::size_t budget = paths_.size() + 16;
        std::size_t count = 0;
        std::vector<Prefix> prefixes;
        std::string folded;
        std::size_t k = 0;
        for (; k < fresh_.size(); ++k) {
            prefixes.clear();
            hashPath(paths_[fresh_[k]], rules_, folded, prefixes);
            count += prefixes.size();
            if (count > budget)
                break;
            for (const Prefix& p : prefixes)
                place(directoryItem(p.hash));
        }
        return k;
    }

    // Whether the items of parts_[from, to) hold no file where another
    // item of the same hash lies. With `keep` each part is made a table
    // of tables_ (where a file's item wins over a directory's) and let go
    // of, and all are made, whatever collides; else the parts stay.
    bool checkParts(std::size_t from, std::size_t to, bool keep)
    {
        bool apart = true;
        std::vector<std::uint64_t> scratch;
        for (std::size_t k = from; k < to; ++k) {
            const std::vector<std::uint64_t>& part = parts_[k];
            std::size_t capacity = 16;
            while (capacity < 2 * part.size())
                capacity *= 2;
            const std::uint64_t empty = emptyOf(k);
            std::vector<std::uint64_t>& slots = keep ? tables_[k] : scratch;
            slots.assign(capacity, empty);
            const std::size_t mask = capacity - 1;
            for (const std::uint64_t item : part) {
                for (std::size_t at = (item >> 1) & mask;; at = (at + 1) & mask) {
                    if (slots[at] == empty) {
                        slots[at] = item;
                        break;
                    }
                    if (((slots[at] ^ item) >> 1) == 0) {
                        if (((slots[at] | item) & 1) != 0)
                            apart = false;  // a file where the same path lies
                        slots[at] |= item;
                        break;
                    }
                }
            }
            if (keep)
                std::vector<std::uint64_t>().swap(parts_[k]);
            else if (!apart)
                return false;
        }
        return apart;
    }

    // Whether no directory of the paths of fresh_[from, ...) is a file
    // (tables_ kept). Their hashes go into their parts a batch at a time,
    // and each part's are looked up in its table together.
    bool directoriesApart(std::size_t from) const
    {
        std::vector<std::uint64_t> batch[partCount];
        std::size_t held = 0;
        const auto lookUp = [&] {
            bool apart = true;
            for (std::size_t k = 0; k < partCount; ++k) {
                for (const std::uint64_t directory : batch[k])
                    apart = apart && !mayBeFile(directory);
                batch[k].clear();
            }
            held = 0;
            return apart;
        };
        std::vector<Prefix> prefixes;
        std::string folded;
        for (std::size_t k = from; k < fresh_.size(); ++k) {
            prefixes.clear();
            hashPath(paths_[fresh_[k]], rules_, folded, prefixes);
            for (const Prefix& p : prefixes)
                batch[p.hash >> (64 - partBits)].push_back(p.hash);
            held += prefixes.size();
            if (held >= batchLength && !lookUp())
                return false;
        }
        return lookUp();
    }

    NameRules rules_;
    PathList paths_;
    std::vector<u32> fresh_;  // the entries whose directories are checked at the end
    std::vector<std::uint64_t> parts_[partCount];
    std::vector<std::uint64_t> tables_[partCount];  // the parts made tables, when kept
    bool tablesKept_ = false;
};


// Makes the blocks of all entries and calls take(block) for each in table
// order; on two threads for large archives.
template <typename Prepare, typename NameOf, typename Take>
void makeBlocks(const Tables& index, const Prepare& prepare, const NameOf& nameOf, NameRules rules, BlockUse use,
                const Take& take)
{
    const ItemSteps blocks{index.entries.size(), blockLength};
    if (!onTwoThreads(blocks.items)) {
        NamedBlock block;
        for (std::size_t b = 0; b < blocks.count(); ++b) {
            makeNamedBlock(index, prepare, nameOf, rules, use, blocks.begin(b), blocks.end(b), block);
            take(block);
        }
        return;
    }
    // Block b is made into made[b % blocksAhead] by whichever thread is free.
    const std::size_t blocksAhead = 8;
    NamedBlock made[blocksAhead];
    WorkAhead work(blocks.count(), blocksAhead, WorkAhead::Share::bothThreads, [&](std::size_t b) {
        makeNamedBlock(index, prepare, nameOf, rules, use, blocks.begin(b), blocks.end(b), made[b % blocksAhead]);
    });
    for (std::size_t b = 0; b < blocks.count(); ++b) {
        work.await(b);
        take(made[b % blocksAhead]);
        work.release(b);
    }
}

// The path of every entry (see assignPaths in Paths.h); `prepare` and
// `nameOf` as makeNamedBlock takes them, called from two threads for large
// archives. The paths asked for are taken as they are unless some collide;
// then they are made again and assigned one by one.
//
// So one collision rule has two algorithms: the bulk check of the common
// case, where no path collides, and the exact assignment in table order,
// only when something does (the check's work is then lost). The assignment
// alone gives the same paths, but looks each one up among those taken
// before it, in tables too large for the cache, and so takes longer on
// every large archive whose names do not collide; the check alone cannot
// choose the id forms and their counters.
template <typename Prepare, typename NameOf>
PathList assignPathList(const Tables& index, const Prepare& prepare, const NameOf& nameOf, NameRules rules)
{
    BulkCollisionCheck check(index.entries.size(), rules);
    makeBlocks(index, prepare, nameOf, rules, BlockUse::bulkCheck,
               [&check](const NamedBlock& block) { check.add(block); });
    if (check.noneCollide())
        return check.take();
    check.keepOnlyFiles();
    PathAssigner assigner(index, rules, [&check](std::uint64_t hash) { return check.mayBeFile(hash); });
    makeBlocks(index, prepare, nameOf, rules, BlockUse::oneByOne,
               [&assigner](NamedBlock& block) { assigner.assign(block); });
    return assigner.take();
}

}  // namespace

void PathList::reserve(std::size_t n)
{
    refs_.reserve(n);
}

std::vector<std::string> PathList::strings() const
{
    std::vector<std::string> out;
    out.reserve(size());
    for (std::size_t i = 0; i < size(); ++i)
        out.emplace_back((*this)[i]);
    return out;
}

PathList assignPaths(const Catalog& catalog, const NameKeys& keys, Naming naming, NameRules rules,
                     std::vector<u32>& nameOf)
{
    const std::vector<Entry>& entries = catalog.tables.entries;
    nameOf.assign(entries.size(), 0);
    // Each block's names are looked up by the thread that makes it.
    const auto lookUp = [&](std::size_t from, std::size_t to) { keys.find(entries, from, to, nameOf.data() + from); };
    const auto named = [&catalog, &nameOf, naming](std::size_t i, std::string_view& name) {
        if (naming == Naming::ids || nameOf[i] == noName || !catalog.names[nameOf[i]].kept())
            return false;
        name = catalog.name(nameOf[i]);
        return true;
    };
    return assignPathList(catalog.tables, lookUp, named, rules);
}

std::string defaultOutputDirectory(const std::string& archivePath, NameRules rules)
{
    const char* separators = rules == NameRules::windows ? "\\/:" : "/";
    const std::string::size_type lastSeparator = archivePath.find_last_of(separators);
    const std::string::size_type nameStart = lastSeparator == std::string::npos ? 0 : lastSeparator + 1;
    const std::string::size_type dot = archivePath.rfind('.');
    if (dot == std::string::npos || dot <= nameStart)
        return archivePath + "_files";
    std::string dir = archivePath;
    dir.erase(dot, 4);
    // "..." would leave "..", the directory above.
    const std::string rest = dir.substr(nameStart);
    if (rest == "." || rest == "..")
        return archivePath + "_files";
    return dir;
}

}  // namespace pak
}  // namespace gorv
