#include "pak/names/NameKeys.h"

#include "pak/format/EntryKey.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace gorv {
namespace pak {

namespace {

// The key by which name records and entries are matched, hashed.
std::uint64_t keyHash(const char tag[4], u32 id1, u16 id2)
{
    return hashOf(nameKey(tag, id1, id2));
}

template <typename NameRecords>
bool sameKey(const NameRecords& names, std::size_t i, const char tag[4], u32 id1, u16 id2)
{
    return nameKey(names[i].tag, names[i].id1, names[i].id2) == nameKey(tag, id1, id2);
}

using KeySlot = NameKeys::Slot;

// How many records or entries ahead of the one placed or looked up the
// slot of a later one is fetched into the cache: each look-up in a table of
// millions would miss it.
const std::size_t fetchAhead = 16;

// Slots for the keys of `count` name records: twice as many, a power of 2.
std::size_t keyCapacity(std::size_t count)
{
    std::size_t capacity = 16;
    while (capacity < 2 * count)
        capacity *= 2;
    return capacity;
}

// Calls visit(k, hash) for k = 0 .. count - 1 in order, with the hash of
// the key (tag and identifier) of recordAt(k); the table's slot for each key
// is fetched into the cache fetchAhead records before the record is visited.
template <typename RecordAt, typename Visit>
void eachKeyFetchedAhead(const std::vector<KeySlot>& table, std::size_t count, const RecordAt& recordAt,
                         const Visit& visit)
{
    const std::size_t mask = table.size() - 1;
    u32 hashes[fetchAhead];  // of records k .. k + fetchAhead - 1, at k % fetchAhead
    const auto fetch = [&](std::size_t k) {
        const auto& r = recordAt(k);
        hashes[k % fetchAhead] = static_cast<u32>(keyHash(r.tag, r.id1, r.id2));
#if defined(__GNUC__)
        __builtin_prefetch(&table[hashes[k % fetchAhead] & mask]);
#else
        (void)mask;
#endif
    };
    for (std::size_t k = 0; k < fetchAhead && k < count; ++k)
        fetch(k);
    for (std::size_t k = 0; k < count; ++k) {
        const u32 hash = hashes[k % fetchAhead];
        if (k + fetchAhead < count)
            fetch(k + fetchAhead);
        visit(k, hash);
    }
}

// Adds the keys of names[from, to) to `table` (keyCapacity slots for all
// records that it will hold), after those of the records in front of them:
// each key's slot keeps the position of its first record. True when one of
// them has the key of a record before it.
template <typename NameRecords>
bool addKeys(std::vector<KeySlot>& table, const NameRecords& names, std::size_t from, std::size_t to)
{
    const std::size_t mask = table.size() - 1;
    bool repeats = false;
    const auto recordAt = [&](std::size_t k) -> const auto& { return names[from + k]; };
    eachKeyFetchedAhead(table, to - from, recordAt, [&](std::size_t k, u32 hash) {
        const std::size_t i = from + k;
        const auto& r = names[i];
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            if (table[at].ref == 0) {
                table[at] = KeySlot{hash, static_cast<u32>(i + 1)};
                break;
            }
            if (table[at].hash == hash && sameKey(names, table[at].ref - 1, r.tag, r.id1, r.id2)) {
                repeats = true;  // a later record with the key of an earlier one
                break;
            }
        }
    });
    return repeats;
}

// The position of the first name record with the key of `e`, whose hash is
// given, or noName.
template <typename NameRecords>
u32 lookUpName(const std::vector<KeySlot>& table, const NameRecords& names, const Entry& e, u32 hash)
{
    const std::size_t mask = table.size() - 1;
    for (std::size_t at = hash & mask; table[at].ref != 0; at = (at + 1) & mask) {
        if (table[at].hash == hash && sameKey(names, table[at].ref - 1, e.tag, e.id1, e.id2))
            return table[at].ref - 1;
    }
    return noName;
}

// For each of entries[from, to), into `out`, the position of the first of
// names[0, nameCount) with its tag and identifier, or noName: `table` holds
// the keys of those records (addKeys), `repeats` whether any key repeats.
//
// Name tables tend to list the names in the order of the entries. So while
// no key repeats (the record with the key is then the only one), the record
// after the one found for the entry before is tried first: it lies beside
// the last, where a look-up in a table of millions of slots misses the
// cache. An entry whose record is not there, after one that was, is looked
// up at once, to find where the records go on; further entries that miss
// are looked up together at the end, their slots fetched ahead.
template <typename NameRecords>
void findNames(const std::vector<KeySlot>& table, const NameRecords& names, std::size_t nameCount, bool repeats,
               const std::vector<Entry>& entries, std::size_t from, std::size_t to, u32* out)
{
    std::vector<u32> left;  // entries looked up at the end
    if (repeats) {
        left.resize(to - from);
        for (std::size_t i = from; i < to; ++i)
            left[i - from] = static_cast<u32>(i);
    } else {
        std::size_t next = nameCount;  // the record tried first
        bool guessed = true;           // the entry before was found where it was tried
        for (std::size_t i = from; i < to; ++i) {
            const Entry& e = entries[i];
            if (next < nameCount && sameKey(names, next, e.tag, e.id1, e.id2)) {
                out[i - from] = static_cast<u32>(next++);
                guessed = true;
            } else if (guessed) {
                const u32 found = lookUpName(table, names, e, static_cast<u32>(keyHash(e.tag, e.id1, e.id2)));
                out[i - from] = found;
                if (found != noName)
                    next = found + std::size_t(1);
                guessed = false;
            } else {
                left.push_back(static_cast<u32>(i));
            }
        }
    }
    const auto recordAt = [&](std::size_t k) -> const Entry& { return entries[left[k]]; };
    eachKeyFetchedAhead(table, left.size(), recordAt, [&](std::size_t k, u32 hash) {
        out[left[k] - from] = lookUpName(table, names, entries[left[k]], hash);
    });
}

template <typename NameRecords>
std::vector<u32> firstNames(const NameRecords& names, const std::vector<Entry>& entries)
{
    std::vector<KeySlot> table(keyCapacity(names.size()));
    const bool repeats = addKeys(table, names, 0, names.size());
    std::vector<u32> of(entries.size());
    findNames(table, names, names.size(), repeats, entries, 0, entries.size(), of.data());
    return of;
}

}  // namespace

std::vector<u32> nameOfEntries(const Catalog& catalog)
{
    return firstNames(catalog.names, catalog.tables.entries);
}

NameKeys::NameKeys(const std::vector<NameRecord>& names)
    : names_(names), table_(keyCapacity(names.size())), added_(names.size()), count_(names.size())
{
    repeats_ = addKeys(table_, names_, 0, names.size());
}

NameKeys::NameKeys(const std::vector<NameRecord>& names, std::size_t count)
    : names_(names), table_(keyCapacity(count)), count_(count)
{
}

void NameKeys::add(std::size_t upTo)
{
    if (upTo > count_ || upTo < added_)
        throw std::logic_error("NameKeys::add: records out of order or past the count");
    if (addKeys(table_, names_, added_, upTo))
        repeats_ = true;
    added_ = upTo;
}

void NameKeys::find(const std::vector<Entry>& entries, std::size_t from, std::size_t to, u32* out) const
{
    findNames(table_, names_, added_, repeats_, entries, from, to, out);
}

}  // namespace pak
}  // namespace gorv
