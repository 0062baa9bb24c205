/*
 * Gives text that is UTF-8 whatever the bytes: input that is already well-formed passes through
 * uncopied, anything else is read whole as Windows-1252 and converted. utf8Text makes that choice
 * through isUtf8, which tries a quick ASCII test before walking the sequences. The view it returns
 * points into either the input or the caller's `room`, so both must stay unchanged while it is
 * used.
 */
#include "pak/text/Utf8Text.h"

#include "pak/base/ByteWords.h"
#include "pak/text/Text.h"

#include <cstddef>
#include <cstdint>

namespace gorv {
namespace pak {

namespace {

// The code points of Windows-1252's bytes 0x80..0x9f.
const char16_t windows1252High[32] = {
    0x20ac, 0x0081, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021,
    0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008d, 0x017d, 0x008f,
    0x0090, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014,
    0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0x009d, 0x017e, 0x0178,
};

// Whether all of `bytes` are ASCII, as most names are: a word at a time,
// the last word read where it ends (overlapping the one before it).
bool isAscii(std::string_view bytes)
{
    const std::size_t n = bytes.size();
    if (n < 8) {
        unsigned char any = 0;
        for (const char c : bytes)
            any |= static_cast<unsigned char>(c);
        return any < 0x80;
    }
    // With 13 bytes this reads 5..12 and the loop 0..7; below 8 bytes the offset would wrap.
    std::uint64_t any = loadWord(bytes.data() + n - 8);
    for (std::size_t i = 0; i + 8 <= n; i += 8)
        any |= loadWord(bytes.data() + i);
    return (any & wordHighs) == 0;
}

}  // namespace

bool isUtf8(std::string_view bytes)
{
    if (isAscii(bytes))
        return true;
    for (std::size_t i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        // utf8SequenceAt expects a byte from 0x80 up, hence the ASCII step first.
        const std::size_t length = utf8SequenceAt(bytes, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

void appendWindows1252AsUtf8(std::string& out, std::string_view bytes)
{
    for (const char b : bytes) {
        const unsigned char c = static_cast<unsigned char>(b);
        // 0x80 maps to U+20AC, written as e2 82 ac; bytes from 0xa0 up are their own code points.
        const unsigned point = c >= 0x80 && c < 0xa0 ? windows1252High[c - 0x80] : c;
        if (point < 0x80) {
            out += static_cast<char>(point);
        } else if (point < 0x800) {
            out += static_cast<char>(0xc0 | (point >> 6));
            out += static_cast<char>(0x80 | (point & 0x3f));
        } else {
            out += static_cast<char>(0xe0 | (point >> 12));
            out += static_cast<char>(0x80 | ((point >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (point & 0x3f));
        }
    }
}

std::string_view utf8Text(std::string_view bytes, std::string& room)
{
    if (isUtf8(bytes))
        return bytes;
    // Ends any view an earlier call returned into the same `room`.
    room.clear();
    appendWindows1252AsUtf8(room, bytes);
    return room;
}

}  // namespace pak
}  // namespace gorv
