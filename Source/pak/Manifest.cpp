/*
 * Turns a Manifest into JSON text and back. manifestText dumps the scalar fields as one object,
 * cuts off its closing brace and appends the section, name and entry records through appendArray.
 * parseManifest checks the version first, then reads the fields through small helpers that check
 * type and range and throw ManifestError by way of fail. Writing and reading helpers mirror each
 * other, so a key, layout name or text form changed on one side must change on the other. Record
 * order is part of the data: longNames, paths and written refer to names and entries by position.
 */
#include "pak/Manifest.h"

#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "pak/JsonLines.h"

namespace gorv {
namespace pak {

namespace {

using Json = nlohmann::ordered_json;

const char* layoutName(Layout layout)
{
    switch (layout) {
    case Layout::v1: return "v1";
    case Layout::v3: return "v3";
    case Layout::unknown: break;
    }
    return "unknown";
}

// Two lowercase digits per byte, high half first: 63 becomes "3f". reservedOf accepts just this
// form.
std::string hexBytes(const unsigned char* bytes, std::size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string tagString(const char tag[4])
{
    // The length is passed because a tag is four raw bytes with no terminator. The conversion
    // matters for bytes above 127, since dump() throws on a string that is not valid UTF-8.
    return latin1ToUtf8(tag, 4);
}

Json extentJson(const Extent& e)
{
    // The JSON library makes an object, not an array, of a braced list whose elements are all
    // pairs starting with a string.
    return Json{{"offset", e.offset}, {"size", e.size}};
}

Json sectionJson(const Section& s)
{
    return Json{{"recordOffset", s.recordOffset}, {"tag", tagString(s.tag)}, {"dataLength", s.dataLength}};
}

// The "name" comes from the record itself when it was kept, else from longNames under the same
// position, else it is null. "kept" is written too, so that the reader knows which of the two
// places a name belongs in.
Json nameJson(const Manifest& m, std::size_t i)
{
    const Name& n = m.index.names[i];
    Json j{{"recordOffset", n.recordOffset}, {"tag", tagString(n.tag)}, {"id1", n.id1}, {"id2", n.id2},
           {"extra", n.extra}, {"nameOffset", n.nameOffset}, {"nameLength", n.nameLength}, {"kept", n.kept}};
    const auto longName = m.longNames.find(static_cast<u32>(i));
    if (n.kept)
        j["name"] = latin1ToUtf8(n.name);
    else if (longName != m.longNames.end())
        j["name"] = latin1ToUtf8(longName->second);
    else
        j["name"] = nullptr;
    return j;
}

Json entryJson(const Manifest& m, std::size_t i)
{
    const Entry& e = m.index.entries[i];
    Json j{{"index", i},          {"recordOffset", e.recordOffset}, {"comp", e.comp},     {"tag", tagString(e.tag)},
           {"id1", e.id1},        {"id2", e.id2},                   {"id3", e.id3},       {"length", e.length},
           {"offset", e.offset},  {"position", e.position}};
    // Positions past the end of paths give null, which parseManifest refuses: a manifest meant to
    // be read back needs a path for each entry.
    j["path"] = i < m.paths.size() ? Json(latin1ToUtf8(m.paths[i])) : Json(nullptr);
    j["written"] = i < m.written.size() && m.written[i];
    return j;
}

// Appends `"key": [` and one record per line.
template <typename Records>
void appendArray(std::string& out, const char* key, std::size_t count, const Records& record)
{
    // The leading comma continues the object after its previous field, so at least one field must
    // already stand in `out`.
    out += ",\n\"";
    out += key;
    out += "\": [";
    for (std::size_t i = 0; i < count; ++i) {
        // The separator goes before each record, which leaves no comma after the last one. With a
        // count of 0 the array is just the brackets on two lines.
        out += i == 0 ? "\n" : ",\n";
        out += record(i).dump();
    }
    out += "\n]";
}

// Reading back: every field is checked for its type and range.

[[noreturn]] void fail(const std::string& reason)
{
    throw ManifestError{reason};
}

// The reference points into `object` and is valid only as long as that is.
const Json& field(const Json& object, const char* key)
{
    if (!object.is_object())
        fail(std::string("an object was expected where \"") + key + "\" is looked for");
    const auto it = object.find(key);
    if (it == object.end())
        fail(std::string("the field \"") + key + "\" is missing");
    return *it;
}

std::uint64_t number(const Json& object, const char* key, std::uint64_t max)
{
    const Json& v = field(object, key);
    // The parser stores plain non-negative integers as unsigned, but "-0" as signed, which the
    // second half lets through. Fractions, and integers too large for 64 bits, are held as
    // floating point and refused.
    if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0))
        fail(std::string("the field \"") + key + "\" is not a non-negative integer");
    const std::uint64_t n = v.get<std::uint64_t>();
    if (n > max)
        fail(std::string("the field \"") + key + "\" is out of range");
    return n;
}

// The largest value of T is the limit, so the cast cannot cut anything off: for a 16-bit T, 65535
// passes and 65536 fails.
template <typename T>
T numberAs(const Json& object, const char* key)
{
    return static_cast<T>(number(object, key, std::numeric_limits<T>::max()));
}

std::string bytesOf(const Json& object, const char* key)
{
    const Json& v = field(object, key);
    std::string bytes;
    if (!v.is_string() || !utf8ToLatin1(v.get<std::string>(), bytes))
        fail(std::string("the field \"") + key + "\" is not a string of bytes (U+0000..U+00FF)");
    return bytes;
}

void tagOf(const Json& object, char tag[4])
{
    const std::string bytes = bytesOf(object, "tag");
    // Counted after the conversion, so a character above U+007F is one byte here although it takes
    // two in the JSON text.
    if (bytes.size() != 4)
        fail("a tag is not four bytes long");
    std::memcpy(tag, bytes.data(), 4);
}

bool flag(const Json& object, const char* key)
{
    const Json& v = field(object, key);
    if (!v.is_boolean())
        fail(std::string("the field \"") + key + "\" is not true or false");
    return v.get<bool>();
}

const Json& array(const Json& object, const char* key)
{
    const Json& v = field(object, key);
    if (!v.is_array())
        fail(std::string("the field \"") + key + "\" is not an array");
    return v;
}

Extent extentOf(const Json& object, const char* key)
{
    const Json& v = field(object, key);
    Extent e;
    e.offset = numberAs<std::uint64_t>(v, "offset");
    e.size = numberAs<std::uint64_t>(v, "size");
    return e;
}

Layout layoutOf(const std::string& name)
{
    if (name == "v1")
        return Layout::v1;
    if (name == "v3")
        return Layout::v3;
    if (name == "unknown")
        return Layout::unknown;
    // fail never returns, so no value is needed after it.
    fail("the layout \"" + name + "\" is not known");
}

void reservedOf(const Json& object, unsigned char reserved[56])
{
    const Json& v = field(object, "reserved");
    // A value that is not a string becomes an empty one and fails the length check below.
    const std::string hex = v.is_string() ? v.get<std::string>() : std::string();
    if (hex.size() != 112)
        fail("the field \"reserved\" is not 56 bytes in hexadecimal");
    for (std::size_t i = 0; i < 56; ++i) {
        unsigned value = 0;
        for (std::size_t k = 0; k < 2; ++k) {
            const char c = hex[2 * i + k];
            const char* digits = "0123456789abcdef";
            // strchr also finds the terminator of `digits`; without the test for 0, a NUL in the
            // string would count as a digit worth 16.
            const char* at = c != 0 ? std::strchr(digits, c) : nullptr;
            if (!at)
                fail("the field \"reserved\" is not 56 bytes in hexadecimal");
            // For "3f", value goes from 0 to 3 and then to 3 * 16 + 15 = 63.
            value = value * 16 + static_cast<unsigned>(at - digits);
        }
        reserved[i] = static_cast<unsigned char>(value);
    }
}

}  // namespace

std::string manifestText(const Manifest& m)
{
    const Index& x = m.index;
    Json top;
    top["gorvpak"] = manifestVersion;
    top["layout"] = layoutName(x.layout);
    top["header"] = Json{{"version1", x.header.version1}, {"version2", x.header.version2}, {"size", x.header.size}};
    top["fileSize"] = x.fileSize;
    top["reserved"] = hexBytes(x.reserved, sizeof x.reserved);
    top["sectionCount"] = x.sectionCount;
    top["nameCount"] = x.nameCount;
    top["entryCount"] = x.entryCount;
    top["sectionTable"] = extentJson(x.sectionTable);
    top["nameTable"] = extentJson(x.nameTable);
    top["entryTable"] = extentJson(x.entryTable);
    top["namesEnd"] = x.namesEnd;
    top["entriesEnd"] = x.entriesEnd;
    top["dataStart"] = x.dataStart;

    // Dumped without indentation, so all the scalar fields share the first line and the last
    // character is the closing brace.
    std::string out = top.dump();
    out.pop_back();  // the closing brace; the record arrays follow
    appendArray(out, "sections", x.sections.size(), [&](std::size_t i) { return sectionJson(x.sections[i]); });
    appendArray(out, "names", x.names.size(), [&](std::size_t i) { return nameJson(m, i); });
    appendArray(out, "entries", x.entries.size(), [&](std::size_t i) { return entryJson(m, i); });
    out += "\n}\n";
    return out;
}

Manifest parseManifest(const std::string& text)
{
    // With exceptions turned off, a syntax error gives a discarded value, so callers see
    // ManifestError and not the library's own exception.
    const Json top = Json::parse(text, nullptr, false);
    if (top.is_discarded())
        fail("the text is not JSON");
    // Checked before the other fields, so that a manifest of another form is reported as such and
    // not as a missing field. Numbers above 1000 are reported as out of range instead.
    if (number(top, "gorvpak", 1000) != static_cast<std::uint64_t>(manifestVersion))
        fail("the manifest's version is not " + std::to_string(manifestVersion));

    Manifest m;
    Index& x = m.index;
    const Json& layout = field(top, "layout");
    x.layout = layoutOf(layout.is_string() ? layout.get<std::string>() : std::string());
    const Json& header = field(top, "header");
    x.header.version1 = numberAs<u16>(header, "version1");
    x.header.version2 = numberAs<u16>(header, "version2");
    x.header.size = numberAs<u32>(header, "size");
    x.fileSize = numberAs<std::uint64_t>(top, "fileSize");
    reservedOf(top, x.reserved);
    x.sectionCount = numberAs<u32>(top, "sectionCount");
    x.nameCount = numberAs<u32>(top, "nameCount");
    x.entryCount = numberAs<u32>(top, "entryCount");
    x.sectionTable = extentOf(top, "sectionTable");
    x.nameTable = extentOf(top, "nameTable");
    x.entryTable = extentOf(top, "entryTable");
    x.namesEnd = numberAs<std::uint64_t>(top, "namesEnd");
    x.entriesEnd = numberAs<std::uint64_t>(top, "entriesEnd");
    x.dataStart = numberAs<std::uint64_t>(top, "dataStart");

    // array() insists on an array because the loop would also run over other JSON values, such as
    // the members of an object.
    for (const Json& j : array(top, "sections")) {
        Section s;
        s.recordOffset = numberAs<std::uint64_t>(j, "recordOffset");
        tagOf(j, s.tag);
        s.dataLength = numberAs<u32>(j, "dataLength");
        x.sections.push_back(s);
    }
    for (const Json& j : array(top, "names")) {
        Name n;
        n.recordOffset = numberAs<std::uint64_t>(j, "recordOffset");
        tagOf(j, n.tag);
        n.id1 = numberAs<u32>(j, "id1");
        n.id2 = numberAs<u16>(j, "id2");
        n.extra = numberAs<u16>(j, "extra");
        n.nameOffset = numberAs<std::uint64_t>(j, "nameOffset");
        n.nameLength = numberAs<std::uint64_t>(j, "nameLength");
        n.kept = flag(j, "kept");
        const bool hasName = !field(j, "name").is_null();
        // A kept name must be a string, so null fails in bytesOf. A name not kept may be null, and
        // then its length is not compared with anything.
        if (n.kept || hasName) {
            std::string bytes = bytesOf(j, "name");
            if (bytes.size() != n.nameLength)
                fail("a name is not as long as its \"nameLength\"");
            if (n.kept)
                n.name = std::move(bytes);
            else
                m.longNames[static_cast<u32>(x.names.size())] = std::move(bytes);
        }
        x.names.push_back(std::move(n));
    }
    for (const Json& j : array(top, "entries")) {
        Entry e;
        // The third record must say 2, for example. A line moved, repeated or removed in the
        // middle is caught here, before paths and written could go out of step with the entries.
        if (number(j, "index", std::numeric_limits<u32>::max()) != x.entries.size())
            fail("the entries are not in table order");
        e.recordOffset = numberAs<std::uint64_t>(j, "recordOffset");
        e.comp = numberAs<u32>(j, "comp");
        tagOf(j, e.tag);
        e.id1 = numberAs<u32>(j, "id1");
        e.id2 = numberAs<u16>(j, "id2");
        e.id3 = numberAs<u16>(j, "id3");
        e.length = numberAs<u32>(j, "length");
        e.offset = numberAs<u32>(j, "offset");
        e.position = numberAs<std::uint64_t>(j, "position");
        x.entries.push_back(e);
        m.paths.push_back(bytesOf(j, "path"));
        m.written.push_back(flag(j, "written"));
    }
    // Catches records missing from or added at the end of an array, and any change in the number
    // of sections or names, which carry no index of their own.
    if (x.sections.size() != x.sectionCount || x.names.size() != x.nameCount || x.entries.size() != x.entryCount)
        fail("the number of records differs from the counts");
    return m;
}

}  // namespace pak
}  // namespace gorv
