#include "pak/text/TextWriter.h"

#include "pak/base/ByteWords.h"

#include <cstring>

namespace gorv {
namespace pak {

namespace {

const char hexDigits[] = "0123456789abcdef";

// How each byte stands in a JSON string of one form: 0 for itself, 1
// escaped (by letter or as \u00xx), 2 as two bytes of UTF-8.
struct ByteKinds {
    unsigned char kind[256];
    explicit ByteKinds(JsonEscapes escapes)
    {
        for (int c = 0; c < 256; ++c) {
            const bool escaped = c < 0x20 || c == '"' || c == '\\' ||
                                 (escapes == JsonEscapes::terminalSafe && c >= 0x7f && c < 0xa0);
            kind[c] = escaped ? 1 : c >= 0x80 ? 2 : 0;
        }
    }
};
const ByteKinds terminalSafeKinds(JsonEscapes::terminalSafe);
const ByteKinds controlsOnlyKinds(JsonEscapes::controlsOnly);

// How many of the eight bytes at `bytes` need no more than a copy before
// the first that does (a byte below 0x20 or from 0x80 up, a quote, a
// backslash, and in the terminal-safe form 0x7f): 8 when none does. Names
// are mostly such bytes, so they are looked at a word at a time.
template <JsonEscapes escapes>
unsigned plainBytes(const char* bytes)
{
    const std::uint64_t word = loadWord(bytes);
    std::uint64_t special =
        (word & wordHighs) | bytesBelow(word, 0x20) | bytesEqualTo(word, '"') | bytesEqualTo(word, '\\');
    if (escapes == JsonEscapes::terminalSafe)
        special |= bytesEqualTo(word, 0x7f);
    if (special == 0)
        return 8;
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return static_cast<unsigned>(__builtin_ctzll(special)) / 8;
#elif defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return static_cast<unsigned>(__builtin_clzll(special)) / 8;
#else
    return 0;
#endif
}

// One byte as the string holds it: itself, two bytes of UTF-8, or an escape.
template <JsonEscapes escapes>
char* writeByte(char* out, unsigned char c)
{
    const ByteKinds& kinds = escapes == JsonEscapes::terminalSafe ? terminalSafeKinds : controlsOnlyKinds;
    const unsigned char kind = kinds.kind[c];
    if (kind == 0) {
        *out++ = static_cast<char>(c);
        return out;
    }
    if (kind == 2) {
        *out++ = static_cast<char>(0xc0 | (c >> 6));
        *out++ = static_cast<char>(0x80 | (c & 0x3f));
        return out;
    }
    *out++ = '\\';
    switch (c) {
    case '"': *out++ = '"'; return out;
    case '\\': *out++ = '\\'; return out;
    case '\n': *out++ = 'n'; return out;
    case '\r': *out++ = 'r'; return out;
    case '\t': *out++ = 't'; return out;
    case '\b':
        if (escapes == JsonEscapes::controlsOnly) {
            *out++ = 'b';
            return out;
        }
        break;
    case '\f':
        if (escapes == JsonEscapes::controlsOnly) {
            *out++ = 'f';
            return out;
        }
        break;
    default: break;
    }
    *out++ = 'u';
    *out++ = '0';
    *out++ = '0';
    *out++ = hexDigits[c >> 4];
    *out++ = hexDigits[c & 15];
    return out;
}

template <JsonEscapes escapes>
char* writeJsonStringAs(char* out, const char* bytes, std::size_t n)
{
    *out++ = '"';
    std::size_t i = 0;
    // While eight bytes or more are left, they are looked at and stored a
    // word at a time: the plain ones in front are then written by the same
    // store, and the room for the string (six bytes for each byte left)
    // holds the bytes stored past them, which the next write covers.
    while (n - i >= 8) {
        const unsigned plain = plainBytes<escapes>(bytes + i);
        std::memcpy(out, bytes + i, 8);
        out += plain;
        i += plain;
        if (plain < 8)
            out = writeByte<escapes>(out, static_cast<unsigned char>(bytes[i++]));
    }
    for (; i < n; ++i)
        out = writeByte<escapes>(out, static_cast<unsigned char>(bytes[i]));
    *out++ = '"';
    return out;
}

}  // namespace

char* writeDecimal(char* out, std::uint64_t value)
{
    // The number of digits first, then two digits at a time from the back,
    // straight into `out` (four numbers on each of a million lines).
    static const char pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    static const std::uint64_t powers[20] = {1ull,
                                             10ull,
                                             100ull,
                                             1000ull,
                                             10000ull,
                                             100000ull,
                                             1000000ull,
                                             10000000ull,
                                             100000000ull,
                                             1000000000ull,
                                             10000000000ull,
                                             100000000000ull,
                                             1000000000000ull,
                                             10000000000000ull,
                                             100000000000000ull,
                                             1000000000000000ull,
                                             10000000000000000ull,
                                             100000000000000000ull,
                                             1000000000000000000ull,
                                             10000000000000000000ull};
#if defined(__GNUC__)
    // log10 from the count of bits (1233 / 4096 is about log10(2)), one
    // less when the number is below that power of ten; 0 has one digit.
    const unsigned bits = 64 - static_cast<unsigned>(__builtin_clzll(value | 1));
    const unsigned log = (bits * 1233) >> 12;
    const std::size_t digits = log + 1 - ((value | 1) < powers[log] ? 1 : 0);
#else
    std::size_t digits = 1;
    while (digits < 20 && value >= powers[digits])
        ++digits;
#endif
    char* p = out + digits;
    while (value >= 100) {
        const std::size_t pair = static_cast<std::size_t>(value % 100) * 2;
        value /= 100;
        p -= 2;
        p[0] = pairs[pair];
        p[1] = pairs[pair + 1];
    }
    if (value >= 10) {
        p[-2] = pairs[value * 2];
        p[-1] = pairs[value * 2 + 1];
    } else {
        p[-1] = static_cast<char>('0' + value);
    }
    return out + digits;
}

void appendDecimal(std::string& out, std::uint64_t value)
{
    char digits[decimalRoom];
    out.append(digits, static_cast<std::size_t>(writeDecimal(digits, value) - digits));
}

char* writeHex(char* out, std::uint64_t value, unsigned digits)
{
    unsigned count = 1;
    while (count < 16 && (value >> (4 * count)) != 0)
        ++count;
    if (count < digits)
        count = digits < 16 ? digits : 16;
    for (unsigned k = count; k > 0; --k) {
        out[k - 1] = hexDigits[value & 15];
        value >>= 4;
    }
    return out + count;
}

void appendHex(std::string& out, std::uint64_t value, unsigned digits)
{
    char text[hexRoom];
    out.append(text, static_cast<std::size_t>(writeHex(text, value, digits) - text));
}

std::string hexText(std::uint64_t value)
{
    std::string out;
    appendHex(out, value);
    return out;
}

void appendHexBytes(std::string& out, const unsigned char* bytes, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        out += hexDigits[bytes[i] >> 4];
        out += hexDigits[bytes[i] & 15];
    }
}

void appendByteEscape(std::string& out, unsigned char c)
{
    const char escape[4] = {'\\', 'x', hexDigits[c >> 4], hexDigits[c & 15]};
    out.append(escape, sizeof escape);
}

char* writeJsonString(char* out, const char* bytes, std::size_t n, JsonEscapes escapes)
{
    if (escapes == JsonEscapes::terminalSafe)
        return writeJsonStringAs<JsonEscapes::terminalSafe>(out, bytes, n);
    return writeJsonStringAs<JsonEscapes::controlsOnly>(out, bytes, n);
}

char* writeJsonText(char* out, const char* text, std::size_t n)
{
    const JsonEscapes escapes = JsonEscapes::terminalSafe;
    *out++ = '"';
    std::size_t i = 0;
    while (i < n) {
        // Plain bytes a word at a time, as writeJsonStringAs takes them.
        if (n - i >= 8) {
            const unsigned plain = plainBytes<escapes>(text + i);
            std::memcpy(out, text + i, 8);
            out += plain;
            i += plain;
            if (plain == 8)
                continue;
        }
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0xc2 && i + 1 < n && static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // U+0080..U+009F: the code point's escape, as for its byte.
            out = writeByte<escapes>(out, static_cast<unsigned char>(text[i + 1]));
            i += 2;
        } else if (c >= 0x80) {
            *out++ = static_cast<char>(c);  // a byte of a character's UTF-8
            ++i;
        } else {
            out = writeByte<escapes>(out, c);
            ++i;
        }
    }
    *out++ = '"';
    return out;
}

void appendJsonString(std::string& out, const char* bytes, std::size_t n, JsonEscapes escapes)
{
    const std::size_t start = out.size();
    out.resize(start + jsonStringRoom(n));
    char* const end = writeJsonString(&out[start], bytes, n, escapes);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

}  // namespace pak
}  // namespace gorv
