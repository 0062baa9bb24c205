// End-to-end tests of gorvpak info and verify: their exact standard output
// on a small archive of each layout, their JSON, and their exit statuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "PakWriter.h"
#include "Run.h"

using e2e::Result;

namespace {

// One named entry and one without a name. Tables end at 74, data at 84.
pakgen::V1Archive smallV1()
{
    // The brace order is compressed flag, tag, id, data, length, offset. With length and offset
    // left empty, the data sizes give the layout: "Hello\n" at 74..80 and "mesh" at 80..84. MESH
    // 20 matches no name record, so verify always has one note for this archive, and only entry 1
    // counts as compressed.
    pakgen::V1Archive a;
    a.names = {{"TEXT", 0x1f, "readme", {}}};
    a.entries = {{0, "TEXT", 0x1f, "Hello\n", {}, {}}, {1, "MESH", 0x20, "mesh", {}, {}}};
    return a;
}

// The numbers follow from the records: the name table takes 22 bytes from 8 to 30, the entry table
// a 4-byte count and two 20-byte records (30 + 44 = 74), and the data 6 + 4 bytes (74 + 10 = 84).
// Entry record i therefore starts at 34 + 20 * i, which gives the offsets 34 and 54 in the
// findings below. A change to smallV1 shifts them all.
const std::string smallV1Info =
    "archive        a1.pak\n"
    "layout         v1\n"
    "header         version 3 5, size 0\n"
    "archive size   84 bytes\n"
    "names          1\n"
    "entries        2, 1 compressed\n"
    "entry bytes    10\n"
    "name table     8..30, 22 bytes\n"
    "entry table    30..74, 44 bytes\n"
    "entry data     74..84, 10 bytes\n";

// One named entry; a third section whose tag holds a Latin-1 letter and a
// control byte. The data area is 178..184.
pakgen::V3Archive smallV3()
{
    pakgen::V3Archive a;
    // A version-3 name record puts the name first, then the tag and two ids. Tag and both ids
    // agree with the entry below, so verify finds nothing to report here.
    a.names = {{"intro", "TEXT", 0xab, 0x5}};
    a.entries = {{0, "TEXT", 0xab, 0x5, 0xc0, "Hello\n", {}, {}}};
    // The 7 is only the length the section record declares: the archive still ends at 184, right
    // after the entry's 6 bytes. The record itself does take room, 8 bytes at 84..92.
    a.extraSections = {{"M\xe9S\x01", 7}};
    return a;
}

// The section table is a 4-byte count at 64 and 8 bytes for each of three records, so the records
// lie at 68, 76 and 84 and the table ends at 92. The name table starts at 128 all the same. Its 22
// bytes lead to 150, and a count with one 24-byte entry record (28 bytes) leads to 178.
const std::string smallV3Info =
    "archive        a3.pak\n"
    "layout         v3\n"
    "header         version 0 2, size 0\n"
    "reserved       8..64, all zero\n"
    "archive size   184 bytes\n"
    "sections       3\n"
    "  0            NAME 22 bytes, record at 68\n"
    "  1            ENTR 28 bytes, record at 76\n"
    "  2            M\xe9S\x01 7 bytes, record at 84\n"  // into a pipe the tag goes as stored
    "names          1\n"
    "entries        1, 0 compressed\n"
    "entry bytes    6\n"
    "section table  64..92, 28 bytes\n"
    "name table     128..150, 22 bytes\n"
    "entry table    150..178, 28 bytes\n"
    "data area      178..184, 6 bytes\n"
    "entry data     178..184, 6 bytes\n";

// Gives each test a directory of its own holding a1.pak and a3.pak, and runs the program inside
// it. Tests may add archives or write over these without affecting one another.
class Inspect : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test's name and the process id together keep tests that run at the same time in
        // separate processes out of each other's directory.
        dir = e2e::fs::temp_directory_path() /
              (std::string("gorvpak_inspect_") + info->name() + "_" + std::to_string(getpid()));
        // Process ids are reused and failed tests leave their directory behind, so an old one may
        // be in the way; its files must not mix with the new ones.
        e2e::fs::remove_all(dir);
        e2e::fs::create_directories(dir);
        write("a1.pak", pakgen::build(smallV1()));
        write("a3.pak", pakgen::build(smallV3()));
    }
    void TearDown() override
    {
        // After a failure the archives stay on disk, so that the failing command can be repeated
        // by hand.
        if (!HasFailure())
            e2e::fs::remove_all(dir);
    }

    void write(const std::string& name, const std::string& bytes) { pakgen::writeFile((dir / name).string(), bytes); }
    Result run(const std::vector<std::string>& args)
    {
        // The program starts in dir and gets bare file names. Its messages repeat the names as
        // given, which is why the expected texts can hold "a1.pak" without a path that changes
        // from run to run.
        return e2e::runProgram(e2e::commandFor("GORVPAK_BINARY", GORVPAK_BINARY), dir, args, "");
    }

    e2e::fs::path dir;
};

