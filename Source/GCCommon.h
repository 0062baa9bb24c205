// Fixed-width integer aliases and the byte-order conversions.
//
// Every integer in a pak archive is stored big-endian. The conversions turn a
// value read raw from the file into the host's order; they detect the host's
// order instead of assuming it, so the same code is right on little- and
// big-endian processors.
#ifndef GORVDUMP_GCCOMMON_H
#define GORVDUMP_GCCOMMON_H

#include <cstdint>
#include <cstring>

namespace gorv {

typedef std::uint8_t u8;
typedef std::uint16_t u16;
typedef std::uint32_t u32;

// True when the host stores the most significant byte first.
inline bool hostIsBigEndian()
{
    const u16 probe = 0x0102;
    unsigned char first = 0;
    std::memcpy(&first, &probe, 1);
    return first == 0x01;
}

// Converts a 16-bit value in place from big-endian to the host's order.
inline void toWORD(u16& w)
{
    if (!hostIsBigEndian())
        w = static_cast<u16>((w >> 8) | (w << 8));
}

// Converts a 32-bit value in place from big-endian to the host's order.
inline void toDWORD(u32& d)
{
    if (!hostIsBigEndian())
        d = (d >> 24) | ((d >> 8) & 0x0000FF00u) | ((d << 8) & 0x00FF0000u) | (d << 24);
}

} // namespace gorv

#endif
