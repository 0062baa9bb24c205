// Archive bytes in JSON text.
//
// Names and tags are bytes in no known encoding. In JSON they are strings
// whose code points are the bytes themselves (U+0000..U+00FF, Latin-1), so
// that any byte survives the trip and a script gets the exact bytes back
// (Python: s.encode("latin-1")).
//
// The line writer here writes one JSON object per line with no parse tree
// in between, its strings escaped safe for a terminal
// (JsonEscapes::terminalSafe, TextWriter.h).
#ifndef GORV_PAK_JSONLINES_H
#define GORV_PAK_JSONLINES_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "pak/text/TextWriter.h"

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
