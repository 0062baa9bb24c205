#include "pak/format/EntryKey.h"

#include "pak/text/TextWriter.h"

namespace gorv {
namespace pak {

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
