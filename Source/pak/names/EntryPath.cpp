#include "pak/names/EntryPath.h"

#include "pak/base/ByteWords.h"
#include "pak/format/EntryKey.h"
#include "pak/text/Utf8Text.h"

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

// The bytes an extension takes at most: four tag bytes, each at most three
// bytes of UTF-8.
const std::size_t extensionRoom = 12;

// What follows the '.' of an entry's path, written at `out` (room for
// extensionRoom bytes); returns its length. It is the tag without the
// spaces and NULs that pad it at its end (they are no part of a file type,
// and a file name ending in a space is one that tools and Windows do not
// take), separators and bytes the rules refuse made '_'. Padding in the
// middle is kept as any byte is (a NUL there becomes '_'). Under the POSIX
// rules a tag that is not UTF-8 is its Windows-1252 reading, as names are.
// Empty for a tag that is all padding: its paths have no extension.
std::size_t tagExtension(const char tag[4], NameRules rules, char* out)
{
    std::size_t length = 4;
    while (length > 0 && (tag[length - 1] == ' ' || tag[length - 1] == '\0'))
        --length;
    unsigned char any = 0;
    for (std::size_t k = 0; k < length; ++k)
        any |= static_cast<unsigned char>(tag[k]);
    std::size_t n = length;
    if (rules == NameRules::posix && any >= 0x80 && !isUtf8(std::string_view(tag, length))) {
        std::string text;
        appendWindows1252AsUtf8(text, std::string_view(tag, length));
        n = text.size();
        std::memcpy(out, text.data(), n);
    } else {
        std::memcpy(out, tag, n);
    }
    for (std::size_t k = 0; k < n; ++k) {
        const unsigned char b = static_cast<unsigned char>(out[k]);
        if (b == '/' || b == '\\' || (rules == NameRules::posix ? b == 0 : refusedByte(b, rules)))
            out[k] = '_';
    }
    return n;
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

// namedPath under the POSIX rules, for a name that is UTF-8, where
// cleaning a component only turns NUL into '_' and never changes its
// length: the components are copied in one pass into the path's room, and
// the NULs replaced at the end, which takes fewer instructions than
// cleaning each component on its own.
void namedPosixPath(std::string_view name, std::size_t start, std::string_view extension, std::string& path)
{
    // The '.' and the extension after the last component.
    const std::size_t tail = extension.empty() ? 0 : extension.size() + 1;
    path.resize(name.size() + tail);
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
    if (!last || static_cast<std::size_t>(out - last) + tail > maxComponentLength ||
        static_cast<std::size_t>(out - begin) + tail > maxPathLength) {
        path.clear();
        return;
    }
    if (tail != 0) {
        *out++ = '.';
        std::memcpy(out, extension.data(), extension.size());
        out += extension.size();
    }
    path.resize(static_cast<std::size_t>(out - begin));
    for (char* p = begin; (p = static_cast<char*>(std::memchr(p, '\0', static_cast<std::size_t>(out - p))));)
        *p++ = '_';
}

}  // namespace

std::string idPath(Layout layout, const Entry& e, NameRules rules, unsigned counter)
{
    std::string form;
    char extension[extensionRoom];
    appendIdForm(form, layout, e, counter, std::string_view(extension, tagExtension(e.tag, rules, extension)));
    return cleanComponent(form, rules);
}

void namedPath(std::string_view name, const char tag[4], NameRules rules, std::string& path)
{
    path.clear();
    std::size_t start = 0;
    if (name.size() >= 2 && isAsciiLetter(static_cast<unsigned char>(name[0])) && name[1] == ':' &&
        (name.size() == 2 || name[2] == '/' || name[2] == '\\'))
        start = 2;
    char room[extensionRoom];
    const std::string_view extension(room, tagExtension(tag, rules, room));
    if (rules == NameRules::posix) {
        // File names there are UTF-8 text: a name that is not is written as
        // the text that Windows, whose narrow names the archives hold,
        // reads in it. Its path's length is that of the text.
        if (isUtf8(name)) {
            namedPosixPath(name, start, extension, path);
        } else {
            std::string text;
            appendWindows1252AsUtf8(text, name);
            namedPosixPath(text, start, extension, path);
        }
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
    if (!extension.empty()) {
        path += '.';
        path.append(extension.data(), extension.size());
    }
    if (!cleanLastComponent(path, last, rules) || path.size() > maxPathLength)
        path.clear();
}

}  // namespace pak
}  // namespace gorv
