// Looking at bytes eight at a time: the bytes of a name or path loaded as
// one 64-bit word, and a mark (the byte's high bit) on the bytes of a kind.
// A mark is exact up to the first byte of the kind; a borrow may mark some
// after it, so a word tells whether it holds such a byte and, read in
// memory order, where the first one is.
#ifndef GORV_PAK_BYTEWORDS_H
#define GORV_PAK_BYTEWORDS_H

#include <cstdint>
#include <cstring>

namespace gorv {
namespace pak {

const std::uint64_t wordOnes = 0x0101010101010101ull;
const std::uint64_t wordHighs = 0x8080808080808080ull;

// The eight bytes at `bytes`, in memory order.
inline std::uint64_t loadWord(const char* bytes)
{
    std::uint64_t word;
    std::memcpy(&word, bytes, 8);
    return word;
}

// Marks the bytes below `k` (k <= 0x80).
inline std::uint64_t bytesBelow(std::uint64_t word, unsigned k)
{
    return (word - wordOnes * k) & ~word & wordHighs;
}

// Marks the bytes equal to `c`.
inline std::uint64_t bytesEqualTo(std::uint64_t word, unsigned char c)
{
    return bytesBelow(word ^ (wordOnes * c), 1);
}

}  // namespace pak
}  // namespace gorv

#endif
