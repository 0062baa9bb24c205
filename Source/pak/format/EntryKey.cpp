/*
 * Turns an entry's identifier into text and back. writeEntryId builds the colon form in a plain
 * buffer and readId parses it, while appendIdText builds the form without separators that
 * appendIdForm puts into file names. The functions that return a string wrap the appending ones.
 * id2 and id3 are written only for Layout::v3.
 */
#include "pak/format/EntryKey.h"

#include "pak/text/TextWriter.h"

namespace gorv {
namespace pak {

// With no separators the text cannot be split back into its parts: ab:5:c0 and ab5:c:0 both give
// "ab5c0".
void appendIdText(std::string& out, Layout layout, const Entry& e)
{
    appendHex(out, e.id1);
    if (layout == Layout::v3) {
        appendHex(out, e.id2);
        appendHex(out, e.id3);
    }
}

std::string idText(Layout layout, const Entry& e)
{
    std::string out;
    appendIdText(out, layout, e);
    return out;
}

char* writeEntryId(char* out, Layout layout, const Entry& e)
{
    out = writeHex(out, e.id1);
    if (layout == Layout::v3) {
        *out++ = ':';
        out = writeHex(out, e.id2);
        *out++ = ':';
        out = writeHex(out, e.id3);
    }
    return out;
}

void appendEntryId(std::string& out, Layout layout, const Entry& e)
{
    // The longest identifier takes 8 + 1 + 4 + 1 + 4 = 18 bytes. No zero ends it, so the length
    // comes from the returned end.
    char text[entryIdRoom];
    out.append(text, static_cast<std::size_t>(writeEntryId(text, layout, e) - text));
}

std::string entryId(Layout layout, const Entry& e)
{
    std::string out;
    appendEntryId(out, layout, e);
    return out;
}

void appendNameId(std::string& out, Layout layout, u32 id1, u16 id2)
{
    appendHex(out, id1);
    if (layout == Layout::v3) {
        out += ':';
        appendHex(out, id2);
    }
}

namespace {

// `text`, 1 to `digits` hexadecimal digits, as a number.
bool hexNumber(std::string_view text, std::size_t digits, std::uint32_t& value)
{
    // Leading zeros count towards the limit, and 8 digits at most keep the shift below within 32
    // bits.
    if (text.empty() || text.size() > digits)
        return false;
    value = 0;
    for (const char c : text) {
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        value = value << 4 | d;
    }
    return true;
}

}  // namespace

unsigned readId(std::string_view text, unsigned maxParts, u32& id1, u16& id2, u16& id3)
{
    std::uint32_t parts[3] = {0, 0, 0};
    const std::size_t digits[3] = {8, 4, 4};
    unsigned n = 0;
    for (;;) {
        // Passed again only after a colon, so "1f:2" with maxParts 1 is refused here.
        if (n == maxParts || n == 3)
            return 0;
        const std::size_t colon = text.find(':');
        // A trailing colon, as in "ab:", leaves an empty part, which hexNumber refuses.
        if (!hexNumber(text.substr(0, colon), digits[n], parts[n]))
            return 0;
        ++n;
        if (colon == std::string_view::npos)
            break;
        text.remove_prefix(colon + 1);
    }
    // The outputs are set only once the whole text has parsed; a refused text leaves them as they
    // were.
    id1 = parts[0];
    id2 = static_cast<u16>(parts[1]);
    id3 = static_cast<u16>(parts[2]);
    return n;
}

void appendIdForm(std::string& out, Layout layout, const Entry& e, unsigned counter, std::string_view extension)
{
    appendDecimal(out, e.comp);
    out += '_';
    appendIdText(out, layout, e);
    if (counter > 1) {
        out += '~';
        appendDecimal(out, counter);
    }
    if (!extension.empty()) {
        out += '.';
        out.append(extension.data(), extension.size());
    }
}

void appendIdForm(std::string& out, Layout layout, const Entry& e)
{
    // Counter 0 adds no "~" suffix.
    appendIdForm(out, layout, e, 0, std::string_view(e.tag, 4));
}

std::string idForm(Layout layout, const Entry& e)
{
    std::string out;
    appendIdForm(out, layout, e);
    return out;
}

}  // namespace pak
}  // namespace gorv
