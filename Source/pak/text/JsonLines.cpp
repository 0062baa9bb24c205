/*
 * Maps bytes to and from the UTF-8 of code points U+0000..U+00FF, and builds a one-line JSON
 * object by appending to the caller's string. The constructor opens the object, each field call
 * writes its name through key() and then its value, and end() must come last, once. The string is
 * held by reference, so it must outlive the writer.
 */
#include "pak/text/JsonLines.h"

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
            // 0xe9 becomes c3 a9.
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return out;
}

bool utf8ToLatin1(const std::string& utf8, std::string& bytes)
{
    // Cleared before reading, so `utf8` must not be the same string; after a failure it holds the
    // bytes decoded so far.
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

JsonLine::JsonLine(std::string& out) : out_(out)
{
    out_ += '{';
}

void JsonLine::key(const char* key)
{
    out_ += first_ ? "\"" : ",\"";
    first_ = false;
    // Copied unescaped, so a key must hold no quote, backslash or control byte.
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
    appendDecimal(out_, value);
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
