// Which file names a host accepts, and how a path component is made one
// it accepts. Pure: the rules are a parameter, so the Windows rules are
// checked on every host.
#ifndef GORV_PAK_NAMERULES_H
#define GORV_PAK_NAMERULES_H

#include <cstddef>
#include <string>

namespace gorv {
namespace pak {

// Which file names a host accepts.
//  - posix: any byte but NUL in a component; case matters.
//  - windows: no byte below 0x20 nor any of <>:"|?*, no reserved device
//    name (CON, PRN, AUX, NUL, COM1..9, LPT1..9, ...) with or without an
//    extension, no trailing dot or space; names differing in letter case
//    are the same file.
enum class NameRules { posix, windows };

// The rules of the host this was built for.
NameRules hostNameRules();

// A component longer than this many bytes is refused by common file
// systems; an entry whose name would need one is named by its id form.
const std::size_t maxComponentLength = 255;

// Windows compares names without regard to case, in whatever code page the
// narrow names are in. Folding more than it does only gives an entry a
// distinct path it did not need; folding less could let two entries share
// a file. So ASCII and the Latin letters of the usual code page are folded.
inline unsigned char foldCase(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return static_cast<unsigned char>(c + 0x20);
    if (c >= 0xc0 && c <= 0xde && c != 0xd7)
        return static_cast<unsigned char>(c + 0x20);
    if (c == 0x8a || c == 0x8c || c == 0x8e)
        return static_cast<unsigned char>(c + 0x10);
    if (c == 0x9f)
        return 0xff;
    return c;
}

// Whether the rules refuse this byte in a component.
bool refusedByte(unsigned char c, NameRules rules);

// Cleans, in place, the component that starts at `from` and runs to the
// end of `path` (see cleanComponent); false when it comes out too long.
bool cleanLastComponent(std::string& path, std::size_t from, NameRules rules);

// One path component as the host accepts it: bytes the rules refuse become
// '_', a reserved device name gets a leading '_', trailing dots and spaces
// become '_' (Windows). The component must not be empty, "." or "..".
std::string cleanComponent(const std::string& component, NameRules rules);

}  // namespace pak
}  // namespace gorv

#endif
