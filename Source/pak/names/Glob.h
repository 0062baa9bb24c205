// Selecting entries by their listed path and tag, the same for every
// command that takes patterns.
//
// In a pattern `*` stands for any run of bytes without '/', `?` for one
// byte that is not '/', and `**` for any run of bytes, '/' included; a `**/`
// may also stand for no directory at all ("**/x.TEXT" matches "x.TEXT" and
// "a/b/x.TEXT"). Every other byte stands for itself. A pattern matches the
// whole path.
#ifndef GORV_PAK_GLOB_H
#define GORV_PAK_GLOB_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace gorv {
namespace pak {

// A pattern taken apart once, to be matched against many paths.
struct Pattern {
    // `fork` reads nothing: the match goes on both after it and at `to`
    // (how "**/" also matches no directory at all).
    enum Kind { byte, oneByte, run, anyRun, fork };
    struct Token {
        Kind kind;
        char c;              // for `byte`
        std::size_t to = 0;  // for `fork`
    };
    std::vector<Token> tokens;
};

Pattern compilePattern(const std::string& pattern);

bool matches(const Pattern& pattern, std::string_view path);

// One call for a single match; compiles the pattern each time.
bool globMatch(const std::string& pattern, const std::string& path);

// True when `tag` names the entry's tag: its four bytes as stored, or the
// same without the spaces and zero bytes that pad it ("DDS" for "DDS ").
bool tagMatches(const std::string& tag, const char entryTag[4]);

}  // namespace pak
}  // namespace gorv

#endif
