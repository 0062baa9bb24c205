// What an entry is known by: its key (tag and identifier, and where it
// counts the compressed flag), which name records are matched by and two
// archives' entries are paired by, and gorvdump's file name for it.
#ifndef GORV_PAK_ENTRYKEY_H
#define GORV_PAK_ENTRYKEY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "GCCommon.h"
#include "pak/format/Tables.h"

namespace gorv {
namespace pak {

// Tag, id1, id2, id3 and compressed flag in two words, so that keys compare
// and hash as two numbers. The tag's four bytes are read as a big-endian
// number, so that keys order as the bytes of the tag, then the numbers,
// whatever the host's byte order. A field a key leaves out is zero: a
// version-1 entry has no id2 and id3, and its key is that of the version-3
// entry (id, 0, 0).
struct EntryKey {
    std::uint64_t high = 0;  // tag, id1
    std::uint64_t low = 0;   // id2, id3, compressed flag
};

inline bool operator==(const EntryKey& a, const EntryKey& b)
{
    return a.high == b.high && a.low == b.low;
}
inline bool operator!=(const EntryKey& a, const EntryKey& b)
{
    return !(a == b);
}
inline bool operator<(const EntryKey& a, const EntryKey& b)
{
    return a.high < b.high || (a.high == b.high && a.low < b.low);
}

inline std::uint64_t tagNumber(const char tag[4])
{
    return std::uint64_t(static_cast<unsigned char>(tag[0])) << 24 |
           std::uint64_t(static_cast<unsigned char>(tag[1])) << 16 |
           std::uint64_t(static_cast<unsigned char>(tag[2])) << 8 | static_cast<unsigned char>(tag[3]);
}

// The key a name record is matched by: tag, id1 and (version 3) id2. An
// entry matches the name whose key is nameKey(e.tag, e.id1, e.id2).
inline EntryKey nameKey(const char tag[4], u32 id1, u16 id2)
{
    return EntryKey{tagNumber(tag) << 32 | id1, std::uint64_t(id2) << 48};
}

// What makes two entries of one archive the same one: tag and identifier.
inline EntryKey entryKey(const Entry& e)
{
    return EntryKey{tagNumber(e.tag) << 32 | e.id1, std::uint64_t(e.id2) << 48 | std::uint64_t(e.id3) << 32};
}

// The same with the compressed flag, which pairs the entries of two
// archives: an entry that changed from stored to compressed is another one.
inline EntryKey flaggedEntryKey(const Entry& e)
{
    EntryKey key = entryKey(e);
    key.low |= e.comp;
    return key;
}

// A hash of the key for tables of keys.
inline std::uint64_t hashOf(const EntryKey& key)
{
    std::uint64_t h = key.high * 0x9e3779b97f4a7c15ull;
    h ^= (h >> 29) ^ ((key.low ^ (key.low >> 40)) * 0xbf58476d1ce4e5b9ull);
    h *= 0x94d049bb133111ebull;
    return h ^ (h >> 32);
}

// The identifier as gorvpak shows it everywhere it shows one (list, diff,
// verify, its messages, add's --id, the manifest): the parts in lower-case
// hexadecimal without leading zeros, joined by ':'. A version-1 entry has
// one part ("1f"), a version-3 entry three ("ab:5:c0"); a name record is
// keyed by one part in version 1 and by two in version 3 ("ab:5").
void appendEntryId(std::string& out, Layout layout, const Entry& e);
// The same at `out`, which has room for entryIdRoom bytes; returns its end.
const std::size_t entryIdRoom = 18;
char* writeEntryId(char* out, Layout layout, const Entry& e);
std::string entryId(Layout layout, const Entry& e);
void appendNameId(std::string& out, Layout layout, u32 id1, u16 id2);

// The parts of an identifier so written, at most `maxParts` of them (1 to
// 3), each a hexadecimal number (either case) that fits its field: id1 in 32
// bits, id2 and id3 in 16. Parts not given are zero. Returns the number of
// parts, or 0 when `text` is no such identifier.
unsigned readId(std::string_view text, unsigned maxParts, u32& id1, u16& id2, u16& id3);

// The identifier as gorvdump writes it in its file names, in lower-case
// hexadecimal without leading zeros: version 1 "1f", version 3 the three
// parts one after the other ("ab" "5" "c0": "ab5c0").
std::string idText(Layout layout, const Entry& e);
void appendIdText(std::string& out, Layout layout, const Entry& e);

// gorvdump's file name of an entry: compressed flag in decimal, '_',
// idText, '.' and the four tag bytes as stored ("0_1f.TEXT").
std::string idForm(Layout layout, const Entry& e);
void appendIdForm(std::string& out, Layout layout, const Entry& e);

// The same with "~counter" after idText when `counter` is above 1
// ("0_1f~2.TEXT"), and `extension` after the '.' in place of the stored tag
// bytes; an empty `extension` leaves out the '.' too ("0_1f").
void appendIdForm(std::string& out, Layout layout, const Entry& e, unsigned counter, std::string_view extension);

}  // namespace pak
}  // namespace gorv

#endif
