#include "pak/names/Glob.h"

#include <algorithm>
#include <cstring>

namespace gorv {
namespace pak {

Pattern compilePattern(const std::string& pattern)
{
    Pattern p;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '?') {
            p.tokens.push_back({Pattern::oneByte, 0, 0});
        } else if (c == '*') {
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
                ++i;
            } else {
                p.tokens.push_back({Pattern::anyRun, 0, 0});
            }
            i += stars - 1;
        } else {
            p.tokens.push_back({Pattern::byte, c, 0});
        }
    }
    return p;
}

namespace {

// Adds state `s` and every state reachable from it without reading a byte.
void addState(const Pattern& p, std::vector<char>& states, std::size_t s)
{
    while (s < p.tokens.size() && !states[s]) {
        states[s] = 1;
        const Pattern::Token& t = p.tokens[s];
        if (t.kind == Pattern::run || t.kind == Pattern::anyRun) {
            ++s;
        } else if (t.kind == Pattern::fork) {
            addState(p, states, t.to);
            ++s;
        } else {
            return;
        }
    }
    if (s == p.tokens.size())
        states[s] = 1;
}

}  // namespace

bool matches(const Pattern& p, std::string_view path)
{
    // The pattern is run as a set of positions in it (a small automaton), so
    // that no pattern takes more than length times pattern size steps.
    const std::size_t n = p.tokens.size();
    std::vector<char> current(n + 1, 0);
    std::vector<char> next(n + 1, 0);
    addState(p, current, 0);
    for (char c : path) {
        std::fill(next.begin(), next.end(), 0);
        bool any = false;
        for (std::size_t s = 0; s < n; ++s) {
            if (!current[s])
                continue;
            const Pattern::Token& t = p.tokens[s];
            switch (t.kind) {
            case Pattern::byte:
                if (c == t.c) {
                    addState(p, next, s + 1);
                    any = true;
                }
                break;
            case Pattern::oneByte:
                if (c != '/') {
                    addState(p, next, s + 1);
                    any = true;
                }
                break;
            case Pattern::run:
                if (c != '/') {
                    addState(p, next, s);
                    any = true;
                }
                break;
            case Pattern::anyRun:
                addState(p, next, s);
                any = true;
                break;
            case Pattern::fork:
                break;
            }
        }
        if (!any)
            return false;
        current.swap(next);
    }
    return current[n] != 0;
}

bool globMatch(const std::string& pattern, const std::string& path)
{
    return matches(compilePattern(pattern), path);
}

bool tagMatches(const std::string& tag, const char entryTag[4])
{
    std::size_t length = 4;
    if (tag.size() == 4 && std::memcmp(tag.data(), entryTag, 4) == 0)
        return true;
    while (length > 0 && (entryTag[length - 1] == ' ' || entryTag[length - 1] == '\0'))
        --length;
    return tag.size() == length && std::memcmp(tag.data(), entryTag, length) == 0;
}

}  // namespace pak
}  // namespace gorv
