// Unit tests of the path naming (pak/names/Paths.h): both hosts' rules, on any host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "pak/format/EntryKey.h"
#include "pak/names/Paths.h"
#include "pak/text/Text.h"
#include "pak/text/TextWriter.h"
#include "pak/text/Utf8Text.h"

using gorv::pak::NameRules;
using gorv::pak::Naming;

namespace {

void setTag(char tag[4], const std::string& t)
{
    std::memset(tag, ' ', 4);
    std::memcpy(tag, t.data(), t.size() < 4 ? t.size() : 4);
}

// A version-1 index whose entries are named by `names` (in that order), all
// with tag TEXT and ids 1, 2, 3, ...
gorv::pak::Catalog v1Index(const std::vector<std::string>& names)
{
    gorv::pak::Catalog catalog;
    catalog.tables.layout = gorv::pak::Layout::v1;
    for (std::size_t i = 0; i < names.size(); ++i) {
        gorv::pak::Name n;
        setTag(n.tag, "TEXT");
        n.id1 = static_cast<gorv::u32>(i + 1);
        n.name = names[i];
        n.nameLength = names[i].size();
        n.kept = true;
        catalog.addName(n);
        gorv::pak::Entry e;
        setTag(e.tag, "TEXT");
        e.id1 = static_cast<gorv::u32>(i + 1);
        catalog.tables.entries.push_back(e);
    }
    return catalog;
}

// The paths of every entry, as gorvpak assigns them.
std::vector<std::string> pathsOf(const gorv::pak::Catalog& catalog, NameRules rules, Naming naming)
{
    const gorv::pak::NameKeys keys(catalog.names);
    std::vector<gorv::u32> nameOf;
    return gorv::pak::assignPaths(catalog, keys, naming, rules, nameOf).strings();
}

std::string pathOf(const std::string& name, NameRules rules)
{
    return pathsOf(v1Index({name}), rules, Naming::names).at(0);
}

// `bytes` as the UTF-8 text POSIX paths hold.
std::string utf8(const std::string& bytes)
{
    std::string room;
    return std::string(gorv::pak::utf8Text(bytes, room));
}

// A version-1 index of one entry per name (ids 1, 2, 3, ...), each with
// the tag given beside it, without a name record where the name is null.
gorv::pak::Catalog taggedIndex(const std::vector<std::pair<const char*, std::string>>& entries)
{
    gorv::pak::Catalog catalog;
    catalog.tables.layout = gorv::pak::Layout::v1;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        gorv::pak::Entry e;
        std::memcpy(e.tag, entries[i].second.data(), 4);
        e.id1 = static_cast<gorv::u32>(i + 1);
        catalog.tables.entries.push_back(e);
        if (!entries[i].first)
            continue;
        gorv::pak::Name n;
        std::memcpy(n.tag, e.tag, 4);
        n.id1 = e.id1;
        n.name = entries[i].first;
        n.nameLength = n.name.size();
        n.kept = true;
        catalog.addName(n);
    }
    return catalog;
}

}  // namespace

