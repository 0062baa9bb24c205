// Unit tests of archive bytes in JSON (pak/text/JsonLines.h) and of the manifest
// (pak/manifest/Manifest.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "AllocationWatch.h"
#include "pak/files/Input.h"
#include "pak/text/JsonLines.h"
#include "pak/manifest/Manifest.h"
#include "pak/files/PositionalFile.h"
#include "pak/format/Writer.h"

namespace {

// Checks that a manifest turned into text and parsed back loses nothing, and that text which is
// not a manifest is refused with the right reason. Two sources feed the tests: a string of all 256
// byte values, for whatever has to be escaped, and a sample manifest whose text the later tests
// edit by searching for exact pieces of it. The expected text of the writer comes from a second,
// slower construction through the JSON library. Changing the sample's values or the order of the
// written fields therefore breaks the searches and expected messages further down.
std::string allBytes()
{
    std::string bytes;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
    // loop.
    for (int b = 0; b < 256; ++b)
        bytes += static_cast<char>(b);
    return bytes;
}

// The manifest's text as nlohmann::json writes it, record by record (how
// manifestText made it before it wrote the records itself).
std::string manifestByTheJsonLibrary(const gorv::pak::Manifest& m)
{
    using Json = nlohmann::ordered_json;
    using gorv::pak::latin1ToUtf8;
    const gorv::pak::Catalog& c = m.catalog;
    const gorv::pak::Tables& x = c.tables;
    // Tags have no terminating NUL and may contain one, so the length is passed.
    const auto tag = [](const char t[4]) { return latin1ToUtf8(t, 4); };
    const auto extent = [](const gorv::pak::Extent& e) { return Json{{"offset", e.offset}, {"size", e.size}}; };
    // An identifier's parts in hexadecimal, joined by ':'.
    const auto id = [](std::initializer_list<unsigned long> parts) {
        std::string text;
        for (const unsigned long part : parts) {
            // The parts are at most 32 bits wide, so eight digits and the NUL fit.
            char digits[16];
            std::snprintf(digits, sizeof digits, "%lx", part);
            // The separator goes in only once there is text before it: 0xab, 5 and 0xc0 give
            // "ab:5:c0".
            text += (text.empty() ? "" : ":") + std::string(digits);
        }
        return text;
    };
    // Version 3 identifiers have two parts in a name and three in an entry; any other layout
    // writes the first part alone.
    const bool v3 = x.layout == gorv::pak::Layout::v3;
    std::string reserved;
    for (unsigned char b : x.reserved) {
        // The high half of the byte comes first, so 0x25 becomes "25" and each byte takes two
        // digits, leading zero included.
        reserved += "0123456789abcdef"[b >> 4];
        reserved += "0123456789abcdef"[b & 15];
    }
    // The ordered JSON type keeps fields in the order they are assigned. The comparison is of
    // text, so moving an assignment below changes the result.
    Json top;
    top["gorvpak"] = gorv::pak::manifestVersion;
    top["layout"] = x.layout == gorv::pak::Layout::v1 ? "v1" : x.layout == gorv::pak::Layout::v3 ? "v3" : "unknown";
    top["header"] = Json{{"version1", x.header.version1}, {"version2", x.header.version2}, {"size", x.header.size}};
    top["fileSize"] = x.fileSize;
    top["reserved"] = reserved;
    top["sectionCount"] = x.sectionCount;
    top["nameCount"] = x.nameCount;
    top["entryCount"] = x.entryCount;
    top["sectionTable"] = extent(x.sectionTable);
    top["nameTable"] = extent(x.nameTable);
    top["entryTable"] = extent(x.entryTable);
    top["namesEnd"] = x.namesEnd;
    top["entriesEnd"] = x.entriesEnd;
    top["dataStart"] = x.dataStart;
    // Without an origin the field is left out altogether, not written as null.
    if (m.origin)
        top["archive"] = Json{{"path", latin1ToUtf8(m.origin->path)},
                              {"size", m.origin->stamp.size},
                              {"modified", m.origin->stamp.modified}};
    // The closing brace is taken off so that the arrays can be appended as further fields of the
    // same object; it is put back at the end.
    std::string out = top.dump();
    out.pop_back();
    // Puts each record on a line of its own. The line break before the closing bracket is written
    // even when there are no records, so an empty array is "[", a line break and "]".
    const auto array = [&out](const char* key, std::size_t count, const auto& record) {
        out += ",\n\"";
        out += key;
        out += "\": [";
        for (std::size_t i = 0; i < count; ++i) {
            out += i == 0 ? "\n" : ",\n";
            out += record(i).dump();
        }
        out += "\n]";
    };
    array("sections", x.sections.size(), [&](std::size_t i) {
        const gorv::pak::Section& s = x.sections[i];
        return Json{{"recordOffset", s.recordOffset}, {"tag", tag(s.tag)}, {"dataLength", s.dataLength}};
    });
    array("names", c.names.size(), [&](std::size_t i) {
        const gorv::pak::NameRecord& n = c.names[i];
        Json j{{"recordOffset", c.recordOffset(i)},
               {"tag", tag(n.tag)},
               {"id", v3 ? id({n.id1, n.id2}) : id({n.id1})},
               {"extra", n.extra}, {"nameOffset", n.nameOffset}, {"nameLength", c.nameLength(i)},
               {"kept", n.kept()}};
        // The bytes of a name come from one of three places: the catalog if it was kept, else the
        // long names under the same index, else nowhere, which is written as null.
        const auto longName = c.longNames.find(static_cast<gorv::u32>(i));
        if (n.kept())
            j["name"] = latin1ToUtf8(std::string(c.name(i)));
        else if (longName != c.longNames.end())
            j["name"] = latin1ToUtf8(longName->second);
        else
            j["name"] = nullptr;
        return j;
    });
    array("entries", x.entries.size(), [&](std::size_t i) {
        const gorv::pak::Entry& e = x.entries[i];
        Json j{{"index", i},         {"recordOffset", e.recordOffset}, {"comp", e.comp},   {"tag", tag(e.tag)},
               {"id", v3 ? id({e.id1, e.id2, e.id3}) : id({e.id1})},
               {"length", e.length}, {"offset", e.offset}, {"position", e.position}};
        // The paths and the written flags may be shorter than the entry table. An entry beyond
        // their end gets a null path and counts as not written.
        j["path"] = i < m.paths.size() ? Json(latin1ToUtf8(m.paths[i])) : Json(nullptr);
        j["written"] = i < m.written.size() && m.written[i];
        return j;
    });
    // Sums and gaps are not produced here, so the result equals the writer's only for a manifest
    // that has neither.
    out += "\n}\n";
    return out;
}

// A manifest with every kind of record and field values at their limits.
gorv::pak::Manifest sampleManifest()
{
    // The parser must accept this manifest, so the counts below agree with the number of records
    // added: two sections, two names, two entries.
    gorv::pak::Manifest m;
    gorv::pak::Tables& x = m.catalog.tables;
    x.layout = gorv::pak::Layout::v3;
    x.header = {0, 2, 7};
    // The file size, the data start and the entry positions need more than 32 bits, so a field
    // narrowed on the way would come back changed.
    x.fileSize = 5000000000ull;
    // The product is cut to a byte, so the values jump about: index 6 gives 222, index 7 gives 259
    // - 256 = 3.
    for (int i = 0; i < 56; ++i)
        x.reserved[i] = static_cast<unsigned char>(i * 37);
    x.sectionCount = 2;
    x.nameCount = 2;
    x.entryCount = 2;
    x.sectionTable = {64, 28};
    x.nameTable = {128, 90};
    x.entryTable = {218, 52};
    // The names end at 210, before their table does at 128 + 90 = 218, while the entries end
    // exactly at 218 + 52 = 270. An end computed from the table would thus differ from the one
    // stored.
    x.namesEnd = 210;
    x.entriesEnd = 270;
    x.dataStart = 4294967296ull + 12;
    x.sections.resize(2);
    std::memcpy(x.sections[0].tag, "NAME", 4);
    x.sections[0] = {68, {'N', 'A', 'M', 'E'}, 90};
    x.sections[1] = {80, {'E', 'N', 'T', '\xff'}, 52};
    // The name holds a NUL, a byte above 0x7f and a line break. The explicit length 4 keeps what
    // follows the NUL, and it has to equal the name length given before it.
    m.catalog.addName({132, {'T', 'E', 'X', 'T'}, 0xab, 5, 0xbeef, 132, 4, true, std::string("a\0\xe9\n", 4)});
    m.catalog.addName({150, {'\0', '\x1b', '"', '\\'}, 1, 2, 3, 150, 70000, false, ""});
    // The key is the index of the name just added. That name was added as not kept, with an empty
    // text and length 70000, so its bytes have to come from here.
    m.catalog.longNames[1] = std::string(70000, '\x85');
    x.entries.resize(2);
    // The offset is the largest 32-bit value, and the position is 8589934591, which needs 33 bits.
    x.entries[0] = {222, 1, {'T', 'E', 'X', 'T'}, 0xab, 5, 0xc0, 10, 4294967295u, 4294967296ull + 4294967295u};
    x.entries[1] = {248, 0, {'M', 'I', 'S', 'C'}, 7, 8, 9, 0, 0, x.dataStart};
    m.paths = {"dir/a\xe9.TEXT", "0_789.MISC"};
    m.written = {true, false};

    // Keyed by entry index. The leading zero digit shows whether the sum is written at its full 16
    // digits.
    m.sums[0] = 0x0123456789abcdefull;
    // Gaps ascend and stay inside the file: the first ends at 40 + 24 = 64, before the second
    // starts at 300. Later cases move the second one to break each of these rules.
    m.gaps = {{40, 24}, {300, 1}};
    // Modified before 1970, in a directory whose name is not UTF-8.
    m.origin = gorv::pak::ArchiveOrigin{"/m\xe9" "dia/a \"b\".pak", {5000000000ull, -1500000001ll}};
    return m;
}

}  // namespace