// Text as the program writes it to its console: "\r\n" line ends from the
// Windows build (Run.h).
std::string text(const std::string& s)
{
    return e2e::consoleText(s);
}

// Splits at "\n" and drops it. A final line end adds no empty element, but an empty line in the
// middle counts as one, so the sizes checked below also show that JSON output has no blank lines.
// A "\r" before the line end stays in the line; the JSON parser skips it as white space.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

}  // namespace

TEST_F(Inspect, InfoOfEachLayout)
{
    Result r = run({"info", "a1.pak"});
    EXPECT_EQ(r.out, text(smallV1Info));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    r = run({"info", "a3.pak"});
    EXPECT_EQ(r.out, text(smallV3Info));
    EXPECT_EQ(r.status, 0);
    // Several: one after the other, an empty line between.
    r = run({"info", "a1.pak", "a3.pak"});
    // The separator stands between the two reports only: none comes before the first or after the
    // last.
    EXPECT_EQ(r.out, text(std::string(smallV1Info) + "\n" + smallV3Info));
    EXPECT_EQ(r.status, 0);
    r = run({"info", "--json", "a1.pak", "a3.pak"});
    // JSON has no empty line between archives, unlike the plain report: one object on one line for
    // each.
    EXPECT_EQ(lines(r.out).size(), 2u);
    // Naming several archives must not change the objects themselves, so the joined output equals
    // that of the single runs.
    EXPECT_EQ(r.out, run({"info", "--json", "a1.pak"}).out + run({"info", "--json", "a3.pak"}).out);
}

TEST_F(Inspect, InfoAsJson)
{
    const Result r = run({"info", "--json", "a3.pak"});
    ASSERT_EQ(r.status, 0);
    // In nlohmann's brace lists, a list made up only of pairs that begin with a string becomes an
    // object and any other list an array, so "sections" is an array of three objects. The reserved
    // field is 112 digits because the 56 bytes at 8..64 are written as two hex digits each.
    const nlohmann::json expected = {
        {"archive", "a3.pak"},
        {"layout", "v3"},
        {"header", {{"version1", 0}, {"version2", 2}, {"size", 0}}},
        {"reserved", std::string(112, '0')},
        {"archiveSize", 184},
        // Tag bytes are Latin-1 code points: 0xe9 is U+00E9, 0x01 U+0001.
        {"sections",
         {{{"offset", 68}, {"tag", "NAME"}, {"dataLength", 22}},
          {{"offset", 76}, {"tag", "ENTR"}, {"dataLength", 28}},
          {{"offset", 84}, {"tag", "M\xc3\xa9S\x01"}, {"dataLength", 7}}}},
        {"names", 1},
        {"entries", 1},
        {"compressed", 0},
        {"entryBytes", 6},
        {"sectionTable", {{"offset", 64}, {"size", 28}}},
        {"nameTable", {{"offset", 128}, {"size", 22}}},
        {"entryTable", {{"offset", 150}, {"size", 28}}},
        {"dataArea", {{"offset", 178}, {"size", 6}}},
        {"entryData", {{"offset", 178}, {"size", 6}}},
    };
    // Comparing parsed values leaves key order and spacing open. Parsing also requires valid
    // UTF-8, so the tag's byte 0xe9 has to arrive as the two bytes c3 a9, not raw as in the plain
    // report.
    EXPECT_EQ(nlohmann::json::parse(r.out), expected);
    EXPECT_EQ(lines(r.out).size(), 1u);
}