TEST(PakPaths, NamesBecomePathsThatStayInside)
{
    struct Case {
        std::string name;
        std::string posix;
        std::string windows;
    } cases[] = {
        {"readme", "readme.TEXT", "readme.TEXT"},
        {"ui\\fonts/big", "ui/fonts/big.TEXT", "ui/fonts/big.TEXT"},
        {"..\\..\\x", "x.TEXT", "x.TEXT"},
        {"a/../../b", "a/b.TEXT", "a/b.TEXT"},
        {"/abs/path", "abs/path.TEXT", "abs/path.TEXT"},
        {"\\\\server\\share\\f", "server/share/f.TEXT", "server/share/f.TEXT"},
        {"C:\\x", "x.TEXT", "x.TEXT"},
        {"C:", "0_1.TEXT", "0_1.TEXT"},
        {"a/./b//c", "a/b/c.TEXT", "a/b/c.TEXT"},
        {"a:b", "a:b.TEXT", "a_b.TEXT"},
        {"CON", "CON.TEXT", "_CON.TEXT"},
        {"dir/lpt1.txt", "dir/lpt1.txt.TEXT", "dir/_lpt1.txt.TEXT"},
        {"nul .txt/x", "nul .txt/x.TEXT", "_nul .txt/x.TEXT"},
        {"COM10", "COM10.TEXT", "COM10.TEXT"},
        {"trailing. /x", "trailing. /x.TEXT", "trailing__/x.TEXT"},
        {std::string("nul\0byte", 8), "nul_byte.TEXT", "nul_byte.TEXT"},
        {"ctl\x01<>\"|?*", "ctl\x01<>\"|?*.TEXT", "ctl_______.TEXT"},
        {"caf\xe9", "caf\xc3\xa9.TEXT", "caf\xe9.TEXT"},
        // Separators and refused bytes inside and after whole 8-byte words.
        {"abcdefghijklm\\nopqrstuvwxyz0123/x", "abcdefghijklm/nopqrstuvwxyz0123/x.TEXT",
         "abcdefghijklm/nopqrstuvwxyz0123/x.TEXT"},
        {"0123456/89abcdef\\", "0123456/89abcdef.TEXT", "0123456/89abcdef.TEXT"},
        {std::string("longer than a word\0 with\0two/nuls\0", 34), "longer than a word_ with_two/nuls_.TEXT",
         "longer than a word_ with_two/nuls_.TEXT"},
        // Nothing left of the name: the id form.
        {"", "0_1.TEXT", "0_1.TEXT"},
        {"../..", "0_1.TEXT", "0_1.TEXT"},
        {std::string(300, 'n'), "0_1.TEXT", "0_1.TEXT"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pathOf(c.name, NameRules::posix), c.posix) << c.name;
        EXPECT_EQ(pathOf(c.name, NameRules::windows), c.windows) << c.name;
    }
}

TEST(PakPaths, WholePathsLongerThanTheBoundGetTheIdForm)
{
    // Short components, so that only the whole path's length counts:
    // 4,095 bytes with the tag are kept, one more is not. Under the Windows
    // rules a reserved device name's '_' counts too.
    std::string dirs;
    for (int k = 0; k < 1361; ++k)
        dirs += "ab/";
    ASSERT_EQ(dirs.size(), 4083u);
    const std::string atBound = dirs + "abcdefg";     // 4,083 + 7 + ".TEXT"
    const std::string pastBound = dirs + "abcdefgh";  // one byte more
    const std::string device = dirs + "c/CON.a";      // "_CON.a.TEXT" under the Windows rules
    const struct {
        std::string name;
        std::string posix;
        std::string windows;
    } cases[] = {
        {atBound, atBound + ".TEXT", atBound + ".TEXT"},
        {pastBound, "0_1.TEXT", "0_1.TEXT"},
        {device, device + ".TEXT", "0_1.TEXT"},
        // Components left out and separators doubled do not count.
        {"./" + pastBound.substr(3), pastBound.substr(3) + ".TEXT", pastBound.substr(3) + ".TEXT"},
        {"C:\\..\\" + atBound.substr(3) + "//", atBound.substr(3) + ".TEXT", atBound.substr(3) + ".TEXT"},
    };
    ASSERT_EQ(gorv::pak::maxPathLength, (atBound + ".TEXT").size());
    for (const auto& c : cases) {
        EXPECT_EQ(pathOf(c.name, NameRules::posix), c.posix) << c.name.size();
        EXPECT_EQ(pathOf(c.name, NameRules::windows), c.windows) << c.name.size();
    }
}

