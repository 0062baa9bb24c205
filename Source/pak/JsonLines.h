// Archive bytes in JSON text.
//
// Names and tags are bytes in no known encoding. In JSON they are strings
// whose code points are the bytes themselves (U+0000..U+00FF, Latin-1), so
// that any byte survives the trip and a script gets the exact bytes back
// (Python: s.encode("latin-1")).
//
// The line writer here writes one JSON object per line with no parse tree
// in between, for listings of a million entries.
#ifndef GORV_PAK_JSONLINES_H
#define GORV_PAK_JSONLINES_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace gorv {
namespace pak {

// UTF-8 of the code points U+0000..U+00FF that the bytes stand for.
std::string latin1ToUtf8(const char* bytes, std::size_t n);
inline std::string latin1ToUtf8(const std::string& bytes)
{
    return latin1ToUtf8(bytes.data(), bytes.size());
}

// The bytes back; false when `utf8` is not UTF-8 or holds a code point above
// U+00FF.
bool utf8ToLatin1(const std::string& utf8, std::string& bytes);

// Appends the bytes as a quoted JSON string of Latin-1 code points. Quote,
// backslash and the control code points (U+0000..U+001F, U+007F..U+009F)
// are written as escapes, so that the line is safe on a terminal too.
void appendJsonString(std::string& out, const char* bytes, std::size_t n);

// The same written at `out`, which has room for jsonStringRoom(n) bytes;
// returns the end of what was written.
inline std::size_t jsonStringRoom(std::size_t n)
{
    return 6 * n + 2;
}
char* writeJsonString(char* out, const char* bytes, std::size_t n);

// A number in decimal at `out` (room for 20 bytes); returns the end.
char* writeDecimal(char* out, std::uint64_t value);

// One JSON object written field by field into a string.
class JsonLine {
public:
    explicit JsonLine(std::string& out);
    JsonLine& string(const char* key, const char* bytes, std::size_t n);
    JsonLine& string(const char* key, const std::string& bytes) { return string(key, bytes.data(), bytes.size()); }
    JsonLine& number(const char* key, std::uint64_t value);
    JsonLine& null(const char* key);
    // Closes the object and ends the line.
    void end();

private:
    void key(const char* key);
    std::string& out_;
    bool first_ = true;
};

}  // namespace pak
}  // namespace gorv

#endif
