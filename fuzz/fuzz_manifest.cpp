// Fuzz target: reading an unpacked directory's manifest (pak::parseManifest),
// the one input of pack that a user edits by hand.
//
// Input: the manifest's text; or, when the first byte is 1, a text made
// by repeating pieces of the input (expandedText), so that deep nesting and
// records of many keys, far longer than the fuzzer's inputs, are in reach.
//
// Any text must either be read or refused with an Error (no other
// exception, no crash, no hang); a manifest that is read must be written
// back (pak::manifestText) as a text that reads again to the same manifest,
// record for record and field for field, so that nothing read is lost or
// changed on the way. (Two fields of a name record are not kept as given
// but follow from the others, as the index holds them: its recordOffset,
// from nameOffset, and "kept", from nameLength; a recordOffset apart from
// where its name puts it is only noted, for pack to refuse in place.) Nothing may take more time or memory than a small
// multiple of the text's length (libFuzzer's -timeout and -rss_limit_mb).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>

#include "FuzzSupport.h"
#include "pak/manifest/Manifest.h"

namespace {

using fuzzsupport::fail;
namespace pak = gorv::pak;

// The most bytes an expanded text takes: reading it stays well within the
// run's time-out even with sanitizers.
const std::size_t maxExpanded = 4u << 20;

// The text of an input whose first byte is 1: two bytes of a count n (big
// endian), then up to five pieces separated by the byte 1: a prefix, A, a
// middle, B and a suffix. The text is the prefix, A n times, the middle, B
// n times and the suffix; the byte 2 in A or B stands for the number of the
// repetition in decimal. For example the pieces {"x": and [ and nothing and
// ] and } nest n arrays; {"k<2>":0, (<2> the byte 2), then nothing, nothing,
// nothing and } make an object of n distinct keys. n is lowered so that the
// text stays within maxExpanded.
std::string expandedText(std::string_view input)
{
    if (input.size() < 3)
        return std::string();
    std::size_t n = std::size_t(static_cast<unsigned char>(input[1])) << 8 | static_cast<unsigned char>(input[2]);
    std::string_view pieces[5];
    std::string_view rest = input.substr(3);
    for (std::size_t i = 0; i < 5; ++i) {
        const std::size_t end = i < 4 ? rest.find('\x01') : std::string_view::npos;
        pieces[i] = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    // A byte of A or B gives at most five (the byte 2: n < 65536).
    const std::size_t once = 5 * (pieces[1].size() + pieces[3].size());
    if (once > 0 && n * once > maxExpanded)
        n = maxExpanded / once;
    std::string text(pieces[0]);
    const auto repeat = [&text, n](std::string_view piece) {
        for (std::size_t k = 0; k < n && !piece.empty(); ++k) {
            for (const char c : piece) {
                if (c == '\x02')
                    text += std::to_string(k);
                else
                    text += c;
            }
        }
    };
    repeat(pieces[1]);
    text += pieces[2];
    repeat(pieces[3]);
    text += pieces[4];
    return text;
}

// The first field in which two manifests differ, or null.
const char* difference(const pak::Manifest& a, const pak::Manifest& b)
{
    const pak::Catalog& c = a.catalog;
    const pak::Catalog& d = b.catalog;
    const pak::Tables& x = c.tables;
    const pak::Tables& y = d.tables;
    if (std::tie(x.layout, x.fileSize, x.header.version1, x.header.version2, x.header.size, x.sectionCount,
                 x.nameCount, x.entryCount, x.namesEnd, x.entriesEnd, x.dataStart) !=
            std::tie(y.layout, y.fileSize, y.header.version1, y.header.version2, y.header.size, y.sectionCount,
                     y.nameCount, y.entryCount, y.namesEnd, y.entriesEnd, y.dataStart) ||
        std::memcmp(x.reserved, y.reserved, sizeof x.reserved) != 0)
        return "the header fields";
    const auto sameExtent = [](const pak::Extent& e, const pak::Extent& f) {
        return e.offset == f.offset && e.size == f.size;
    };
    if (!sameExtent(x.sectionTable, y.sectionTable) || !sameExtent(x.nameTable, y.nameTable) ||
        !sameExtent(x.entryTable, y.entryTable))
        return "the tables' extents";
    if (x.sections.size() != y.sections.size() || c.names.size() != d.names.size() ||
        x.entries.size() != y.entries.size())
        return "the number of records";
    for (std::size_t i = 0; i < x.sections.size(); ++i) {
        const pak::Section& s = x.sections[i];
        const pak::Section& t = y.sections[i];
        if (s.recordOffset != t.recordOffset || std::memcmp(s.tag, t.tag, 4) != 0 || s.dataLength != t.dataLength)
            return "a section record";
    }
    for (std::size_t i = 0; i < c.names.size(); ++i) {
        const pak::NameRecord& n = c.names[i];
        const pak::NameRecord& o = d.names[i];
        if (std::make_tuple(c.recordOffset(i), n.id1, n.id2, n.extra, n.nameOffset, c.nameLength(i), n.kept(),
                            c.name(i)) != std::make_tuple(d.recordOffset(i), o.id1, o.id2, o.extra, o.nameOffset,
                                                          d.nameLength(i), o.kept(), d.name(i)) ||
            std::memcmp(n.tag, o.tag, 4) != 0)
            return "a name record";
    }
    if (a.namesWithoutBytes != b.namesWithoutBytes)
        return "the names without bytes";
    for (std::size_t i = 0; i < x.entries.size(); ++i) {
        const pak::Entry& e = x.entries[i];
        const pak::Entry& f = y.entries[i];
        if (std::tie(e.recordOffset, e.comp, e.id1, e.id2, e.id3, e.length, e.offset, e.position) !=
                std::tie(f.recordOffset, f.comp, f.id1, f.id2, f.id3, f.length, f.offset, f.position) ||
            std::memcmp(e.tag, f.tag, 4) != 0)
            return "an entry record";
    }
    if (a.paths != b.paths || a.written != b.written)
        return "the entries' paths";
    if (c.longNames != d.longNames)
        return "the long names";
    if (a.sums != b.sums)
        return "the fingerprints";
    if (a.gaps.size() != b.gaps.size())
        return "the uncovered runs";
    for (std::size_t i = 0; i < a.gaps.size(); ++i)
        if (!sameExtent(a.gaps[i], b.gaps[i]))
            return "the uncovered runs";
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string expanded;
    if (size > 0 && data[0] == 1)
        expanded = expandedText(input);
    const std::string_view text = size > 0 && data[0] == 1 ? std::string_view(expanded) : input;
    pak::Manifest m;
    try {
        m = pak::parseManifest(text);
    } catch (const pak::Error&) {
        return 0;
    }
    const std::string written = pak::manifestText(m);
    pak::Manifest again;
    try {
        again = pak::parseManifest(written);
    } catch (const pak::Error& e) {
        fail("a manifest that was read, written back, does not read: %s", e.reason().c_str());
    }
    if (const char* what = difference(m, again))
        fail("a manifest that was read, written back and read again, differs in %s", what);
    return 0;
}