TEST_F(Inspect, VerifyLinesAndSummary)
{
    // Entry 1 has no name (a note) and now runs five bytes past the end.
    pakgen::V1Archive a = smallV1();
    // Only the length in the record changes; the data stays "mesh" and the archive 84 bytes long.
    // Entry 1 starts at 80, so it now claims 80..89.
    a.entries[1].length = 9;
    write("long.pak", pakgen::build(a));
    // The status follows the gravest finding: 0 for none or only notes, 1 once there is a warning.
    // With -q the output goes but the status stays. A finding's offset is that of the entry's
    // record (54), not of its data (80), and findings about one record come in a fixed order.
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int status;
    } cases[] = {
        {{"verify", "a3.pak"}, "a3.pak: sound, no findings\n", 0},
        {{"verify", "a1.pak"},
         "note unnamed-entry at 54: entry 1 (MESH 20) has no name\n"
         "a1.pak: 1 finding (0 broken, 0 warnings, 1 note)\n",
         0},
        {{"verify", "long.pak"},
         "note unnamed-entry at 54: entry 1 (MESH 20) has no name\n"
         "warning past-end at 54: entry 1 (MESH 20) holds bytes 80..89, past the end of the archive at 84\n"
         "long.pak: 2 findings (0 broken, 1 warning, 1 note)\n",
         1},
        {{"verify", "--json", "long.pak"},
         "{\"kind\":\"unnamed-entry\",\"severity\":\"note\",\"offset\":54,\"entry\":1,"
         "\"message\":\"entry 1 (MESH 20) has no name\"}\n"
         "{\"kind\":\"past-end\",\"severity\":\"warning\",\"offset\":54,\"entry\":1,\"start\":80,\"end\":89,"
         "\"message\":\"entry 1 (MESH 20) holds bytes 80..89, past the end of the archive at 84\"}\n"
         "{\"archive\":\"long.pak\",\"findings\":2,\"broken\":0,\"warnings\":1,\"notes\":1}\n",
         1},
        {{"verify", "-q", "long.pak"}, "", 1},
    };
    for (const Case& c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(r.out, text(c.out)) << c.args.back();
        EXPECT_EQ(r.err, "") << c.args.back();
        EXPECT_EQ(r.status, c.status) << c.args.back();
    }
}

