// Archive bytes shown to a person.
//
// Names and tags are arbitrary bytes. Written to a terminal as they are, a
// name holding an escape sequence could retitle or clear the terminal of
// whoever lists the archive; so on a terminal every control byte (C0, DEL
// and C1) is shown as '?', as ls does. Into a pipe or a file the bytes go
// unchanged, so that scripts see what the archive stores.
#ifndef GORV_PAK_TEXT_H
#define GORV_PAK_TEXT_H

#include <cstddef>
#include <string>

namespace gorv {
namespace pak {

// True for the bytes a terminal may act on: below 0x20, 0x7f, 0x80..0x9f.
inline bool isControlByte(unsigned char c)
{
    return c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f);
}

// `n` bytes as they may be shown on a terminal: control bytes become '?'.
inline std::string terminalSafe(const char* bytes, std::size_t n)
{
    std::string out(bytes, n);
    for (char& c : out) {
        if (isControlByte(static_cast<unsigned char>(c)))
            c = '?';
    }
    return out;
}

// `s` for a message on standard error: control bytes (below 0x20, 0x7f) as
// \xNN, so that a name cannot garble the line; everything else as it is.
inline std::string escapedForMessage(const std::string& s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace pak
}  // namespace gorv

#endif
