/*
 * Turns a glob pattern into a list of tokens and runs that list over a path one byte at a time.
 * compilePattern builds the tokens, the class bitsets and the literal tail. matches compares the
 * tail first, then carries along the set of tokens the match may stand at, which addState widens
 * past tokens that can match nothing. Pattern and path bytes both go through folded with the flag
 * kept in the Pattern, so the two sides must go on folding alike. Tags are compared apart from
 * this, without wildcards.
 */
#include "pak/names/Glob.h"

#include <algorithm>

namespace gorv {
namespace pak {

namespace {

// Only A to Z change; bytes from 0x80 up stay as they are. The result is unsigned so that it can
// index a class of 256 bits.
unsigned char folded(char c, bool ignoreCase)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return ignoreCase && u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

// The index of the ']' that closes the class opened at pattern[i], or `i`
// when none does (the '[' then stands for itself). A ']' right after the
// opening (or its '!') is one of the class.
std::size_t classEnd(const std::string& pattern, std::size_t i)
{
    std::size_t k = i + 1;
    if (k < pattern.size() && (pattern[k] == '!' || pattern[k] == '^'))
        ++k;
    // In "[]a]" the ']' at `first` is passed over and the one at index 3 closes the class; "[]"
    // alone has no other and gives `i`.
    const std::size_t first = k;
    while (k < pattern.size() && (pattern[k] != ']' || k == first))
        ++k;
    return k < pattern.size() ? k : i;
}

// The class opened at pattern[i] added to `p`; returns its end (classEnd).
std::size_t addClass(Pattern& p, const std::string& pattern, std::size_t i)
{
    // The caller has checked that the class closes, so `end` lies past `i` and pattern[k] below is
    // in range.
    const std::size_t end = classEnd(pattern, i);
    std::size_t k = i + 1;
    const bool negated = pattern[k] == '!' || pattern[k] == '^';
    if (negated)
        ++k;
    std::bitset<256> set;
    for (; k < end; ++k) {
        const unsigned char low = static_cast<unsigned char>(pattern[k]);
        unsigned char high = low;
        // A '-' makes a range only with a byte on both sides of it: "[a-c]" sets a, b and c, while
        // in "[a-]" the '-' is itself a member. A range with its ends reversed adds nothing.
        if (k + 2 < end && pattern[k + 1] == '-') {
            high = static_cast<unsigned char>(pattern[k + 2]);
            k += 2;
        }
        // `b` is wider than a byte: with `high` at 255 an unsigned char would wrap to 0 and the
        // loop would not end.
        for (unsigned b = low; b <= high; ++b)
            set.set(folded(static_cast<char>(b), p.ignoreCase));
    }
    if (negated)
        set.flip();
    // Has to come after the flip, which would otherwise put '/' into a class such as "[!a]".
    set.reset('/');
    p.tokens.push_back({Pattern::oneOf, 0, p.classes.size()});
    p.classes.push_back(set);
    return end;
}

// Adds state `s` and every state reachable from it without reading a byte.
void addState(const Pattern& p, std::vector<char>& states, std::size_t s)
{
    // A state already set ends the walk, as what can be reached from it is added along with it; so
    // one set takes at most one visit per state.
    while (s < p.tokens.size() && !states[s]) {
        states[s] = 1;
        const Pattern::Token& t = p.tokens[s];
        if (t.kind == Pattern::run || t.kind == Pattern::anyRun) {
            ++s;
        } else if (t.kind == Pattern::fork) {
            // The recursion follows the jump, the loop goes on with the token after the fork.
            addState(p, states, t.to);
            ++s;
        } else {
            return;
        }
    }
    // The state past the last token means the whole pattern was matched. It has no token, so it is
    // set here, and the state vectors need one place more than there are tokens.
    if (s == p.tokens.size())
        states[s] = 1;
}

}  // namespace

Pattern compilePattern(const std::string& text, bool ignoreCase)
{
    Pattern p;
    p.ignoreCase = ignoreCase;
    std::string pattern = text;
    std::replace(pattern.begin(), pattern.end(), '\\', '/');
    bool wildcards = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '?') {
            p.tokens.push_back({Pattern::oneByte, 0, 0});
            wildcards = true;
        } else if (c == '[' && classEnd(pattern, i) != i) {
            i = addClass(p, pattern, i);
            wildcards = true;
        } else if (c == '*') {
            wildcards = true;
            std::size_t stars = 1;
            while (i + stars < pattern.size() && pattern[i + stars] == '*')
                ++stars;
            const bool atComponentStart = i == 0 || pattern[i - 1] == '/';
            const bool slashFollows = i + stars < pattern.size() && pattern[i + stars] == '/';
            if (stars == 1) {
                p.tokens.push_back({Pattern::run, 0, 0});
            } else if (atComponentStart && slashFollows) {
                // "**/": no directory, or any run that ends in '/'.
                const std::size_t fork = p.tokens.size();
                p.tokens.push_back({Pattern::fork, 0, fork + 3});
                p.tokens.push_back({Pattern::anyRun, 0, 0});
                p.tokens.push_back({Pattern::byte, '/', 0});
                // The '/' after the stars already has its token, so it is skipped with them.
                ++i;
            } else {
                p.tokens.push_back({Pattern::anyRun, 0, 0});
            }
            i += stars - 1;
        } else {
            p.tokens.push_back({Pattern::byte, static_cast<char>(folded(c, ignoreCase)), 0});
        }
    }
    // Without wildcards, a directory's name: the path itself, or anything
    // below it; separators at its end say no more than that.
    while (!wildcards && p.tokens.size() > 1 && p.tokens.back().c == '/')
        p.tokens.pop_back();
    // "textures" gives 8 tokens, then a fork at 8 that jumps to 11, the end: the path may stop
    // there or go on with '/' and anything, but "textures2" fails. A pattern of just "/" gets no
    // fork.
    if (!wildcards && !p.tokens.empty() && p.tokens.back().c != '/') {
        const std::size_t fork = p.tokens.size();
        p.tokens.push_back({Pattern::fork, 0, fork + 3});
        p.tokens.push_back({Pattern::byte, '/', 0});
        p.tokens.push_back({Pattern::anyRun, 0, 0});
    }
    std::size_t tailStart = 0;
    for (std::size_t k = 0; k < p.tokens.size(); ++k) {
        if (p.tokens[k].kind != Pattern::byte)
            tailStart = std::max(tailStart, k + 1);
        if (p.tokens[k].kind == Pattern::fork)
            tailStart = std::max(tailStart, p.tokens[k].to);
    }
    for (std::size_t k = tailStart; k < p.tokens.size(); ++k)
        p.tail += p.tokens[k].c;
    return p;
}

