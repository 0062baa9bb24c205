// Numbers and archive bytes written as text: decimal, hexadecimal, the
// \xNN escape of a byte in a message, and JSON strings.
//
// Every command writes through these, at `out` with room given (for
// listings of a million entries, with no string in between) or appended to
// a string.
#ifndef GORV_PAK_TEXTWRITER_H
#define GORV_PAK_TEXTWRITER_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace gorv {
namespace pak {

// A number in decimal at `out`, which has room for decimalRoom bytes;
// returns the end.
const std::size_t decimalRoom = 20;
char* writeDecimal(char* out, std::uint64_t value);
void appendDecimal(std::string& out, std::uint64_t value);

// A number in lower-case hexadecimal without prefix, with leading zeros up
// to `digits` digits (1: none) at `out`, which has room for hexRoom bytes;
// returns the end.
const std::size_t hexRoom = 16;
char* writeHex(char* out, std::uint64_t value, unsigned digits = 1);
void appendHex(std::string& out, std::uint64_t value, unsigned digits = 1);
std::string hexText(std::uint64_t value);

// Each of the `n` bytes as two lower-case hexadecimal digits.
void appendHexBytes(std::string& out, const unsigned char* bytes, std::size_t n);

// A byte in a message as "\xNN", lower case.
void appendByteEscape(std::string& out, unsigned char c);

// Which bytes a JSON string escapes. Names and tags are bytes in no known
// encoding; in JSON they are strings whose code points are the bytes
// themselves (U+0000..U+00FF, Latin-1), so that any byte survives the trip.
// Both forms escape the quote, the backslash and U+0000..U+001F, and write
// U+00A0..U+00FF as two bytes of UTF-8; a JSON reader takes either back to
// the same bytes. They differ in the bytes 0x08, 0x0c and 0x7f..0x9f, and
// each form is relied on as it is:
enum class JsonEscapes {
    // Listings a person or a script reads (list --json, verify --json):
    // DEL and the C1 controls U+0080..U+009F are escaped too, as \u00xx,
    // so that a line is safe to print on a terminal, which may act on them.
    // \n, \r and \t are escaped by letter, every other control as \u00xx
    // (\b and \f included).
    terminalSafe,
    // The manifest: escaped as the JSON library writes strings (nlohmann's
    // dump() with ensure_ascii off), which is how manifests have always been
    // written and how every other JSON document of gorvpak (info --json) is
    // written: \b, \t, \n, \f and \r by letter, the other controls below
    // U+0020 as \u00xx, DEL as itself and U+0080..U+009F as UTF-8. Unpack
    // writes the same manifest bytes as before for the same archive.
    controlsOnly,
};

// The most bytes writeJsonString writes for `n` bytes.
inline std::size_t jsonStringRoom(std::size_t n)
{
    return 6 * n + 2;
}

// The bytes as a quoted JSON string of Latin-1 code points at `out`, which
// has room for jsonStringRoom(n) bytes; returns the end of what was written.
char* writeJsonString(char* out, const char* bytes, std::size_t n,
                      JsonEscapes escapes = JsonEscapes::terminalSafe);
void appendJsonString(std::string& out, const char* bytes, std::size_t n,
                      JsonEscapes escapes = JsonEscapes::terminalSafe);

// UTF-8 text (well-formed: Utf8Text.h) as a quoted JSON string of its own
// characters, at `out` with room for jsonStringRoom(n) bytes; returns the
// end. For the paths of listings, which name files by their text: escaped
// as JsonEscapes::terminalSafe escapes (the C1 controls U+0080..U+009F too,
// as \u00xx), every other character written as its UTF-8.
char* writeJsonText(char* out, const char* text, std::size_t n);

}  // namespace pak
}  // namespace gorv

#endif
