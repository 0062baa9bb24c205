// Names as UTF-8 text. The archives' names and tags are bytes written by
// programs that use Windows' narrow names, in its Western code page
// (Windows-1252); a host whose file names are UTF-8 shows those bytes as
// broken text unless they are made UTF-8.
#ifndef GORV_PAK_UTF8TEXT_H
#define GORV_PAK_UTF8TEXT_H

#include <string>
#include <string_view>

namespace gorv {
namespace pak {

// Whether `bytes` are well-formed UTF-8 throughout (utf8SequenceAt, Text.h).
bool isUtf8(std::string_view bytes);

// Appends the UTF-8 of `bytes` read as Windows-1252: ASCII as it is, 0xa0..0xff
// as U+00A0..U+00FF, 0x80..0x9f as the characters the code page has there
// (0x80 is U+20AC); the five bytes it leaves undefined (0x81, 0x8d, 0x8f,
// 0x90, 0x9d) as U+0081, U+008D, ... as Latin-1 reads them. Every byte has
// a character of its own, so two different byte strings never give the
// same text.
void appendWindows1252AsUtf8(std::string& out, std::string_view bytes);

// `bytes` as UTF-8 text: themselves when they are UTF-8, else their
// Windows-1252 reading, made in `room`.
std::string_view utf8Text(std::string_view bytes, std::string& room);

}  // namespace pak
}  // namespace gorv

#endif