TEST_F(Inspect, BrokenUnknownAndMissingArchives)
{
    // Byte 40 lies within record 0 (34..54). The offset reported is where the incomplete record
    // starts, not where the file ends.
    write("cut.pak", pakgen::build(smallV1()).substr(0, 40));  // inside entry record 0, at 34
    // The count takes 64..68, so two of its four bytes are left; again the start of the field is
    // reported.
    write("cut3.pak", pakgen::build(smallV3()).substr(0, 66));  // inside the section count, at 64
    // The explicit length is needed because the text starts with a zero byte, at which the plain
    // constructor would stop. The bytes hold the version pair 5, 3, the reverse of version 1's 3,
    // 5.
    write("odd.pak", std::string("\0\5\0\3\0\0\0\0", 8));
    pakgen::V1Archive flagged = smallV1();
    // The flag is written as given, so the record is complete and only its value is wrong. The
    // error is placed at 54, the start of record 1.
    flagged.entries[1].isCompressed = 2;
    write("flag.pak", pakgen::build(flagged));
    // The two commands differ in where they report and in their statuses. For verify a broken
    // archive is a result: it goes to standard output with status 2, and a file that cannot be
    // opened also gives 2. For info both are errors on standard error with nothing on standard
    // output: 2 for a broken archive, 1 for a missing file or an unknown layout.
    struct Case {
        std::vector<std::string> args;
        std::string out, err;
        int status;
    } cases[] = {
        {{"verify", "cut.pak"},
         "broken at 34: the archive ends inside the entry table\n"
         "cut.pak: 1 finding (1 broken, 0 warnings, 0 notes)\n",
         "", 2},
        {{"verify", "-q", "cut.pak"}, "", "", 2},
        {{"verify", "cut3.pak"},
         "broken at 64: the archive ends inside the section count\n"
         "cut3.pak: 1 finding (1 broken, 0 warnings, 0 notes)\n",
         "", 2},
        {{"verify", "odd.pak"},
         "broken unknown-layout at 0: the header's version pair 5, 3 names no known layout\n"
         "odd.pak: 1 finding (1 broken, 0 warnings, 0 notes)\n",
         "", 2},
        {{"verify", "gone.pak"}, "", "gorvpak: gone.pak: No such file or directory\n", 2},
        {{"verify", "-q", "gone.pak"}, "", "gorvpak: gone.pak: No such file or directory\n", 2},
        {{"info", "cut.pak"},
         "",
         "gorvpak: cut.pak: broken archive: the archive ends inside the entry table (at offset 34)\n", 2},
        {{"info", "cut3.pak"},
         "",
         "gorvpak: cut3.pak: broken archive: the archive ends inside the section count (at offset 64)\n", 2},
        {{"info", "odd.pak"}, "", "gorvpak: odd.pak: not an archive of a known layout\n", 1},
        // A broken rule in words, naming the entry.
        {{"info", "flag.pak"},
         "",
         "gorvpak: flag.pak: broken archive: entry 1's compressed flag is 2, not 0 or 1 (at offset 54)\n", 2},
        {{"info", "gone.pak"}, "", "gorvpak: gone.pak: No such file or directory\n", 1},
        // Several archives: each line says whose it is, one that cannot be
        // read stops no other, and the worst status counts.
        {{"verify", "a1.pak", "gone.pak", "cut.pak"},
         "a1.pak: note unnamed-entry at 54: entry 1 (MESH 20) has no name\n"
         "a1.pak: 1 finding (0 broken, 0 warnings, 1 note)\n"
         "cut.pak: broken at 34: the archive ends inside the entry table\n"
         "cut.pak: 1 finding (1 broken, 0 warnings, 0 notes)\n",
         "gorvpak: gone.pak: No such file or directory\n", 2},
        {{"verify", "-q", "a1.pak", "a3.pak"}, "", "", 0},
        {{"verify", "--json", "a1.pak", "gone.pak"},
         "{\"archive\":\"a1.pak\",\"kind\":\"unnamed-entry\",\"severity\":\"note\",\"offset\":54,\"entry\":1,"
         "\"message\":\"entry 1 (MESH 20) has no name\"}\n"
         "{\"archive\":\"a1.pak\",\"findings\":1,\"broken\":0,\"warnings\":0,\"notes\":1}\n",
         "gorvpak: gone.pak: No such file or directory\n", 2},
        {{"info", "gone.pak", "odd.pak"},
         "",
         "gorvpak: gone.pak: No such file or directory\ngorvpak: odd.pak: not an archive of a known layout\n", 1},
    };
    for (const Case& c : cases) {
        const Result r = run(c.args);
        // All the arguments label a failure, since several cases end in the same archive name and
        // differ only in the command or an option.
        std::string shown;
        for (const std::string& a : c.args)
            shown += a + " ";
        EXPECT_EQ(r.out, text(c.out)) << shown;
        EXPECT_EQ(r.err, text(c.err)) << shown;
        EXPECT_EQ(r.status, c.status) << shown;
    }
    // Usage errors, whatever the archive.
    EXPECT_EQ(run({"info"}).status, 64);
    // The archive is there and would give 0, so the 64 comes from the unknown option alone. It is
    // the customary status for wrong usage and cannot be confused with the results 0 to 2.
    EXPECT_EQ(run({"verify", "--bogus", "a1.pak"}).status, 64);
}

