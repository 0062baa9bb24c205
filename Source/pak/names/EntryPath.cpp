#include "pak/names/EntryPath.h"

#include "pak/base/ByteWords.h"
#include "pak/format/EntryKey.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace gorv {
namespace pak {

namespace {

bool isAsciiLetter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The tag bytes as they may follow the '.' of a file name: separators and
// refused bytes become '_'.
std::string tagText(const char tag[4], NameRules rules)
{
    std::string t(tag, 4);
    for (char& c : t) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b == '/' || b == '\\' || refusedByte(b, rules))
            c = '_';
    }
    return t;
}

// Where the first '/' or '\\' at or after `from` in `name` is, or its size:
// a word of eight bytes at a time while none of them is one.
std::size_t nextSeparator(std::string_view name, std::size_t from)
{
    std::size_t i = from;
    for (; name.size() - i >= 8; i += 8) {
        const std::uint64_t word = loadWord(name.data() + i);
        if ((bytesEqualTo(word, '/') | bytesEqualTo(word, '\\')) != 0)
            break;
    }
    while (i < name.size() && name[i] != '/' && name[i] != '\\')
        ++i;
    return i;
}

// Whether the `length` bytes at `component` are an empty, "." or ".."
// component, which a path leaves out.
bool skippedComponent(const char* component, std::size_t length)
{
    return length == 0 || (length == 1 && component[0] == '.') ||
           (length == 2 && component[0] == '.' && component[1] == '.');
}

// namedPath under the POSIX rules, where cleaning a component only turns
// NUL into '_' and never changes its length: the components are copied in
// one pass into the path's room, and the NULs replaced at the end, which
// takes fewer instructions than cleaning each component on its own.
void namedPosixPath(std::string_view name, std::size_t start, const char tag[4], std::string& path)
{
    path.resize(name.size() + 5);
    char* const begin = &path[0];
    char* out = begin;
    const char* last = nullptr;  // where the last component written starts
    for (std::size_t i = start; i < name.size();) {
        const std::size_t end = nextSeparator(name, i);
        const std::size_t length = end - i;
        if (!skippedComponent(name.data() + i, length)) {
            if (length > maxComponentLength || static_cast<std::size_t>(out - begin) + length > maxPathLength) {
                path.clear();
                return;
            }
            if (last)
                *out++ = '/';
            last = out;
            std::memcpy(out, name.data() + i, length);
            out += length;
        }
        i = end + 1;
    }
    if (!last || static_cast<std::size_t>(out - last) + 5 > maxComponentLength ||
        static_cast<std::size_t>(out - begin) + 5 > maxPathLength) {
        path.clear();
        return;
    }
    *out++ = '.';
    for (int k = 0; k < 4; ++k) {
        const char c = tag[k];
        *out++ = c == '/' || c == '\\' ? '_' : c;
    }
    path.resize(static_cast<std::size_t>(out - begin));
    for (char* p = begin; (p = static_cast<char*>(std::memchr(p, '\0', static_cast<std::size_t>(out - p))));)
        *p++ = '_';
}

}  // namespace

std::string idPath(Layout layout, const Entry& e, NameRules rules, unsigned counter)
{
    std::string form;
    appendIdForm(form, layout, e, counter, tagText(e.tag, rules).data());
    return cleanComponent(form, rules);
}

void namedPath(std::string_view name, const char tag[4], NameRules rules, std::string& path)
{
    path.clear();
    std::size_t start = 0;
    if (name.size() >= 2 && isAsciiLetter(static_cast<unsigned char>(name[0])) && name[1] == ':' &&
        (name.size() == 2 || name[2] == '/' || name[2] == '\\'))
        start = 2;
    if (rules == NameRules::posix) {
        namedPosixPath(name, start, tag, path);
        return;
    }
    std::size_t last = std::string::npos;  // where the last component found starts in `path`
    for (std::size_t i = start; i < name.size();) {
        const std::size_t end = nextSeparator(name, i);
        const std::size_t length = end - i;
        if (!skippedComponent(name.data() + i, length)) {
            // The component before is not the last one: it is cleaned now.
            if (last != std::string::npos) {
                if (!cleanLastComponent(path, last, rules)) {
                    path.clear();
                    return;
                }
                path += '/';
            }
            last = path.size();
            path.append(name.data() + i, length);
        }
        i = end + 1;
    }
    if (last == std::string::npos)
        return;
    path += '.';
    path += tagText(tag, rules);
    if (!cleanLastComponent(path, last, rules) || path.size() > maxPathLength)
        path.clear();
}

}  // namespace pak
}  // namespace gorv
