/*
 * Makes a path component one that the host takes, by replacing bytes with '_' rather than refusing
 * the name. The rules are a parameter, so either set can be applied on any platform; hostNameRules
 * picks the one of the platform compiled for. cleanLastComponent does the work in place at the end
 * of a longer path, and cleanComponent applies it to a copy of a single component.
 */
#include "pak/names/NameRules.h"

#include <cstddef>
#include <cstring>
#include <string>

namespace gorv {
namespace pak {

namespace {

bool equalsFolded(const std::string& a, const char* b)
{
    if (a.size() != std::strlen(b))
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (foldCase(static_cast<unsigned char>(a[i])) != foldCase(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Windows opens a device for these names, whatever follows the first '.'
// and whatever spaces end the part before it.
bool isReservedDeviceName(const std::string& component)
{
    std::string base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    static const char* const plain[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    for (const char* r : plain) {
        if (equalsFolded(base, r))
            return true;
    }
    // COM1..COM9 and LPT1..LPT9, also with the superscript digits 1, 2, 3
    // of the Latin-1 code page.
    if (base.size() == 4 && (equalsFolded(base.substr(0, 3), "COM") || equalsFolded(base.substr(0, 3), "LPT"))) {
        // Unsigned, since 0xb9 in a signed char would be negative and equal none of the values
        // below.
        const unsigned char d = static_cast<unsigned char>(base[3]);
        return (d >= '1' && d <= '9') || d == 0xb9 || d == 0xb2 || d == 0xb3;
    }
    return false;
}

}  // namespace

NameRules hostNameRules()
{
#ifdef _WIN32
    return NameRules::windows;
#else
    return NameRules::posix;
#endif
}

bool refusedByte(unsigned char c, NameRules rules)
{
    if (rules == NameRules::posix)
        return c == 0 || c == '/';
    // This also keeps NUL away from strchr, which would find it as the end of the list.
    if (c < 0x20)
        return true;
    return std::strchr("<>:\"|?*/\\", c) != nullptr;
}

bool cleanLastComponent(std::string& path, std::size_t from, NameRules rules)
{
    if (rules == NameRules::posix) {
        // Only NUL and '/' are refused: found with memchr, as they are rare.
        char* const end = &path[0] + path.size();
        for (const char refused : {'\0', '/'}) {
            for (char* p = &path[0] + from; (p = static_cast<char*>(std::memchr(p, refused, static_cast<std::size_t>(end - p))));)
                *p++ = '_';
        }
    } else {
        for (std::size_t i = from; i < path.size(); ++i) {
            if (refusedByte(static_cast<unsigned char>(path[i]), rules))
                path[i] = '_';
        }
    }
    if (rules == NameRules::windows) {
        // Windows drops dots and spaces at the end of a name, so each of them is replaced, from
        // the back: "a. ." becomes "a___".
        for (std::size_t i = path.size(); i > from && (path[i - 1] == '.' || path[i - 1] == ' '); --i)
            path[i - 1] = '_';
        // Tested on the replaced bytes: "NUL." is "NUL_" by now and no device, while "NUL.txt"
        // becomes "_NUL.txt".
        if (isReservedDeviceName(path.substr(from)))
            path.insert(path.begin() + static_cast<std::ptrdiff_t>(from), '_');
    }
    // Measured last, as the '_' put in front makes the component a byte longer.
    return path.size() - from <= maxComponentLength;
}

std::string cleanComponent(const std::string& component, NameRules rules)
{
    // The verdict on the length is not passed on: a component that is too long comes back cleaned
    // but uncut.
    std::string out(component);
    cleanLastComponent(out, 0, rules);
    return out;
}

}  // namespace pak
}  // namespace gorv