// The entries' data runs from the lowest start to the furthest end, which
// need not be the first entry's start nor the last one's end; and a finding
// about entry 0 names it in JSON as 0, not as nothing.
TEST_F(Inspect, EntriesOutOfOrderAndFindingsAboutEntryZero)
{
    // Entry 1's data first, then entry 0's, then entry 2, empty, at 0.
    pakgen::V1Archive a = smallV1();
    // An explicit offset of 0 on an entry without bytes: were empty entries counted, the entry
    // data would seem to start at 0 instead of 94.
    a.entries.push_back({0, "DDS ", 0x21, "", {}, 0u});
    // Taken after the third entry is added, because each record moves the end of the tables by 20
    // bytes: the archive is 104 bytes long, less 10 bytes of data gives 94.
    const std::uint32_t tablesEnd = static_cast<std::uint32_t>(pakgen::build(a).size() - 10);
    // Entry 1 gets 94..98 and entry 0 gets 98..104, so the lowest start belongs to the second
    // record and the furthest end to the first.
    a.entries[0].offset = tablesEnd + 4;
    a.entries[1].offset = tablesEnd;
    write("order.pak", pakgen::build(a));
    // Entry 1 has entry 0's tag and id.
    pakgen::V1Archive twin = smallV1();
    // With tag and id both equal to entry 0's, the one name record fits both entries. The
    // unnamed-entry note disappears and the shared key is the only finding.
    twin.entries[1].tag = "TEXT";
    twin.entries[1].id = 0x1f;
    write("twin.pak", pakgen::build(twin));
    // The JSON is compared as text here, so the order of the keys and the lack of spaces are part
    // of what is expected.
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int status;
    } cases[] = {
        {{"info", "order.pak"},
         "archive        order.pak\n"
         "layout         v1\n"
         "header         version 3 5, size 0\n"
         "archive size   104 bytes\n"
         "names          1\n"
         "entries        3, 1 compressed\n"
         "entry bytes    10\n"
         "name table     8..30, 22 bytes\n"
         "entry table    30..94, 64 bytes\n"
         "entry data     94..104, 10 bytes\n",
         0},
        {{"info", "--json", "order.pak"},
         "{\"archive\":\"order.pak\",\"layout\":\"v1\",\"header\":{\"version1\":3,\"version2\":5,\"size\":0},"
         "\"archiveSize\":104,\"names\":1,\"entries\":3,\"compressed\":1,\"entryBytes\":10,"
         "\"nameTable\":{\"offset\":8,\"size\":22},\"entryTable\":{\"offset\":30,\"size\":64},"
         "\"entryData\":{\"offset\":94,\"size\":10}}\n",
         0},
        {{"verify", "--json", "twin.pak"},
         "{\"kind\":\"shared-key\",\"severity\":\"warning\",\"offset\":54,\"entry\":1,\"other\":0,"
         "\"message\":\"entry 1 (TEXT 1f) has the same key as entry 0 (TEXT 1f)\"}\n"
         "{\"archive\":\"twin.pak\",\"findings\":1,\"broken\":0,\"warnings\":1,\"notes\":0}\n",
         1},
        {{"verify", "twin.pak"},
         "warning shared-key at 54: entry 1 (TEXT 1f) has the same key as entry 0 (TEXT 1f)\n"
         "twin.pak: 1 finding (0 broken, 1 warning, 0 notes)\n",
         1},
    };
    for (const Case& c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(r.out, text(c.out)) << c.args[1];
        EXPECT_EQ(r.err, "") << c.args[1];
        EXPECT_EQ(r.status, c.status) << c.args[1];
    }
}

namespace {

// The boxes of a map's bar: part, first byte, end, and title, in order.
struct Box {
    std::string part;
    // The range is half open: end is the first byte after the box, so a box's end equals the begin
    // of the one that follows it.
    std::uint64_t begin;
    std::uint64_t end;
    std::string title;
};

std::vector<Box> boxesOf(const std::string& svg)
{
    // Matches only a rect that has the three data attributes in this order and a title directly
    // after it; other shapes in the drawing are passed over. Because [^>]* cannot leave the tag, a
    // rect without these attributes never borrows those of a later one. If the program writes the
    // attributes in another order, this pattern has to follow.
    static const std::regex box(
        "<rect [^>]*data-part=\"([a-z-]+)\" data-begin=\"([0-9]+)\" data-end=\"([0-9]+)\"[^>]*><title>([^<]*)</title>");
    std::vector<Box> boxes;
    // Matches come in the order of the text, which the caller relies on when it checks that the
    // boxes join up.
    for (auto m = std::sregex_iterator(svg.begin(), svg.end(), box); m != std::sregex_iterator(); ++m)
        boxes.push_back({(*m)[1], std::stoull((*m)[2]), std::stoull((*m)[3]), (*m)[4]});
    return boxes;
}

// The runs of one kind of finding in verify's JSON, in order.
std::vector<std::pair<std::uint64_t, std::uint64_t>> findingRuns(const std::string& json, const std::string& kind)
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
    for (const std::string& line : lines(json)) {
        const nlohmann::json f = nlohmann::json::parse(line);
        // The last line of verify's JSON is the summary, which has no "kind"; the default "" makes
        // it fall through instead of throwing. For a matching finding, at() does throw if start or
        // end is absent.
        if (f.value("kind", "") == kind)
            runs.push_back({f.at("start").get<std::uint64_t>(), f.at("end").get<std::uint64_t>()});
    }
    return runs;
}

}  // namespace

