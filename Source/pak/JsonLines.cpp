#include "pak/JsonLines.h"

#include "pak/ByteWords.h"

#include <cstring>

namespace gorv {
namespace pak {

std::string latin1ToUtf8(const char* bytes, std::size_t n)
{
    std::string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return out;
}

bool utf8ToLatin1(const std::string& utf8, std::string& bytes)
{
    bytes.clear();
    bytes.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            bytes += static_cast<char>(c);
            continue;
        }
        // Only the two-byte forms of U+0080..U+00FF stand for a byte.
        if ((c != 0xc2 && c != 0xc3) || i + 1 == utf8.size())
            return false;
        const unsigned char c2 = static_cast<unsigned char>(utf8[++i]);
        if ((c2 & 0xc0) != 0x80)
            return false;
        bytes += static_cast<char>(((c & 0x03) << 6) | (c2 & 0x3f));
    }
    return true;
}

namespace {

// Per byte: 0 stands for itself, 1 is escaped by letter or as \u00xx, 2
// takes two bytes of UTF-8 (U+00A0..U+00FF).
struct ByteKinds {
    unsigned char kind[256];
    ByteKinds()
    {
        for (int c = 0; c < 256; ++c)
            kind[c] = c >= 0xa0 ? 2 : (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') ? 1 : 0;
    }
};
const ByteKinds byteKinds;

// How many of the eight bytes at `bytes` need no more than a copy before
// the first that does (a byte below 0x20 or from 0x7f up, a quote, a
// backslash): 8 when none does. Names are mostly such bytes, so they are
// looked at a word at a time.
unsigned plainBytes(const char* bytes)
{
    const std::uint64_t word = loadWord(bytes);
    const std::uint64_t special = (word & wordHighs) | bytesBelow(word, 0x20) | bytesEqualTo(word, 0x7f) |
                                  bytesEqualTo(word, '"') | bytesEqualTo(word, '\\');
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
char* writeByte(char* out, unsigned char c)
{
    static const char hex[] = "0123456789abcdef";
    const unsigned char kind = byteKinds.kind[c];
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
    case '"': *out++ = '"'; break;
    case '\\': *out++ = '\\'; break;
    case '\n': *out++ = 'n'; break;
    case '\r': *out++ = 'r'; break;
    case '\t': *out++ = 't'; break;
    default:
        *out++ = 'u';
        *out++ = '0';
        *out++ = '0';
        *out++ = hex[c >> 4];
        *out++ = hex[c & 15];
    }
    return out;
}

}  // namespace

char* writeJsonString(char* out, const char* bytes, std::size_t n)
{
    *out++ = '"';
    std::size_t i = 0;
    // While eight bytes or more are left, they are looked at and stored a
    // word at a time: the plain ones in front are then written by the same
    // store, and the room for the string (six bytes for each byte left)
    // holds the bytes stored past them, which the next write covers.
    while (n - i >= 8) {
        const unsigned plain = plainBytes(bytes + i);
        std::memcpy(out, bytes + i, 8);
        out += plain;
        i += plain;
        if (plain < 8)
            out = writeByte(out, static_cast<unsigned char>(bytes[i++]));
    }
    for (; i < n; ++i)
        out = writeByte(out, static_cast<unsigned char>(bytes[i]));
    *out++ = '"';
    return out;
}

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

void appendJsonString(std::string& out, const char* bytes, std::size_t n)
{
    const std::size_t start = out.size();
    out.resize(start + jsonStringRoom(n));
    char* const end = writeJsonString(&out[start], bytes, n);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

JsonLine::JsonLine(std::string& out) : out_(out)
{
    out_ += '{';
}

void JsonLine::key(const char* key)
{
    out_ += first_ ? "\"" : ",\"";
    first_ = false;
    out_ += key;
    out_ += "\":";
}

JsonLine& JsonLine::string(const char* k, const char* bytes, std::size_t n)
{
    key(k);
    appendJsonString(out_, bytes, n);
    return *this;
}

JsonLine& JsonLine::number(const char* k, std::uint64_t value)
{
    key(k);
    char digits[20];
    out_.append(digits, static_cast<std::size_t>(writeDecimal(digits, value) - digits));
    return *this;
}

JsonLine& JsonLine::null(const char* k)
{
    key(k);
    out_ += "null";
    return *this;
}

void JsonLine::end()
{
    out_ += "}\n";
}

}  // namespace pak
}  // namespace gorv
