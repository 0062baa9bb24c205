// Selecting entries by their listed path and tag, the same for every
// command that takes patterns.
//
// In a pattern `*` stands for any run of bytes without '/', `?` for one
// byte that is not '/', `**` for any run of bytes, '/' included; a `**/`
// may also stand for no directory at all ("**/x.TEXT" matches "x.TEXT" and
// "a/b/x.TEXT"). `[abc]`, `[a-z]` and `[!a]` (or `[^a]`) stand for one byte
// of the class, never '/'; a `[` without its `]` stands for itself. `\` is a
// separator as `/` is: the archives' own names use it, and there is nothing
// in them to escape that a class cannot express. Every other byte stands for
// itself. A pattern matches the whole path; one without wildcards also
// matches every path below it, as a directory's name ("textures" and
// "textures/" pick "textures/a.DDS").
#ifndef GORV_PAK_GLOB_H
#define GORV_PAK_GLOB_H

#include <bitset>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace gorv {
namespace pak {

// A pattern taken apart once, to be matched against many paths.
struct Pattern {
    // `fork` reads nothing: the match goes on both after it and at `to`
    // (how "**/" also matches no directory at all). `oneOf` reads a byte of
    // the class `classes[to]`.
    enum Kind { byte, oneByte, run, anyRun, fork, oneOf };
    struct Token {
        Kind kind;
        char c;              // for `byte`
        std::size_t to = 0;  // for `fork` and `oneOf`
    };
    std::vector<Token> tokens;
    std::vector<std::bitset<256>> classes;
    // Letters A to Z match their lower case and the other way round.
    bool ignoreCase = false;
    // The bytes every match ends with (folded as the tokens are): those of
    // the `byte` tokens after the last of any other kind, and after where a
    // fork may jump to. A path that does not end with them is refused
    // before the automaton runs: most paths, for a pattern such as
    // "**/hull.DDS" or "*.DDS".
    std::string tail;
};

Pattern compilePattern(const std::string& pattern, bool ignoreCase = false);

bool matches(const Pattern& pattern, std::string_view path);

// One call for a single match; compiles the pattern each time.
bool globMatch(const std::string& pattern, const std::string& path, bool ignoreCase = false);

// True when `tag` names the entry's tag: its four bytes as stored, or the
// same without the spaces and zero bytes that pad it ("DDS" for "DDS ");
// letters A to Z of either case alike when `ignoreCase`.
bool tagMatches(const std::string& tag, const char entryTag[4], bool ignoreCase = false);

}  // namespace pak
}  // namespace gorv

#endif