// Nothing is parsed here, so the manifest need not be consistent: the name and entry counts stay
// at their defaults although 64 of each are added. What matters is that every byte value passes
// through the tags, names and paths, and that numbers reach their limits.
TEST(PakManifest, TheTextIsWhatTheJsonLibraryWrites)
{
    const std::string bytes = allBytes();
    gorv::pak::Manifest m;
    gorv::pak::Tables& x = m.catalog.tables;
    x.layout = gorv::pak::Layout::v3;
    x.header = {0, 2, 0xffffffffu};
    x.fileSize = 18446744073709551615ull;
    x.sectionCount = 64;
    for (int i = 0; i < 64; ++i) {
        gorv::pak::Section s;
        // Four bytes per section over 64 sections cover all 256 values once.
        std::memcpy(s.tag, bytes.data() + 4 * i, 4);
        s.recordOffset = 68 + 8 * i;
        // The remainder is at most 15, so the sum reaches 0xffffffff without wrapping.
        s.dataLength = 0xfffffff0u + static_cast<gorv::u32>(i % 16);
        x.sections.push_back(s);
    }
    for (int i = 0; i < 64; ++i) {
        gorv::pak::Name n;
        std::memcpy(n.tag, bytes.data() + 4 * i, 4);
        n.id1 = 0xffffffffu - static_cast<gorv::u32>(i);
        n.id2 = static_cast<gorv::u16>(i * 1000);
        n.extra = 65535;
        n.nameOffset = 1000 + 7 * static_cast<std::uint64_t>(i);
        // Every third name, starting with the first, is not kept. Half of those get a long name
        // below and the others get none, so the loop produces all three ways a name is written.
        n.kept = i % 3 != 0;
        // Start and length both grow with the index: name 1 is 3 bytes from byte 1, name 62 is 186
        // bytes from byte 62, ending at 248 and so still inside the 256.
        n.name = n.kept ? bytes.substr(static_cast<std::size_t>(i), static_cast<std::size_t>(i * 3)) : std::string();
        n.nameLength = n.kept ? n.name.size() : gorv::pak::maxKeptName + 1 + static_cast<std::uint64_t>(i);
        // A remainder of 3 implies a multiple of 3, so only names that are not kept come here: 3,
        // 9, 15 and so on.
        if (i % 6 == 3)
            m.catalog.longNames[static_cast<gorv::u32>(i)] = bytes;
        m.catalog.addName(n);
        gorv::pak::Entry e;
        // Walks the bytes from the end, so the entry tags differ from the section and name tags of
        // the same index; the last one starts at 252 - 252 = 0.
        std::memcpy(e.tag, bytes.data() + 252 - 4 * i, 4);
        e.id1 = static_cast<gorv::u32>(i) << 20;
        e.position = 4294967296ull * static_cast<std::uint64_t>(i);
        x.entries.push_back(e);
        // Paths grow from the last byte alone to the 127 bytes from 129 on.
        m.paths.push_back(bytes.substr(static_cast<std::size_t>(255 - 2 * i)));
        m.written.push_back(i % 2 == 0);
    }
    m.paths.pop_back();  // the last entry without a path
    // The lowest 64-bit value is written as a subtraction because 9223372036854775808 does not fit
    // a signed literal before the minus is applied.
    m.origin = gorv::pak::ArchiveOrigin{"/" + bytes, {18446744073709551615ull, -9223372036854775807ll - 1}};
    EXPECT_EQ(gorv::pak::manifestText(m), manifestByTheJsonLibrary(m));
    // A default manifest covers the empty arrays and the layout that is neither v1 nor v3.
    EXPECT_EQ(gorv::pak::manifestText(gorv::pak::Manifest()), manifestByTheJsonLibrary(gorv::pak::Manifest()));
}