bool matches(const Pattern& p, std::string_view path)
{
    // The pattern is run as a set of positions in it (a small automaton), so
    // that no pattern takes more than length times pattern size steps.
    if (path.size() < p.tail.size())
        return false;
    for (std::size_t k = 0, at = path.size() - p.tail.size(); k < p.tail.size(); ++k)
        if (folded(path[at + k], p.ignoreCase) != static_cast<unsigned char>(p.tail[k]))
            return false;
    const std::size_t n = p.tokens.size();
    std::vector<char> current(n + 1, 0);
    std::vector<char> next(n + 1, 0);
    addState(p, current, 0);
    for (char raw : path) {
        const unsigned char c = folded(raw, p.ignoreCase);
        std::fill(next.begin(), next.end(), 0);
        bool any = false;
        for (std::size_t s = 0; s < n; ++s) {
            if (!current[s])
                continue;
            const Pattern::Token& t = p.tokens[s];
            bool step = false;
            switch (t.kind) {
            case Pattern::byte:
                step = c == static_cast<unsigned char>(t.c);
                break;
            case Pattern::oneByte:
                step = c != '/';
                break;
            case Pattern::oneOf:
                step = p.classes[t.to][c];
                break;
            case Pattern::run:
                // The run stays where it is, and addState also adds the token after it, so the run
                // may end with this byte.
                if (c != '/') {
                    addState(p, next, s);
                    any = true;
                }
                break;
            case Pattern::anyRun:
                addState(p, next, s);
                any = true;
                break;
            // addState has already gone on from the fork to both of its ways.
            case Pattern::fork:
                break;
            }
            if (step) {
                addState(p, next, s + 1);
                any = true;
            }
        }
        // With no position left, no later byte can bring one back.
        if (!any)
            return false;
        current.swap(next);
    }
    // A position still inside the pattern means that the path ended too early.
    return current[n] != 0;
}

bool globMatch(const std::string& pattern, const std::string& path, bool ignoreCase)
{
    return matches(compilePattern(pattern, ignoreCase), path);
}

bool tagMatches(const std::string& tag, const char entryTag[4], bool ignoreCase)
{
    const auto same = [ignoreCase](const char* a, const char* b, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            if (folded(a[i], ignoreCase) != folded(b[i], ignoreCase))
                return false;
        }
        return true;
    };
    if (tag.size() == 4 && same(tag.data(), entryTag, 4))
        return true;
    // The second try is without padding: "DDS" fits "DDS ". For a tag that is all padding the
    // length is 0, and only an empty `tag` fits here.
    std::size_t length = 4;
    while (length > 0 && (entryTag[length - 1] == ' ' || entryTag[length - 1] == '\0'))
        --length;
    return tag.size() == length && same(tag.data(), entryTag, length);
}

}  // namespace pak
}  // namespace gorv
