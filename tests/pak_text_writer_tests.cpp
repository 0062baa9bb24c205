// Unit tests of numbers and archive bytes written as text (pak/text/TextWriter.h)
// and of an entry's key and id form (pak/format/EntryKey.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pak/format/EntryKey.h"
#include "pak/text/JsonLines.h"
#include "pak/text/TextWriter.h"

namespace {

using gorv::pak::JsonEscapes;

std::string jsonString(const std::string& bytes, JsonEscapes escapes)
{
    std::string out;
    gorv::pak::appendJsonString(out, bytes.data(), bytes.size(), escapes);
    return out;
}

// Every class of byte, as each form writes it. The forms differ in \b, \f,
// DEL and the C1 controls only.
TEST(PakTextWriter, JsonStringsEscapeEachByteClassAsTheirFormWants)
{
    struct Case {
        std::string bytes;
        std::string terminalSafe;
        std::string controlsOnly;
    } cases[] = {
        {"", "\"\"", "\"\""},
        {"name/a b.TEXT", "\"name/a b.TEXT\"", "\"name/a b.TEXT\""},
        {"\"", "\"\\\"\"", "\"\\\"\""},
        {"\\", "\"\\\\\"", "\"\\\\\""},
        {"\n\r\t", "\"\\n\\r\\t\"", "\"\\n\\r\\t\""},
        {"\b", "\"\\u0008\"", "\"\\b\""},
        {"\f", "\"\\u000c\"", "\"\\f\""},
        {std::string(1, '\0'), "\"\\u0000\"", "\"\\u0000\""},
        {"\x1b\x1f", "\"\\u001b\\u001f\"", "\"\\u001b\\u001f\""},
        {"\x7f", "\"\\u007f\"", "\"\x7f\""},
        {"\x80\x9b\x9f", "\"\\u0080\\u009b\\u009f\"", "\"\xc2\x80\xc2\x9b\xc2\x9f\""},
        {"\xa0\xe9\xff", "\"\xc2\xa0\xc3\xa9\xc3\xbf\"", "\"\xc2\xa0\xc3\xa9\xc3\xbf\""},
        // Bytes that are UTF-8 are Latin-1 code points all the same.
        {"\xc5\x9b", "\"\xc3\x85\\u009b\"", "\"\xc3\x85\xc2\x9b\""},
        {"\xe2\x82\xac", "\"\xc3\xa2\\u0082\xc2\xac\"", "\"\xc3\xa2\xc2\x82\xc2\xac\""},
        // Bytes that are not: a lone lead byte, a lone continuation byte.
        {"\xe9x\xbf", "\"\xc3\xa9x\xc2\xbf\"", "\"\xc3\xa9x\xc2\xbf\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(jsonString(c.bytes, JsonEscapes::terminalSafe), c.terminalSafe) << c.bytes;
        EXPECT_EQ(jsonString(c.bytes, JsonEscapes::controlsOnly), c.controlsOnly) << c.bytes;
    }
}

// Paths in listings are UTF-8 text written as their own characters: a
// JSON reader gives back the bytes of the file name, and C0, DEL and the C1
// controls (U+0080..U+009F) are escaped as in the terminal-safe form.
TEST(PakTextWriter, JsonTextKeepsCharactersAndEscapesControls)
{
    const struct {
        std::string text;
        std::string json;
    } cases[] = {
        {"", "\"\""},
        {"caf\xc3\xa9/\xe2\x82\xac\xf0\x9f\x98\x80.TEXT", "\"caf\xc3\xa9/\xe2\x82\xac\xf0\x9f\x98\x80.TEXT\""},
        {"q\"\\\n\x1b\x7f", "\"q\\\"\\\\\\n\\u001b\\u007f\""},
        {"\xc2\x81\xc2\x9f\xc2\xa0", "\"\\u0081\\u009f\xc2\xa0\""},
        // Across and at the ends of whole words of eight bytes.
        {"abcdefg\xc2\x9bhijklmno\xc5\x9b", "\"abcdefg\\u009bhijklmno\xc5\x9b\""},
    };
    for (const auto& c : cases) {
        std::string json(gorv::pak::jsonStringRoom(c.text.size()), '\0');
        char* const end = gorv::pak::writeJsonText(&json[0], c.text.data(), c.text.size());
        json.resize(static_cast<std::size_t>(end - json.data()));
        EXPECT_EQ(json, c.json) << c.text;
        EXPECT_EQ(nlohmann::json::parse(json).get<std::string>(), c.text) << c.text;
    }
}

// Both forms are read back to the same bytes; the manifest's form is what
// the JSON library writes, and the terminal-safe one leaves nothing a
// terminal acts on.
TEST(PakTextWriter, BothFormsReadBackToTheBytes)
{
    std::string bytes;
    for (int b = 0; b < 256; ++b)
        bytes += static_cast<char>(b);
    const std::string safe = jsonString(bytes, JsonEscapes::terminalSafe);
    const std::string plain = jsonString(bytes, JsonEscapes::controlsOnly);
    EXPECT_EQ(plain, nlohmann::json(gorv::pak::latin1ToUtf8(bytes)).dump());
    for (const std::string* text : {&safe, &plain}) {
        std::string back;
        ASSERT_TRUE(gorv::pak::utf8ToLatin1(nlohmann::json::parse(*text).get<std::string>(), back));
        EXPECT_EQ(back, bytes);
    }
    for (unsigned char c : safe)
        EXPECT_FALSE(c < 0x20 || c == 0x7f) << int(c);
    EXPECT_EQ(safe.find("\xc2\x9b"), std::string::npos);
}

// Plain bytes are copied a word of eight at a time: every byte value, at
// every place within a word and in the tail after the last whole word,
// must be written as a string of that byte alone writes it.
TEST(PakTextWriter, EveryByteIsFoundWhereverItStands)
{
    for (const JsonEscapes escapes : {JsonEscapes::terminalSafe, JsonEscapes::controlsOnly}) {
        for (int c = 0; c < 256; ++c) {
            const std::string alone = jsonString(std::string(1, static_cast<char>(c)), escapes);
            const std::string inner = alone.substr(1, alone.size() - 2);
            for (std::size_t at = 0; at < 19; ++at) {
                std::string bytes(19, 'a');
                bytes[at] = static_cast<char>(c);
                const std::string expected = '"' + std::string(at, 'a') + inner + std::string(18 - at, 'a') + '"';
                ASSERT_EQ(jsonString(bytes, escapes), expected) << c << " " << at << " " << int(escapes);
            }
        }
    }
}

TEST(PakTextWriter, NumbersInDecimal)
{
    // Every power of ten, one less and one more, with an odd and an even
    // count of digits, up to the largest.
    std::vector<std::uint64_t> numbers = {0, 7, 4294967295ull, 18446744073709551615ull};
    for (std::uint64_t ten = 10; ten <= 10000000000000000000ull; ten *= 10) {
        numbers.insert(numbers.end(), {ten - 1, ten, ten + 1, ten * 3 / 2});
        if (ten == 10000000000000000000ull)
            break;
    }
    for (const std::uint64_t n : numbers) {
        char text[gorv::pak::decimalRoom];
        EXPECT_EQ(std::string(text, gorv::pak::writeDecimal(text, n)), std::to_string(n));
        std::string appended = "x";
        gorv::pak::appendDecimal(appended, n);
        EXPECT_EQ(appended, "x" + std::to_string(n));
    }
}

TEST(PakTextWriter, NumbersAndBytesInHexadecimal)
{
    struct Case {
        std::uint64_t value;
        unsigned digits;
        const char* expected;
    } cases[] = {
        {0, 1, "0"},
        {0x1f, 1, "1f"},
        {0x00a1b2c3, 1, "a1b2c3"},
        {0xffffffffu, 1, "ffffffff"},
        {0x100000000ull, 1, "100000000"},
        {0xffffffffffffffffull, 1, "ffffffffffffffff"},
        {0, 16, "0000000000000000"},
        {0x1f, 16, "000000000000001f"},
        {0x8000000000000000ull, 16, "8000000000000000"},
        {0xabc, 2, "abc"},
    };
    for (const Case& c : cases) {
        char text[gorv::pak::hexRoom];
        EXPECT_EQ(std::string(text, gorv::pak::writeHex(text, c.value, c.digits)), c.expected) << c.expected;
        if (c.digits == 1) {
            EXPECT_EQ(gorv::pak::hexText(c.value), c.expected);
        }
    }
    const unsigned char bytes[] = {0x00, 0xab, 0x0f, 0xf0};
    std::string hex;
    gorv::pak::appendHexBytes(hex, bytes, sizeof bytes);
    EXPECT_EQ(hex, "00ab0ff0");
    std::string escaped;
    for (unsigned char c : {0x00, 0x1b, 0x7f, 0xff})
        gorv::pak::appendByteEscape(escaped, c);
    EXPECT_EQ(escaped, "\\x00\\x1b\\x7f\\xff");
}

gorv::pak::Entry entry(const char* tag, gorv::u32 id1, gorv::u16 id2 = 0, gorv::u16 id3 = 0, gorv::u32 comp = 0)
{
    gorv::pak::Entry e;
    std::memcpy(e.tag, tag, 4);
    e.id1 = id1;
    e.id2 = id2;
    e.id3 = id3;
    e.comp = comp;
    return e;
}

// gorvdump's file names: pak::idForm names the files of gorvdump and the
// unnamed entries of gorvpak's unpack.
TEST(PakEntryKey, IdFormsAreGorvdumpsFileNames)
{
    using gorv::pak::Layout;
    EXPECT_EQ(gorv::pak::idForm(Layout::v1, entry("TEXT", 0x1f)), "0_1f.TEXT");
    EXPECT_EQ(gorv::pak::idForm(Layout::v1, entry("TEXT", 0x1f, 5, 6, 1)), "1_1f.TEXT");
    EXPECT_EQ(gorv::pak::idForm(Layout::v3, entry("DDS ", 0xab, 5, 0xc0, 1)), "1_ab5c0.DDS ");
    EXPECT_EQ(gorv::pak::idForm(Layout::v3, entry("a\0b\xff", 0, 0, 0, 4294967295u)),
              std::string("4294967295_000.a\0b\xff", 19));
    EXPECT_EQ(gorv::pak::idText(Layout::v3, entry("TEXT", 0xffffffffu, 0xffff, 0xffff)), "ffffffffffffffff");
    std::string form = "dir/";
    gorv::pak::appendIdForm(form, Layout::v1, entry("TE/T", 0x20), 12, "TE_T");
    EXPECT_EQ(form, "dir/0_20~12.TE_T");
    form.clear();
    gorv::pak::appendIdForm(form, Layout::v1, entry("TEXT", 0x20), 1, "TEXT");
    EXPECT_EQ(form, "0_20.TEXT");
    form.clear();
    gorv::pak::appendIdForm(form, Layout::v1, entry("    ", 0x20), 2, "");  // no extension, no '.'
    EXPECT_EQ(form, "0_20~2");
}

// Keys order as the tag's bytes (unsigned), then id1, id2, id3 and the
// compressed flag, and are equal exactly when those are.
TEST(PakEntryKey, KeysOrderByTagBytesThenNumbers)
{
    using gorv::pak::flaggedEntryKey;
    const std::vector<gorv::pak::Entry> ascending = {
        entry("\0\0\0\0", 0xffffffffu, 0xffff, 0xffff, 9),
        entry("AAAA", 0),
        entry("AAAA", 0, 0, 0, 1),
        entry("AAAA", 0, 0, 1),
        entry("AAAA", 0, 1),
        entry("AAAA", 1),
        entry("AAAB", 0),
        entry("zzzz", 0),
        entry("\x80zzz", 0),
        entry("\xff\xff\xff\xff", 0),
    };
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            const gorv::pak::EntryKey a = flaggedEntryKey(ascending[i]);
            const gorv::pak::EntryKey b = flaggedEntryKey(ascending[j]);
            EXPECT_EQ(a < b, i < j) << i << " " << j;
            EXPECT_EQ(a == b, i == j) << i << " " << j;
        }
    }
    // Without the flag, entries differing in it only are one; a name
    // matches tag, id1 and id2 whatever id3 and the flag.
    EXPECT_EQ(gorv::pak::entryKey(ascending[1]), gorv::pak::entryKey(ascending[2]));
    EXPECT_NE(gorv::pak::entryKey(ascending[1]), gorv::pak::entryKey(ascending[3]));
    const gorv::pak::Entry e = entry("TEXT", 7, 8, 9, 1);
    EXPECT_EQ(gorv::pak::nameKey(e.tag, 7, 8), gorv::pak::nameKey("TEXT", e.id1, e.id2));
    EXPECT_EQ(gorv::pak::nameKey(e.tag, 7, 8), gorv::pak::entryKey(entry("TEXT", 7, 8)));
    EXPECT_NE(gorv::pak::nameKey(e.tag, 7, 8), gorv::pak::nameKey(e.tag, 7, 9));
    EXPECT_NE(gorv::pak::nameKey(e.tag, 7, 8), gorv::pak::nameKey("TEXt", 7, 8));
    EXPECT_EQ(gorv::pak::hashOf(gorv::pak::nameKey(e.tag, 7, 8)), gorv::pak::hashOf(gorv::pak::nameKey("TEXT", 7, 8)));
}

}  // namespace