// Each byte is written as the code point of the same number, which keeps the text valid UTF-8
// whatever the bytes were. The line is parsed by the JSON library rather than by the code under
// test, so a mistake shared by writer and reader would still show.
TEST(PakJson, EveryByteSurvivesAsALatin1CodePoint)
{
    const std::string bytes = allBytes();
    std::string line;
    // The number is the largest 64-bit value; passing through a double would round it to
    // 18446744073709551616.
    gorv::pak::JsonLine(line).string("s", bytes).number("n", 18446744073709551615ull).null("z").end();
    ASSERT_EQ(line.back(), '\n');
    // Nothing a terminal acts on is left unescaped.
    for (unsigned char c : line.substr(0, line.size() - 1))
        EXPECT_FALSE(c < 0x20 || c == 0x7f) << int(c);
    // These two bytes are U+009B in UTF-8, a control character that some terminals take as the
    // start of an escape sequence. The loop above looks at single bytes below 0x20 and at 0x7f, so
    // it would not notice them.
    EXPECT_EQ(line.find("\xc2\x9b"), std::string::npos);

    const nlohmann::json j = nlohmann::json::parse(line);
    std::string back;
    ASSERT_TRUE(gorv::pak::utf8ToLatin1(j.at("s").get<std::string>(), back));
    EXPECT_EQ(back, bytes);
    EXPECT_EQ(j.at("n").get<std::uint64_t>(), 18446744073709551615ull);
    EXPECT_TRUE(j.at("z").is_null());
    EXPECT_EQ(gorv::pak::latin1ToUtf8(bytes), j.at("s").get<std::string>());

    EXPECT_FALSE(gorv::pak::utf8ToLatin1("\xc4\x80", back));  // U+0100
    // A lead byte with nothing after it is refused, and so is a bare 0xe9, which in UTF-8 opens a
    // sequence of three bytes.
    EXPECT_FALSE(gorv::pak::utf8ToLatin1("\xc3", back));
    EXPECT_FALSE(gorv::pak::utf8ToLatin1("\xe9", back));
}