TEST_F(Inspect, MapDrawsWhatVerifyFinds)
{
    // Each layout with an entry inside another's data and bytes after the
    // last entry; version 3 also with the bytes between its section table
    // and 128, which belong to the header.
    pakgen::V1Archive v1 = smallV1();
    // The third record moves the tables' end from 74 to 94, so "Hello\n" is at 94..100 and this
    // entry covers 96..99 within it. The archive proper ends at 104 and "tail" takes 104..108.
    v1.entries.push_back({0, "DATA", 0x21, "", 3, 96});  // inside "Hello\n" at 94
    std::string bytes1 = pakgen::build(v1) + "tail";
    pakgen::V3Archive v3 = smallV3();
    // Version-3 offsets count from the data area, so offset 1 with length 4 lies inside the six
    // bytes of "Hello\n" without knowing where the tables end.
    v3.entries.push_back({1, "DATA", 1, 2, 3, "", 4, 1});
    std::string bytes3 = pakgen::build(v3) + "end";
    write("o1.pak", bytes1);
    write("o3.pak", bytes3);
    for (const auto& [name, size] : {std::pair<std::string, std::size_t>{"o1.pak", bytes1.size()},
                                     std::pair<std::string, std::size_t>{"o3.pak", bytes3.size()}}) {
        SCOPED_TRACE(name);
        const Result drawn = run({"map", name, "-o", name + ".svg"});
        ASSERT_EQ(drawn.status, 0) << drawn.err;
        EXPECT_EQ(drawn.err, "");
        EXPECT_EQ(drawn.out, "");
        const std::string svg = pakgen::readFile((dir / (name + ".svg")).string());
        EXPECT_EQ(run({"map", name}).out, svg);  // standard output by default, as written, LF and all
        const std::vector<Box> boxes = boxesOf(svg);
        ASSERT_FALSE(boxes.empty());
        // Walks along the bar: each box must begin where the one before it ended, starting from 0,
        // and the last must end at the file's size. No byte is then left out or drawn twice.
        std::uint64_t at = 0;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps, overlaps;
        for (const Box& b : boxes) {
            EXPECT_EQ(b.begin, at) << b.title;
            at = b.end;
            if (b.part == "gap")
                gaps.push_back({b.begin, b.end});
            if (b.part == "overlap")
                overlaps.push_back({b.begin, b.end});
        }
        EXPECT_EQ(at, size);
        const std::string findings = run({"verify", "--json", name}).out;
        // The map and verify must agree on the exact runs and their order, not just on how many
        // there are.
        EXPECT_EQ(gaps, findingRuns(findings, "uncovered"));
        EXPECT_EQ(overlaps, findingRuns(findings, "overlap"));
        EXPECT_EQ(overlaps.size(), 1u);
        // The bytes appended after the last entry are the last gap, for o1.pak 104..108.
        EXPECT_EQ(gaps.back().second, size);
        // xmllint is optional: the shell looks for it first, and without it only the check for
        // well-formed XML is left out.
        if (std::system("command -v xmllint >/dev/null 2>&1") == 0) {
            const std::string check = "xmllint --noout '" + (dir / (name + ".svg")).string() + "'";
            EXPECT_EQ(std::system(check.c_str()), 0);
        }
    }
    const std::string svg1 = pakgen::readFile((dir / "o1.pak.svg").string());
    // Entry 0 holds 94..100, but its first box stops at 96, where the shared bytes begin; those
    // get a box of their own, counted for neither entry.
    EXPECT_NE(svg1.find("<title>entry 0: readme.TEXT (TEXT 1f), bytes 94..96 (2 bytes)</title>"), std::string::npos);
    EXPECT_NE(svg1.find("<title>overlap: bytes 96..99 (3 bytes) belong to 2 parts</title>"), std::string::npos);
    EXPECT_NE(boxesOf(pakgen::readFile((dir / "o3.pak.svg").string()))[0].title.find("header, bytes 0..128"),
              std::string::npos);

    // Thousands of small entries: drawn as boxes of several, the bar whole.
    pakgen::V1Archive many;
    // One byte of data for each entry, so a box apiece would mean more than 20000. The limit below
    // and the last title, which speaks of "entries", show that neighbours were joined.
    for (std::uint32_t k = 0; k < 20000; ++k)
        many.entries.push_back({0, "DATA", k, "x", {}, {}});
    write("many.pak", pakgen::build(many));
    const std::vector<Box> boxes = boxesOf(run({"map", "many.pak"}).out);
    EXPECT_LT(boxes.size(), 2500u);
    EXPECT_EQ(boxes.back().end, pakgen::build(many).size());
    EXPECT_NE(boxes.back().title.find(" entries, bytes "), std::string::npos) << boxes.back().title;

    // A map that fails must not leave an empty or partial drawing under the name given with -o.
    const Result missing = run({"map", "none.pak", "-o", "none.svg"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_FALSE(e2e::fs::exists(dir / "none.svg"));
}
