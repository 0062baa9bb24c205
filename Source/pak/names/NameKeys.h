// Which name record names each entry: the first record with the entry's
// key (tag and identifier), found through a table of the records' keys.
#ifndef GORV_PAK_NAMEKEYS_H
#define GORV_PAK_NAMEKEYS_H

#include <cstddef>
#include <vector>

#include "pak/format/Catalog.h"
#include "pak/format/Tables.h"

namespace gorv {
namespace pak {

// For each entry (in table order) the position in catalog.names of its
// name record, or noName when it has none: the first record with the same
// tag and identifier (version 1: id; version 3: id1 and id2).
const u32 noName = 0xffffffffu;
std::vector<u32> nameOfEntries(const Catalog& catalog);

// The first record of each key (tag and identifier) among a catalog's name
// records, for finding the name of each entry (as nameOfEntries does). It
// refers to the records, which must stay as they are while it is used; it
// may be built while the entries are still being read, and asked from
// several threads at once.
class NameKeys {
public:
    explicit NameKeys(const std::vector<NameRecord>& names);

    // Room for the keys of the first `count` records, added by add() as
    // they are read: the table is then the one the records would give.
    NameKeys(const std::vector<NameRecord>& names, std::size_t count);

    // Adds the keys of the records from the last add() (or the first) up to
    // names[upTo], upTo at most the count given. Only those records are
    // looked at (not the vector's size): later ones may be added to the
    // vector meanwhile, on another thread, as long as it does not move the
    // records (its room holds them all).
    void add(std::size_t upTo);

    // For each of entries[from, to), into out[0 .. to - from), the position
    // of its name record, or noName.
    void find(const std::vector<Entry>& entries, std::size_t from, std::size_t to, u32* out) const;

    struct Slot {
        u32 hash = 0;
        u32 ref = 0;  // 0: empty; else the record's position + 1
    };

private:
    const std::vector<NameRecord>& names_;
    std::vector<Slot> table_;
    std::size_t added_ = 0;  // the records whose keys are in the table
    std::size_t count_ = 0;  // the records that add() may add up to
    bool repeats_ = false;   // a record added has the key of one before it
};

}  // namespace pak
}  // namespace gorv

#endif