// Fields are compared one by one first, so that a failure names the field; the comparison of the
// whole text at the end then covers what was not looked at singly.
TEST(PakManifest, EveryFieldRoundTrips)
{
    const gorv::pak::Manifest m = sampleManifest();
    const gorv::pak::Tables& x = m.catalog.tables;
    const std::string text = gorv::pak::manifestText(m);
    // One record a line.
    EXPECT_NE(text.find("\n{\"recordOffset\":132,"), std::string::npos);
    const gorv::pak::Manifest r = gorv::pak::parseManifest(text);
    const gorv::pak::Tables& y = r.catalog.tables;
    EXPECT_EQ(y.layout, x.layout);
    EXPECT_EQ(y.header.version1, 0);
    EXPECT_EQ(y.header.version2, 2);
    EXPECT_EQ(y.header.size, 7u);
    EXPECT_EQ(y.fileSize, x.fileSize);
    EXPECT_EQ(std::memcmp(y.reserved, x.reserved, 56), 0);
    EXPECT_EQ(y.sectionCount, 2u);
    EXPECT_EQ(y.nameCount, 2u);
    EXPECT_EQ(y.entryCount, 2u);
    EXPECT_EQ(y.sectionTable.offset, 64u);
    EXPECT_EQ(y.sectionTable.size, 28u);
    EXPECT_EQ(y.nameTable.offset, 128u);
    EXPECT_EQ(y.entryTable.size, 52u);
    EXPECT_EQ(y.namesEnd, 210u);
    EXPECT_EQ(y.entriesEnd, 270u);
    EXPECT_EQ(y.dataStart, x.dataStart);
    ASSERT_EQ(y.sections.size(), 2u);
    EXPECT_EQ(y.sections[1].recordOffset, 80u);
    EXPECT_EQ(std::string(y.sections[1].tag, 4), std::string(x.sections[1].tag, 4));
    EXPECT_EQ(y.sections[1].dataLength, 52u);
    // The sizes are asserted, not merely expected, because the loop below indexes both manifests.
    ASSERT_EQ(r.catalog.names.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const gorv::pak::NameRecord& a = m.catalog.names[i];
        const gorv::pak::NameRecord& b = r.catalog.names[i];
        EXPECT_EQ(r.catalog.recordOffset(i), m.catalog.recordOffset(i));
        EXPECT_EQ(std::string(b.tag, 4), std::string(a.tag, 4));
        EXPECT_EQ(b.id1, a.id1);
        EXPECT_EQ(b.id2, a.id2);
        EXPECT_EQ(b.extra, a.extra);
        EXPECT_EQ(b.nameOffset, a.nameOffset);
        EXPECT_EQ(r.catalog.nameLength(i), m.catalog.nameLength(i));
        EXPECT_EQ(b.kept(), a.kept());
        EXPECT_EQ(r.catalog.name(i), m.catalog.name(i));
    }
    EXPECT_EQ(r.catalog.longNames, m.catalog.longNames);
    // The second name was not kept, but its bytes came with the text, so no name is listed as
    // lacking them.
    EXPECT_TRUE(r.namesWithoutBytes.empty());
    EXPECT_EQ(r.firstNameApart, gorv::pak::noNameApart);
    ASSERT_EQ(y.entries.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const gorv::pak::Entry& a = x.entries[i];
        const gorv::pak::Entry& b = y.entries[i];
        EXPECT_EQ(b.recordOffset, a.recordOffset);
        EXPECT_EQ(b.comp, a.comp);
        EXPECT_EQ(std::string(b.tag, 4), std::string(a.tag, 4));
        EXPECT_EQ(b.id1, a.id1);
        EXPECT_EQ(b.id2, a.id2);
        EXPECT_EQ(b.id3, a.id3);
        EXPECT_EQ(b.length, a.length);
        EXPECT_EQ(b.offset, a.offset);
        EXPECT_EQ(b.position, a.position);
    }
    // Sums and gaps have no comparison of their own; they are covered by writing the parsed
    // manifest again.
    EXPECT_EQ(r.paths, m.paths);
    EXPECT_EQ(r.written, m.written);
    ASSERT_TRUE(r.origin);
    EXPECT_EQ(r.origin->path, m.origin->path);
    EXPECT_EQ(r.origin->stamp, m.origin->stamp);
    // Written again, the same text.
    EXPECT_EQ(gorv::pak::manifestText(r), text);

    // A manifest written before the archive was recorded has no origin.
    gorv::pak::Manifest old = sampleManifest();
    old.origin.reset();
    const std::string oldText = gorv::pak::manifestText(old);
    EXPECT_EQ(oldText.find("\"archive\""), std::string::npos);
    EXPECT_FALSE(gorv::pak::parseManifest(oldText).origin);
}