TEST(PakText, MessagesEscapeWhatATerminalWouldObey)
{
    const struct {
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"plain name.TEXT", "plain name.TEXT"},
        {"back\\slash", "back\\slash"},
        // C0 controls and DEL.
        {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
        {std::string("nul\0tab\tdel\x7f", 12), "nul\\x00tab\\x09del\\x7f"},
        // C1 controls: a byte 0x80..0x9f that no UTF-8 sequence holds, and
        // the code points U+0080..U+009F (both their bytes).
        {"\x9b" "31m", "\\x9b31m"},
        {"\x80\x9f", "\\x80\\x9f"},
        {"\xc2\x9b" "31m", "\\xc2\\x9b31m"},
        {"\xc2\x80\xc2\x9f", "\\xc2\\x80\\xc2\\x9f"},
        // UTF-8 text is kept, its continuation bytes 0x80..0x9f too.
        {"\xc2\xa0\xc5\x9b\xe2\x80\x9b", "\xc2\xa0\xc5\x9b\xe2\x80\x9b"},
        {"\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf", "\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf"},
        // Bytes that are no UTF-8: those 0xa0..0xff are printable to a
        // terminal of one byte per character and kept; 0x80..0x9f escaped.
        {"caf\xe9", "caf\xe9"},
        {"\xe2\x80", "\xe2\\x80"},  // cut short
        {"\xe2\x80" "x", "\xe2\\x80x"},  // cut short inside
        {"\xc0\x9b", "\xc0\\x9b"},  // overlong
        {"\xe0\x80\x9b", "\xe0\\x80\\x9b"},  // overlong
        {"\xed\xa0\x80", "\xed\xa0\\x80"},  // a surrogate
        {"\xf4\x90\x80\x80", "\xf4\\x90\\x80\\x80"},  // past U+10FFFF
        {"\xc2", "\xc2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gorv::pak::escapedForMessage(c.bytes), c.shown) << c.shown;
}

TEST(PakPaths, CollidingEntriesGetPathsOfTheirOwn)
{
    // Two names that clean to the same path, one equal to the manifest's,
    // one differing only in case, and a file where another entry wants a
    // directory: every entry gets a path of its own, the earlier one wins.
    const gorv::pak::Catalog index =
        v1Index({"a/b", "a\\b", "gorvpak.json", "A/B", "a/b.TEXT/c", "0_2.TEXT/d", "0_8", ""});
    const std::vector<std::string> posix = pathsOf(index, NameRules::posix, Naming::names);
    EXPECT_EQ(posix, (std::vector<std::string>{"a/b.TEXT", "0_2.TEXT", "gorvpak.json.TEXT", "A/B.TEXT", "0_5.TEXT",
                                               "0_6.TEXT", "0_8.TEXT", "0_8~2.TEXT"}));
    const std::vector<std::string> windows = pathsOf(index, NameRules::windows, Naming::names);
    EXPECT_EQ(windows, (std::vector<std::string>{"a/b.TEXT", "0_2.TEXT", "gorvpak.json.TEXT", "0_4.TEXT", "0_5.TEXT",
                                                 "0_6.TEXT", "0_8.TEXT", "0_8~2.TEXT"}));

    // A directory whose name only begins with that of the one before it
    // ("d/f.TEXT" after "d/f.TEXTz") is one of its own: a file at its path
    // is refused, and a later entry there finds it.
    EXPECT_EQ(pathsOf(v1Index({"d/f.TEXTz/q", "d/f.TEXT/p", "d/f", "d/f.TEXT/r", "d/g"}),
                                     NameRules::posix, Naming::names),
              (std::vector<std::string>{"d/f.TEXTz/q.TEXT", "d/f.TEXT/p.TEXT", "0_3.TEXT", "d/f.TEXT/r.TEXT",
                                        "d/g.TEXT"}));
    // The same with nothing after the file that is refused, and the
    // directory wanted by an entry that is not the first.
    EXPECT_EQ(pathsOf(v1Index({"x", "d/f.TEXTz/q", "d/f.TEXT/p", "d/f"}), NameRules::posix,
                                     Naming::names),
              (std::vector<std::string>{"x.TEXT", "d/f.TEXTz/q.TEXT", "d/f.TEXT/p.TEXT", "0_4.TEXT"}));

    // Entries with the same id form get counters; the manifest's own name
    // is never given out.
    gorv::pak::Catalog same = v1Index({});
    same.tables.layout = gorv::pak::Layout::v3;
    for (int k = 0; k < 3; ++k) {
        gorv::pak::Entry e;
        setTag(e.tag, "json");
        e.id1 = 0xab;
        e.id2 = 5;
        e.id3 = 0xc0;
        same.tables.entries.push_back(e);
    }
    gorv::pak::Name manifestLike;
    setTag(manifestLike.tag, "json");
    manifestLike.id1 = 0xab;
    manifestLike.id2 = 5;
    manifestLike.name = "GORVPAK";
    manifestLike.nameLength = manifestLike.name.size();
    manifestLike.kept = true;
    same.addName(manifestLike);
    EXPECT_EQ(pathsOf(same, NameRules::windows, Naming::names),
              (std::vector<std::string>{"0_ab5c0.json", "0_ab5c0~2.json", "0_ab5c0~3.json"}));
    EXPECT_EQ(pathsOf(same, NameRules::posix, Naming::names),
              (std::vector<std::string>{"GORVPAK.json", "0_ab5c0.json", "0_ab5c0~2.json"}));
    EXPECT_EQ(pathsOf(same, NameRules::posix, Naming::ids),
              (std::vector<std::string>{"0_ab5c0.json", "0_ab5c0~2.json", "0_ab5c0~3.json"}));

    // Nor the name of the manifest's side file.
    gorv::pak::Catalog gaps = v1Index({"gorvpak"});
    setTag(gaps.names[0].tag, "gaps");
    setTag(gaps.tables.entries[0].tag, "gaps");
    EXPECT_EQ(pathsOf(gaps, NameRules::posix, Naming::names), (std::vector<std::string>{"0_1.gaps"}));
}

// Windows takes two names that differ only in the case of a letter for one
// file, in whatever code page the narrow names are in: every letter pair of
// the usual Western one (ASCII, and 0x8a..0x9f and 0xc0..0xfe) makes two
// entries that need paths of their own there, and none on POSIX.
TEST(PakPaths, NamesThatDifferInLetterCaseAreOneFileOnWindows)
{
    std::vector<std::pair<unsigned char, unsigned char>> pairs = {{0x8a, 0x9a}, {0x8c, 0x9c}, {0x8e, 0x9e}, {0x9f, 0xff}};
    for (unsigned c = 'A'; c <= 'Z'; ++c)
        pairs.push_back({static_cast<unsigned char>(c), static_cast<unsigned char>(c + 0x20)});
    for (unsigned c = 0xc0; c <= 0xde; ++c)
        if (c != 0xd7)  // the multiplication sign, whose place 0xf7 holds the division sign
            pairs.push_back({static_cast<unsigned char>(c), static_cast<unsigned char>(c + 0x20)});
    for (const auto& pair : pairs) {
        for (const bool upperFirst : {true, false}) {
            const std::string first = "x" + std::string(1, static_cast<char>(upperFirst ? pair.first : pair.second));
            const std::string second = "x" + std::string(1, static_cast<char>(upperFirst ? pair.second : pair.first));
            SCOPED_TRACE("byte " + std::to_string(pair.first) + (upperFirst ? " first" : " second"));
            // The same file, and the same directory.
            const gorv::pak::Catalog catalog = v1Index({first, second, first + "/in", second + "/in"});
            EXPECT_EQ(pathsOf(catalog, NameRules::windows, Naming::names),
                      (std::vector<std::string>{first + ".TEXT", "0_2.TEXT", first + "/in.TEXT", "0_4.TEXT"}));
            // POSIX names them as text: two letters, two paths.
            const std::string firstText = utf8(first);
            const std::string secondText = utf8(second);
            EXPECT_EQ(pathsOf(catalog, NameRules::posix, Naming::names),
                      (std::vector<std::string>{firstText + ".TEXT", secondText + ".TEXT", firstText + "/in.TEXT",
                                                secondText + "/in.TEXT"}));
        }
    }
}

// Names that collide in every way, for as many entries as asked: the same
// path again, a file where a later entry wants a directory, another entry's
// id form, paths that differ in letter case only, and entries without a
// name.
std::vector<std::string> collidingNames(std::size_t count)
{
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        const std::string g = std::to_string(i % 13);
        const std::string s = std::to_string(i % 7);
        switch (i % 6) {
        case 0: names.push_back("d" + std::to_string(i % 97)); break;
        case 1: names.push_back("d" + std::to_string(i % 89) + ".TEXT/f" + n); break;
        case 2: names.push_back("g" + g + "\\s" + s + "\\a" + n); break;
        case 3: names.push_back(i % 4 == 1 ? "" : "0_" + gorv::pak::hexText(static_cast<gorv::u32>(i + 7))); break;
        case 4: names.push_back("G" + g + "/S" + s + "/A" + std::to_string(i % 1000)); break;
        default: names.push_back("g" + g + "/s" + s); break;
        }
    }
    return names;
}

TEST(PakPaths, ManyEntriesGetThePathsThatFewGet)
{
    // An entry's path depends only on the entries before it, so the first
    // entries of a large archive (whose paths are made in blocks, on two
    // threads) get the paths that they get as a small archive of their own.
    const std::vector<std::string> names = collidingNames(40000);
    const gorv::pak::Catalog large = v1Index(names);
    for (const NameRules rules : {NameRules::posix, NameRules::windows}) {
        SCOPED_TRACE(rules == NameRules::posix ? "posix" : "windows");
        const std::vector<std::string> all = pathsOf(large, rules, Naming::names);
        ASSERT_EQ(all.size(), names.size());
        EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size());
        for (const std::size_t few : {std::size_t(1000), std::size_t(15000)}) {
            const std::vector<std::string> firstNames(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(few));
            const std::vector<std::string> alone = pathsOf(v1Index(firstNames), rules, Naming::names);
            EXPECT_TRUE(std::equal(alone.begin(), alone.end(), all.begin())) << few << " entries";
        }
        // Some of the collisions, late in the table.
        EXPECT_EQ(all[39000], "0_9859.TEXT");    // d6.TEXT is entry 6's
        EXPECT_EQ(all[39005], "0_985e.TEXT");    // g5/s1 is a directory
        EXPECT_EQ(all[39009], "0_9862~2.TEXT");  // no name, and entry 39003 is named 0_9862
    }
}

