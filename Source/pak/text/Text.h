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
#include <string_view>

#include "pak/base/Error.h"
#include "pak/text/TextWriter.h"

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

// The length of the well-formed UTF-8 sequence that starts at s[i] (2 to 4
// bytes: no overlong form, no surrogate, nothing past U+10FFFF), or 0 when
// s[i] starts none. s[i] is at least 0x80.
inline std::size_t utf8SequenceAt(std::string_view s, std::size_t i)
{
    const unsigned char lead = static_cast<unsigned char>(s[i]);
    std::size_t length;
    unsigned char low = 0x80, high = 0xbf;  // the bounds of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0;  // overlong below U+0800
        else if (lead == 0xed)
            high = 0x9f;  // surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0)
            low = 0x90;  // overlong below U+10000
        else if (lead == 0xf4)
            high = 0x8f;  // past U+10FFFF
    } else {
        return 0;
    }
    if (s.size() - i < length)
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char c = static_cast<unsigned char>(s[i + k]);
        if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xbf))
            return 0;
    }
    return length;
}

// `s` for a message on standard error, where a name from an archive or a
// manifest must not garble the line or steer the terminal: control bytes
// are written as \xNN, everything else as it is.
//
// Control bytes are those below 0x20, 0x7f, and the C1 controls. A terminal
// that decodes UTF-8 acts on the code points U+0080..U+009F (bytes c2 80 ..
// c2 9f); one that does not acts on the single bytes 0x80..0x9f. Those
// bytes are also the continuation bytes of UTF-8, which names in other
// scripts are full of ("\xc5\x9b" is a letter): escaping every one would
// make each such name unreadable in messages. So a byte 0x80..0x9f is
// escaped when it is not part of a well-formed UTF-8 sequence (no UTF-8
// text holds it, and a terminal of either kind may take it for a control),
// and both bytes of U+0080..U+009F are; a well-formed sequence of any other
// code point is kept whole. Other bytes that are not UTF-8 (0xa0..0xff
// alone) are printable characters to a terminal that does not decode UTF-8
// and a replacement mark to one that does: kept.
inline std::string escapedForMessage(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    const auto escape = [&out](unsigned char c) { appendByteEscape(out, c); };
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7f) {
            escape(c);
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (const std::size_t length = utf8SequenceAt(s, i)) {
            if (c == 0xc2 && static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
                escape(c);  // U+0080..U+009F
                escape(static_cast<unsigned char>(s[i + 1]));
            } else {
                out.append(s, i, length);
            }
            i += length;
        } else {
            if (c <= 0x9f)
                escape(c);
            else
                out += static_cast<char>(c);
            ++i;
        }
    }
    return out;
}

// A failure about one file as a message names it: "path: reason", the path
// escaped as above.
inline std::string fileMessage(const Error& e)
{
    return escapedForMessage(e.path) + ": " + e.reason();
}

}  // namespace pak
}  // namespace gorv

#endif
