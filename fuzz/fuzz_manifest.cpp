// Fuzz target: reading an unpacked directory's manifest (pak::parseManifest),
// the one input of pack that a user edits by hand.
//
// Input: the manifest's text.
//
// Any text must either be read or refused with a ManifestError (no other
// exception, no crash, no hang); a manifest that is read must be written
// back (pak::manifestText) as a text that reads again to the same manifest,
// record for record and field for field, so that nothing read is lost or
// changed on the way.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>

#include "FuzzSupport.h"
#include "pak/Manifest.h"

namespace {

using fuzzsupport::fail;
namespace pak = gorv::pak;

// The first field in which two manifests differ, or null.
const char* difference(const pak::Manifest& a, const pak::Manifest& b)
{
    const pak::Index& x = a.index;
    const pak::Index& y = b.index;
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
    if (x.sections.size() != y.sections.size() || x.names.size() != y.names.size() ||
        x.entries.size() != y.entries.size())
        return "the number of records";
    for (std::size_t i = 0; i < x.sections.size(); ++i) {
        const pak::Section& s = x.sections[i];
        const pak::Section& t = y.sections[i];
        if (s.recordOffset != t.recordOffset || std::memcmp(s.tag, t.tag, 4) != 0 || s.dataLength != t.dataLength)
            return "a section record";
    }
    for (std::size_t i = 0; i < x.names.size(); ++i) {
        const pak::Name& n = x.names[i];
        const pak::Name& o = y.names[i];
        if (std::tie(n.recordOffset, n.id1, n.id2, n.extra, n.nameOffset, n.nameLength, n.kept, n.name) !=
                std::tie(o.recordOffset, o.id1, o.id2, o.extra, o.nameOffset, o.nameLength, o.kept, o.name) ||
            std::memcmp(n.tag, o.tag, 4) != 0)
            return "a name record";
    }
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
    if (a.longNames != b.longNames)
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
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    pak::Manifest m;
    try {
        m = pak::parseManifest(text);
    } catch (const pak::ManifestError&) {
        return 0;
    }
    const std::string written = pak::manifestText(m);
    pak::Manifest again;
    try {
        again = pak::parseManifest(written);
    } catch (const pak::ManifestError& e) {
        fail("a manifest that was read, written back, does not read: %s", e.reason.c_str());
    }
    if (const char* what = difference(m, again))
        fail("a manifest that was read, written back and read again, differs in %s", what);
    return 0;
}