TEST(PakPaths, OneCollisionAmongManyDistinctPathsIsFound)
{
    // Distinct paths in many directories, then one entry that collides with
    // an early one in one way: it alone gets its id form (entry 40000's).
    // Also with eight more directories in every path (400,000 directories,
    // which the check looks up in more than one batch).
    std::string eightMore;
    for (int k = 0; k < 8; ++k)
        eightMore += "d.TEXT/";
    for (const std::string& deep : {std::string(), eightMore}) {
        std::string deepUpper = deep;
        std::transform(deep.begin(), deep.end(), deepUpper.begin(), [](char c) { return c == 'd' ? 'D' : c; });
        std::vector<std::string> names;
        for (std::size_t i = 0; i < 40000; ++i)
            names.push_back("g" + std::to_string(i % 50) + ".TEXT/s" + std::to_string(i % 7) + "/" + deep + "a" +
                            std::to_string(i));
        struct Case {
            std::string last;
            std::string posix;
            std::string windows;
        };
        const std::string id = "0_9c41.TEXT";
        std::vector<Case> cases = {
            {"z", "z.TEXT", "z.TEXT"},                                // nothing collides
            {"g3.TEXT/s3/" + deep + "a3", id, id},                    // entry 3's file
            {"g7", id, id},                                           // a directory
            {"g3.TEXT/s3/" + deep + "a3.TEXT/x", id, id},             // entry 3's file as a directory
            {"G1.TEXT/S1/" + deepUpper + "A1", "G1.TEXT/S1/" + deepUpper + "A1.TEXT", id},  // in other case
            {"gorvpak.json/x", id, id},                               // the manifest as a directory
        };
        if (!deep.empty())
            cases.push_back({"g3.TEXT/s3/d.TEXT/d.TEXT/d", id, id});  // a directory deep in entry 3's path
        for (const auto& c : cases) {
            SCOPED_TRACE(c.last);
            std::vector<std::string> all = names;
            all.push_back(c.last);
            const gorv::pak::Catalog index = v1Index(all);
            for (const NameRules rules : {NameRules::posix, NameRules::windows}) {
                const std::vector<std::string> paths = pathsOf(index, rules, Naming::names);
                ASSERT_EQ(paths.size(), all.size());
                for (std::size_t i = 0; i < names.size(); ++i)
                    ASSERT_EQ(paths[i], names[i] + ".TEXT");
                EXPECT_EQ(paths.back(), rules == NameRules::posix ? c.posix : c.windows);
            }
        }
    }
}