// Each text differs from an accepted one in a single respect. Only the refusal is checked here,
// not its reason.
TEST(PakManifest, WhatIsNotAManifestIsRefused)
{
    gorv::pak::Manifest m;
    m.catalog.tables.layout = gorv::pak::Layout::v1;
    m.origin = gorv::pak::ArchiveOrigin{"/a.pak", {10, 20}};
    const std::string good = gorv::pak::manifestText(m);
    // If the unchanged text were refused, every case below would pass without testing its own
    // change.
    ASSERT_NO_THROW(gorv::pak::parseManifest(good));
    // Changes the first occurrence only. If the piece is not found, std::string::replace throws
    // std::out_of_range and the test fails, so the pieces must be spelled exactly as the writer
    // spells them.
    const auto replaced = [&good](const std::string& from, const std::string& to) {
        std::string t = good;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    // Several values lie just past a limit: 65536 is one more than 16 bits hold,
    // 9223372036854775808 one more than a signed 64-bit number, and U+0100 is the first code point
    // beyond one byte. A name count of 1 contradicts the empty array.
    const std::string bad[] = {
        "",
        "[]",
        good.substr(0, good.size() / 2),
        replaced("\"gorvpak\":1", "\"gorvpak\":2"),
        replaced("\"layout\":\"v1\"", "\"layout\":\"v2\""),
        replaced("\"fileSize\":0", "\"fileSize\":-1"),
        replaced("\"nameCount\":0", "\"nameCount\":1"),
        replaced("\"version1\":0", "\"version1\":65536"),
        replaced("\"reserved\":\"00", "\"reserved\":\"0g"),
        replaced("\"archive\":{\"path\":\"/a.pak\"", "\"archive\":{\"path\":7"),
        replaced("\"path\":\"/a.pak\"", "\"path\":\"\\u0100\""),
        replaced("\"size\":10,", ""),
        replaced("\"modified\":20", "\"modified\":2.5"),
        replaced("\"modified\":20", "\"modified\":9223372036854775808"),
        replaced("\"archive\":{\"path\":\"/a.pak\",\"size\":10,\"modified\":20}", "\"archive\":[]"),
    };
    for (const std::string& t : bad)
        EXPECT_THROW(gorv::pak::parseManifest(t), gorv::pak::Error) << t;
}

// The records are converted while the text is read; the fields around them
// may stand anywhere, and a problem is reported as if the records came last.
TEST(PakManifest, RecordsAreReadWhereverTheyStand)
{
    using Json = nlohmann::ordered_json;
    const std::string text = gorv::pak::manifestText(sampleManifest());
    const Json parsed = Json::parse(text);
    // The object with its fields in the opposite order.
    const auto backwards = [](const Json& object) {
        std::vector<std::string> keys;
        for (const auto& item : object.items())
            keys.push_back(item.key());
        // Only the fields of the object given are turned round; objects inside it keep their own
        // order.
        Json reversed = Json::object();
        for (auto k = keys.rbegin(); k != keys.rend(); ++k)
            reversed[*k] = object[*k];
        return reversed;
    };
    const Json reversed = backwards(parsed);
    // Confirms that the gaps were the last field and now come first, so the records are met before
    // the counts and the version.
    ASSERT_EQ(reversed.begin().key(), "gaps");
    // The indented dump also spreads each record over several lines, so the parser may not rely on
    // one record a line.
    EXPECT_EQ(gorv::pak::manifestText(gorv::pak::parseManifest(reversed.dump(2))), text);
    // Each record is read on its own, whatever order the one before it gave
    // its fields in.
    Json shuffled = parsed;
    for (const char* table : {"names", "entries"}) {
        // Starts at 1 and skips every other record, so neighbours have their fields in opposite
        // orders.
        for (std::size_t i = 1; i < shuffled[table].size(); i += 2)
            shuffled[table][i] = backwards(parsed[table][i]);
    }
    EXPECT_EQ(gorv::pak::manifestText(gorv::pak::parseManifest(shuffled.dump())), text);
    // Manifests written before identifiers were text hold them as numbers.
    Json numbered = parsed;
    for (const char* table : {"names", "entries"}) {
        for (Json& record : numbered[table]) {
            // The text is copied out before the field is erased, because the parts are still
            // needed afterwards.
            const std::string id = record["id"].get<std::string>();
            const std::size_t colon = id.find(':');
            const std::size_t second = colon == std::string::npos ? colon : id.find(':', colon + 1);
            record.erase("id");
            record["id1"] = std::stoul(id.substr(0, colon), nullptr, 16);
            // The second argument of substr is a count, not an end, so the piece may run on too
            // far: "ab:5:c0" has its colons at 2 and 4 and gives "5:c0". The conversion stops at
            // the colon and yields 5.
            record["id2"] = colon == std::string::npos ? 0 : std::stoul(id.substr(colon + 1, second), nullptr, 16);
            if (std::string(table) == "entries")
                record["id3"] = second == std::string::npos ? 0 : std::stoul(id.substr(second + 1), nullptr, 16);
        }
    }
    // Makes sure the loop did rewrite the entries, and not only the names.
    ASSERT_EQ(numbered["entries"][1].count("id3"), 1u);
    EXPECT_EQ(gorv::pak::manifestText(gorv::pak::parseManifest(numbered.dump())), text);

    // Applies the changes in turn, each to the first match in the text as changed so far. A piece
    // that is not found is reported and left alone, so the other cases still run.
    const auto replaced = [&text](std::initializer_list<std::pair<std::string, std::string>> changes) {
        std::string t = text;
        for (const auto& c : changes) {
            const std::size_t at = t.find(c.first);
            EXPECT_NE(at, std::string::npos) << c.first;
            if (at != std::string::npos)
                t.replace(at, c.first.size(), c.second);
        }
        return t;
    };
    // One letter shorter than the real tag. It is used alone and together with a problem in the
    // top-level fields, which then has to be the one reported.
    const std::string badTag = "{\"recordOffset\":132,\"tag\":\"TEX\"";
    // The sample's numbers decide the gap cases: offset 30 lies before the end of the first gap at
    // 64, and 4999999999 + 2 ends one byte past the file size of 5000000000. In the identifier
    // cases "10000" has five digits where four are allowed.
    const struct {
        std::string text;
        std::string reason;
    } cases[] = {
        {replaced({{"{\"recordOffset\":132,\"tag\":\"TEXT\"", badTag}}), "name record 0: a tag is not four bytes long"},
        {replaced({{"\"gorvpak\":1", "\"gorvpak\":2"}, {"{\"recordOffset\":132,\"tag\":\"TEXT\"", badTag}}),
         "the manifest's version is not 1"},
        {replaced({{"\"fileSize\":", "\"size\":"}, {"{\"recordOffset\":132,\"tag\":\"TEXT\"", badTag}}),
         "the field \"fileSize\" is missing"},
        {replaced({{"\"names\": [\n", "\"names\": [7,\n"}}),
         "name record 0: an object was expected where \"recordOffset\" is looked for"},
        {replaced({{"\n{\"index\":1,", "\n7,{\"index\":1,"}}),
         "entry 1: an object was expected where \"index\" is looked for"},
        {replaced({{"\n{\"index\":1,", "\n[{\"index\":1,"}, {"}\n],\n\"gaps\"", "}]\n],\n\"gaps\""}}),
         "arrays and objects nest deeper than a manifest's 3 levels (at /entries/1/0)"},
        {replaced({{"{\"index\":1,", "{\"index\":2,"}}), "entry 1: the entries are not in table order"},
        {replaced({{"\"nameLength\":4,", "\"nameLength\":5,"}}),
         "name record 0: its name is 4 bytes long, its \"nameLength\" says 5"},
        // A field the record before had, this one lacks.
        {replaced({{"{\"index\":1,\"recordOffset\":", "{\"index\":1,\"recordOffsetX\":"}}),
         "entry 1: the field \"recordOffset\" is missing"},
        {replaced({{"\"sections\": [", "\"sections\": {\"a\":"},
                   {"},\n{\"recordOffset\":80", "},\"b\":{\"recordOffset\":80"},
                   {"}\n],\n\"names\"", "}\n},\n\"names\""}}),
         "the field \"sections\" is not an array"},
        {replaced({{"{\"offset\":300,\"size\":1}", "{\"offset\":30,\"size\":1}"}}),
         "gap run 1: the gaps are not ascending runs inside the archive"},
        {replaced({{"{\"offset\":300,\"size\":1}", "{\"offset\":4999999999,\"size\":2}"}}),
         "the gaps are not ascending runs inside the archive"},
        {replaced({{"\"sum\":\"0123456789abcdef\"", "\"sum\":\"0123456789abcdeg\""}}),
         "entry 0: the field \"sum\" is not 8 bytes in hexadecimal"},
        {replaced({{"\"id\":\"ab:5:c0\"", "\"id\":\"ab:5:c0:6\""}}),
         "entry 0: the field \"id\" is not ID1:ID2:ID3 in hexadecimal, of at most 8, 4 and 4 digits (version 1: ID1 "
         "alone, such as \"1f\")"},
        {replaced({{"\"id\":\"ab:5:c0\"", "\"id\":\"ab:10000:c0\""}}),
         "entry 0: the field \"id\" is not ID1:ID2:ID3 in hexadecimal, of at most 8, 4 and 4 digits (version 1: ID1 "
         "alone, such as \"1f\")"},
        {replaced({{"\"id\":\"ab:5:c0\"", "\"id\":171"}}),
         "entry 0: the field \"id\" is not ID1:ID2:ID3 in hexadecimal, of at most 8, 4 and 4 digits (version 1: ID1 "
         "alone, such as \"1f\")"},
        {replaced({{"\"id\":\"ab:5\"", "\"id\":\"ab::5\""}}),
         "name record 0: the field \"id\" is not ID1:ID2 in hexadecimal, of at most 8 and 4 digits (version 1: ID1 "
         "alone, such as \"1f\")"},
    };
    for (const auto& c : cases) {
        try {
            gorv::pak::parseManifest(c.text);
            // Reached only if the parser did not throw; without it an accepted text would pass
            // unnoticed.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const gorv::pak::Error& e) {
            // The wording itself is compared, including the record's number, so changing a message
            // means changing it here too.
            EXPECT_EQ(e.reason(), c.reason) << c.text;
        }
    }
}

// Text a downloaded directory may hold: whatever it is, it is read or
// refused with a reason, in time and memory in proportion to its length.
TEST(PakManifest, HostileTextIsReadOrRefusedInProportionToItsLength)
{
    const std::string text = gorv::pak::manifestText(sampleManifest());
    // Inserts before the first match. "\"recordOffset\":248" occurs in the second entry, which is
    // why the messages for it name /entries/1.
    const auto inserted = [&text](const std::string& before, const std::string& what) {
        std::string t = text;
        const std::size_t at = t.find(before);
        EXPECT_NE(at, std::string::npos) << before;
        if (at != std::string::npos)
            t.insert(at, what);
        return t;
    };
    const auto repeated = [](const std::string& what, std::size_t times) {
        std::string out;
        out.reserve(what.size() * times);
        for (std::size_t i = 0; i < times; ++i)
            out += what;
        return out;
    };
    std::string manyKeys;
    // Each pair ends in a comma, so the run can stand before an existing field. All together they
    // are about 1.5 MB, more than the largest single allocation allowed below.
    for (int i = 0; i < 100000; ++i)
        manyKeys += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    // Deep enough that a parser calling itself once per level could run out of stack. Three levels
    // suffice for a manifest: the object, a table and a record. The fourth is refused, so an array
    // in field x fails at /x/0/0, whatever its full depth.
    const std::size_t deep = 110000;
    const std::string nested = repeated("[", deep) + repeated("]", deep);
    // The brackets are cut off again where the numbers are to stand as records of the section
    // table.
    const std::string junk = "[" + repeated("1,", 2000000) + "1]";  // 4 MB
    const struct {
        const char* what;
        std::string text;
        std::string reason;  // "": read, as the manifest without the insertion
    } cases[] = {
        {"deep nesting in a field of its own", inserted("\"gorvpak\"", "\"x\":" + nested + ","),
         "arrays and objects nest deeper than a manifest's 3 levels (at /x/0/0)"},
        {"deep nesting in a record", inserted("\"recordOffset\":248", "\"x\":" + nested + ","),
         "arrays and objects nest deeper than a manifest's 3 levels (at /entries/1/x)"},
        {"deep nesting in the header", inserted("\"version1\"", "\"\\u001b]0;\":" + nested + ","),
         "arrays and objects nest deeper than a manifest's 3 levels (at /header/\\x1b]0;/0)"},
        {"deep nesting for the whole text", nested, "arrays and objects nest deeper than a manifest's 3 levels (at /0/0/0)"},
        {"an array for a field of numbers", inserted("\"recordOffset\":248", "\"id1\":[],"),
         "arrays and objects nest deeper than a manifest's 3 levels (at /entries/1/id1)"},
        {"many keys in a record", inserted("\"recordOffset\":248", manyKeys), ""},
        {"many keys around the records", inserted("\"gorvpak\"", manyKeys), ""},
        {"a field of junk", inserted("\"gorvpak\"", "\"x\":" + junk + ","), ""},
        {"junk for the records", inserted("{\"recordOffset\":68", junk.substr(1, junk.size() - 2) + ","),
         "section 0: an object was expected where \"recordOffset\" is looked for"},
        {"white space after the object", text + " \t\r\n\n", ""},
        {"a NUL byte after the object", text + std::string("\0{}", 3),
         "bytes that are not JSON follow the manifest's object (from byte " + std::to_string(text.size()) + ")"},
        {"a NUL byte inside the object", inserted("\"gorvpak\"", std::string(1, '\0')),
         "the text is not JSON: parse error at line 1, column 2: syntax error while parsing object key - unexpected "
         "end of input; expected string literal"},
        {"more JSON after the object", text + "{}",
         "the text is not JSON: parse error at line " + std::to_string(1 + std::count(text.begin(), text.end(), '\n')) +
             ", column 1: syntax error while parsing value - unexpected '{'; expected end of input"},
    };
    // Made before any allocation is watched, from the parsed sample, since the accepted cases must
    // give the same manifest.
    const std::string expected = gorv::pak::manifestText(gorv::pak::parseManifest(text));
    for (const auto& c : cases) {
        std::string problem;
        std::string result;
        std::size_t largest = 0;
        {
            // The watch lives only for this block, so neither building the cases nor the
            // comparisons below count towards the figure.
            allocwatch::AllocationWatch watch;
            try {
                result = gorv::pak::manifestText(gorv::pak::parseManifest(c.text));
            } catch (const gorv::pak::Error& e) {
                problem = e.reason();
            }
            // Read while the watch still exists, and after the handler, so that refused texts are
            // measured as well.
            largest = watch.largest();
        }
        // An accepted text leaves the problem empty, which is also what its row expects; one
        // comparison serves both outcomes.
        EXPECT_EQ(problem, c.reason) << c.what;
        if (c.reason.empty()) {
            EXPECT_EQ(result, expected) << c.what;
        }
        // Nothing the size of the text, or larger, is built beside it; the
        // names of the sample (70,000 bytes) are the most that is kept.
        EXPECT_LT(largest, std::size_t(1) << 20) << c.what;
    }
}

// The manifest's file is read whole in as many reads as it takes, and one
// longer than the bound given is refused before anything is read.
TEST(PakManifest, TheFileIsReadWholeWithinItsBound)
{
    const std::string path = ::testing::TempDir() + "pak_manifest_whole_file";
    std::string bytes(3 << 20, 'm');
    // The step is not a power of two, so the marks fall at a different place in each block: byte
    // 4093 becomes 253, byte 8186 becomes 250. A block that was skipped, repeated or misplaced
    // would show in the comparison.
    for (std::size_t i = 0; i < bytes.size(); i += 4093)
        bytes[i] = static_cast<char>(i);
    {
        // The inner scope closes the stream, which writes out its buffer before the file is opened
        // for reading.
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    gorv::pak::PositionalFile file(path);
    ASSERT_GE(file.fd(), 0);
    std::unique_ptr<char[]> read;
    // Starts at 1 so that the refused call can be seen to set it to 0.
    std::size_t size = 1;
    // One byte less than the file holds; the next call shows that a bound equal to the size is
    // enough, and that the same descriptor still reads from the start.
    EXPECT_EQ(gorv::pak::readWholeFile(file.fd(), bytes.size() - 1, read, size), gorv::pak::WholeFile::tooLarge);
    EXPECT_FALSE(read);
    EXPECT_EQ(size, 0u);
    ASSERT_EQ(gorv::pak::readWholeFile(file.fd(), bytes.size(), read, size), gorv::pak::WholeFile::read);
    ASSERT_EQ(size, bytes.size());
    EXPECT_EQ(std::string(read.get(), size), bytes);
    std::remove(path.c_str());
}