TEST(PakPaths, DeepDirectoriesCountWhenPathsAreAssignedOneByOne)
{
    // Paths of eleven directories each, every entry in one of its own: the
    // directories of the later entries of a block (whose directories are
    // too many to keep with it) are still found. The last entry asks for
    // entry 2000's deepest directory as its file, which makes the paths
    // assigned one by one, and gets its id form.
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i)
        names.push_back("x" + std::to_string(i) + "/d/d/d/d/d/d/d/d/d/q.TEXT/f");
    names.push_back("x2000/d/d/d/d/d/d/d/d/d/q");
    for (const NameRules rules : {NameRules::posix, NameRules::windows}) {
        const std::vector<std::string> paths = pathsOf(v1Index(names), rules, Naming::names);
        ASSERT_EQ(paths.size(), names.size());
        EXPECT_EQ(paths[2000], names[2000] + ".TEXT");
        EXPECT_EQ(paths.back(), "0_bb9.TEXT");
    }
}

TEST(PakPaths, NameRecordsMatchByTagAndIdentifier)
{
    // Version 3 matches tag, id1 and id2 (not id3); the first record wins.
    gorv::pak::Catalog catalog;
    gorv::pak::Tables& index = catalog.tables;
    index.layout = gorv::pak::Layout::v3;
    const struct {
        const char* tag;
        gorv::u32 id1;
        gorv::u16 id2;
        const char* name;
    } names[] = {{"TEXT", 1, 2, "first"}, {"TEXT", 1, 2, "second"}, {"MESH", 1, 2, "mesh"}, {"TEXT", 1, 3, "other"}};
    for (const auto& r : names) {
        gorv::pak::Name n;
        setTag(n.tag, r.tag);
        n.id1 = r.id1;
        n.id2 = r.id2;
        n.name = r.name;
        n.nameLength = n.name.size();
        n.kept = true;
        catalog.addName(n);
    }
    gorv::pak::Entry e;
    setTag(e.tag, "TEXT");
    e.id1 = 1;
    e.id2 = 2;
    e.id3 = 9;
    index.entries.push_back(e);
    e.id2 = 4;
    e.comp = 1;
    index.entries.push_back(e);
    // A name too long to be kept is not used.
    catalog.names[3].length = static_cast<gorv::u32>(gorv::pak::maxKeptName + 1);
    e.id2 = 3;
    index.entries.push_back(e);
    EXPECT_EQ(gorv::pak::nameOfEntries(catalog), (std::vector<gorv::u32>{0, gorv::pak::noName, 3}));
    EXPECT_EQ(pathsOf(catalog, NameRules::posix, Naming::names),
              (std::vector<std::string>{"first.TEXT", "1_149.TEXT", "1_139.TEXT"}));
    EXPECT_EQ(gorv::pak::idForm(index.layout, index.entries[0]), "0_129.TEXT");
}

TEST(PakPaths, TagBytesAreCleanedToo)
{
    gorv::pak::Catalog catalog = v1Index({"x", "y"});
    std::memcpy(catalog.tables.entries[0].tag, "a/b\\", 4);
    std::memcpy(catalog.names[0].tag, "a/b\\", 4);
    std::memcpy(catalog.tables.entries[1].tag, "T:\0.", 4);
    std::memcpy(catalog.names[1].tag, "T:\0.", 4);
    EXPECT_EQ(pathsOf(catalog, NameRules::posix, Naming::names),
              (std::vector<std::string>{"x.a_b_", std::string("y.T:_.")}));
    EXPECT_EQ(pathsOf(catalog, NameRules::windows, Naming::names),
              (std::vector<std::string>{"x.a_b_", "y.T___"}));
    EXPECT_EQ(pathsOf(catalog, NameRules::windows, Naming::ids),
              (std::vector<std::string>{"0_1.a_b_", "0_2.T___"}));
}

// The padding at the end of a tag is no part of the extension, and under
// the POSIX rules a name or tag that is not UTF-8 is written as the UTF-8 of
// its Windows-1252 reading; the Windows rules keep its bytes.
TEST(PakPaths, PaddedTagsAndNamesThatAreNotUtf8)
{
    const std::string nulPadded("DDS\0", 4);
    const struct {
        std::string name;
        std::string tag;
        std::string posix;
        std::string windows;
    } cases[] = {
        {"hull", "DDS ", "hull.DDS", "hull.DDS"},
        {"hull", nulPadded, "hull.DDS", "hull.DDS"},
        {"hull", std::string("D \0 ", 4), "hull.D", "hull.D"},
        // Padding in the middle or in front stays, a NUL there as '_'.
        {"hull", "D DS", "hull.D DS", "hull.D DS"},
        {"hull", std::string("D\0S ", 4), "hull.D_S", "hull.D_S"},
        {"hull", " DDS", "hull. DDS", "hull. DDS"},
        // A tag of padding alone: no extension and no '.'.
        {"hull", "    ", "hull", "hull"},
        {"hull", std::string(4, '\0'), "hull", "hull"},
        {"dot.", "    ", "dot.", "dot_"},
        // Every byte the code page defines apart from Latin-1 and the five
        // it leaves undefined, as U+0081, U+008D, U+008F, U+0090, U+009D.
        {"\x80\x8a\x9c\x9f\x99", "TEXT", "\xe2\x82\xac\xc5\xa0\xc5\x93\xc5\xb8\xe2\x84\xa2.TEXT",
         "\x80\x8a\x9c\x9f\x99.TEXT"},
        {"\x81\x8d\x8f\x90\x9d", "TEXT", "\xc2\x81\xc2\x8d\xc2\x8f\xc2\x90\xc2\x9d.TEXT",
         "\x81\x8d\x8f\x90\x9d.TEXT"},
        {"ui\\\xa0\xe9\xff", "TEXT", "ui/\xc2\xa0\xc3\xa9\xc3\xbf.TEXT", "ui/\xa0\xe9\xff.TEXT"},
        // UTF-8 stays; a name that is not UTF-8 throughout is read whole
        // as the code page, its UTF-8 part too.
        {"caf\xc3\xa9/\xe2\x82\xac\xf0\x9f\x98\x80", "TEXT", "caf\xc3\xa9/\xe2\x82\xac\xf0\x9f\x98\x80.TEXT",
         "caf\xc3\xa9/\xe2\x82\xac\xf0\x9f\x98\x80.TEXT"},
        {"\xc3\xa9\xe9", "TEXT", "\xc3\x83\xc2\xa9\xc3\xa9.TEXT", "\xc3\xa9\xe9.TEXT"},
        {"\xe2\x82", "TEXT", "\xc3\xa2\xe2\x80\x9a.TEXT", "\xe2\x82.TEXT"},  // cut short
        {"\xed\xa0\x80", "TEXT", "\xc3\xad\xc2\xa0\xe2\x82\xac.TEXT", "\xed\xa0\x80.TEXT"},  // a surrogate
        // The tag alike, padding left out first.
        {"x", "M\xe9S ", "x.M\xc3\xa9S", "x.M\xe9S"},
        // The lengths are the text's: 250 bytes of 0xe9 are 500 of UTF-8,
        // too long a component.
        {std::string(250, '\xe9'), "TEXT", "0_1.TEXT", std::string(250, '\xe9') + ".TEXT"},
        {"d/" + std::string(125, '\xe9'), "TEXT", "d/" + utf8(std::string(125, '\xe9')) + ".TEXT",
         "d/" + std::string(125, '\xe9') + ".TEXT"},
    };
    for (const auto& c : cases) {
        const gorv::pak::Catalog catalog = taggedIndex({{c.name.c_str(), c.tag}});
        EXPECT_EQ(pathsOf(catalog, NameRules::posix, Naming::names).at(0), c.posix) << c.name << "|" << c.tag;
        EXPECT_EQ(pathsOf(catalog, NameRules::windows, Naming::names).at(0), c.windows) << c.name << "|" << c.tag;
    }
}

TEST(PakPaths, PathsThatMeetOnlyAfterTrimmingOrConversionGetTheirOwn)
{
    // "a" with "DDS " and with "DDS\0", "a.DDS" with a tag of padding, a name
    // in the code page and the same letters in UTF-8, and unnamed entries
    // whose id forms meet: the earlier entry keeps the path.
    const gorv::pak::Catalog catalog = taggedIndex({{"a", "DDS "},
                                                    {"a", std::string("DDS\0", 4)},
                                                    {"a.DDS", "    "},
                                                    {"caf\xe9", "TEXT"},
                                                    {"caf\xc3\xa9", "TEXT"},
                                                    {nullptr, "DDS "},
                                                    {"0_6", "DDS\0"},
                                                    {nullptr, "    "},
                                                    {"0_8", "    "}});
    EXPECT_EQ(pathsOf(catalog, NameRules::posix, Naming::names),
              (std::vector<std::string>{"a.DDS", "0_2.DDS", "0_3", "caf\xc3\xa9.TEXT", "0_5.TEXT", "0_6.DDS",
                                        "0_7.DDS", "0_8", "0_9"}));
    EXPECT_EQ(pathsOf(catalog, NameRules::windows, Naming::names),
              (std::vector<std::string>{"a.DDS", "0_2.DDS", "0_3", "caf\xe9.TEXT", "caf\xc3\xa9.TEXT", "0_6.DDS",
                                        "0_7.DDS", "0_8", "0_9"}));
    // By id forms alone, the same id form meets itself.
    gorv::pak::Catalog same = taggedIndex({{nullptr, "DDS "}, {nullptr, std::string("DDS\0", 4)}});
    same.tables.entries[1].id1 = 1;
    EXPECT_EQ(pathsOf(same, NameRules::posix, Naming::ids), (std::vector<std::string>{"0_1.DDS", "0_1~2.DDS"}));
}

TEST(PakPaths, DefaultOutputDirectory)
{
    struct Case {
        const char* archive;
        const char* posix;
        const char* windows;
    } cases[] = {
        {"level.pak", "level", "level"},
        {"x.pakfile", "xfile", "xfile"},
        {"dir/level.pak", "dir/level", "dir/level"},
        {"archive", "archive_files", "archive_files"},
        {".pak", ".pak_files", ".pak_files"},
        {"x.d/level", "x.d/level_files", "x.d/level_files"},
        {"x.d\\level", "xevel", "x.d\\level_files"},
        {"C:level.pak", "C:level", "C:level"},
        {"C:.pak", "C:", "C:.pak_files"},
        {"...", "..._files", "..._files"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gorv::pak::defaultOutputDirectory(c.archive, NameRules::posix), c.posix) << c.archive;
        EXPECT_EQ(gorv::pak::defaultOutputDirectory(c.archive, NameRules::windows), c.windows) << c.archive;
    }
}
