// End-to-end tests of gorvpak diff: its lines, its summary and its exit
// status on pairs of archives written here, with and without -q.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "PakWriter.h"
#include "Run.h"

using e2e::Result;

namespace {

// 3000 equal bytes. The pak built with this data last has its length reduced by wave.size() to
// find where the WAVE bytes start, so other tests here rest on this size too.
const std::string wave(3000, 'w');
// Larger than the program's window of 256 KiB, so that its comparison
// takes several reads.
const std::string large = [] {
    // 600000 bytes against a window of 262144 make three reads: two full ones and a rest of 75712.
    std::string s(600000, '\0');
    // The pattern repeats after 251 bytes, and 262144 is no multiple of 251 (the rest is 100).
    // Bytes one window apart therefore differ, so a comparison that mixed up its windows would not
    // find the two sides equal.
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<char>(i * 7 % 251);
    return s;
}();

// Two named entries, one of them compressed, one unnamed, one large.
pakgen::V1Archive base()
{
    // Tests reach these entries by position: 0 is TEXT, 1 the compressed MESH, 2 WAVE, 3 the large
    // DATA; names[0] belongs to TEXT and names[1] to MESH. A new entry or name goes at the end, or
    // the changes made below hit the wrong one.
    pakgen::V1Archive a;
    a.names = {{"TEXT", 0x1f, "readme", {}}, {"MESH", 0xa1b2c3, "ships\\hull", {}}};
    a.entries = {
        {0, "TEXT", 0x1f, "Hello\n", {}, {}},
        {1, "MESH", 0xa1b2c3, "mesh", {}, {}},
        {0, "WAVE", 0x200, wave, {}, {}},
        {0, "DATA", 0x5, large, {}, {}},
    };
    return a;
}

// Hands the change a fresh base() each time, so one case cannot leak into the next and both
// archives differ in just what the change does.
pakgen::V1Archive changed(const std::function<void(pakgen::V1Archive&)>& change)
{
    pakgen::V1Archive a = base();
    change(a);
    return a;
}

// Gives each test its own directory, in which the archives are written and the program is run.
// That is why the arguments, and the names expected in messages, are bare file names.
class Diff : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name and the process id keep tests that run at the same time out of each
        // other's directory.
        dir = e2e::fs::temp_directory_path() /
              (std::string("gorvpak_diff_") + info->name() + "_" + std::to_string(getpid()));
        // A process id can come round again, so files left by an earlier failed run are cleared
        // first.
        e2e::fs::remove_all(dir);
        e2e::fs::create_directories(dir);
    }
    void TearDown() override
    {
        // After a failure the archives stay on disk, so that the program can be run on them by
        // hand.
        if (!HasFailure())
            e2e::fs::remove_all(dir);
    }

    static std::string program() { return e2e::commandFor("GORVPAK_BINARY", GORVPAK_BINARY); }
    void write(const std::string& name, const std::string& bytes) { pakgen::writeFile((dir / name).string(), bytes); }
    Result run(const std::vector<std::string>& args) { return e2e::runProgram(program(), dir, args, ""); }

    e2e::fs::path dir;
};

// Text as the program writes it to its console: "\r\n" line ends from the
// Windows build (Run.h).
std::string text(const std::string& s)
{
    return e2e::consoleText(s);
}

}  // namespace

TEST_F(Diff, LinesAndStatusPerKindOfDifference)
{
    // One run of the table covers output, summary and status together. The status is not a field:
    // it follows from whether the summary is empty.
    struct Case {
        const char* what;
        std::string a;
        std::string b;
        // The fields of a line are parted by tabs: kind, type, id in hexadecimal, compressed flag,
        // name in A, name in B, with "-" on the side that lacks the entry. An unnamed entry shows
        // as flag, id and type, as in 0_200.WAVE.
        std::string out;
        std::string summary;  // after "a.pak and b.pak differ: "; empty when equal
    } cases[] = {
        {"equal", pakgen::build(base()), pakgen::build(base()), "", ""},
        {"the same entries in another order, stored elsewhere", pakgen::build(base()),
         pakgen::build(changed([](pakgen::V1Archive& a) {
             // The swaps turn the entries round to DATA, WAVE, MESH, TEXT and the names with them.
             // No output is expected, as position is not a difference.
             std::swap(a.entries[0], a.entries[3]);
             std::swap(a.entries[1], a.entries[2]);
             std::swap(a.names[0], a.names[1]);
         })),
         "", ""},
        {"an entry only in A", pakgen::build(base()),
         pakgen::build(changed([](pakgen::V1Archive& a) { a.entries.erase(a.entries.begin() + 2); })),
         "only-a\tWAVE\t200\t0\t0_200.WAVE\t-\n", "1 entry only in a.pak"},
        {"an entry only in B", pakgen::build(base()),
         pakgen::build(changed([](pakgen::V1Archive& a) { a.entries.insert(a.entries.begin(), pakgen::V1Entry{0, "NEWS", 1, "n", {}, {}}); })),
         "only-b\tNEWS\t1\t0\t-\t0_1.NEWS\n", "1 entry only in b.pak"},
        {"the compressed flag is part of the key", pakgen::build(base()),
         pakgen::build(changed([](pakgen::V1Archive& a) { a.entries[1].isCompressed = 0; })),
         "only-a\tMESH\ta1b2c3\t1\tships/hull.MESH\t-\nonly-b\tMESH\ta1b2c3\t0\t-\tships/hull.MESH\n",
         "1 entry only in a.pak, 1 entry only in b.pak"},
        {"other bytes of the same length", pakgen::build(base()),
         pakgen::build(changed([](pakgen::V1Archive& a) { a.entries[0].data = "Hello!"; })),
         "bytes\tTEXT\t1f\t0\treadme.TEXT\treadme.TEXT\n", "1 entry with other bytes"},
        {"another length", pakgen::build(base()),
         pakgen::build(changed([](pakgen::V1Archive& a) { a.entries[0].data = "Hello\n\n"; })),
         "bytes\tTEXT\t1f\t0\treadme.TEXT\treadme.TEXT\n", "1 entry with other bytes"},
        {"the last byte of a large entry", pakgen::build(base()),
         pakgen::build(changed([](pakgen::V1Archive& a) { a.entries[3].data.back() ^= 1; })),
         "bytes\tDATA\t5\t0\t0_5.DATA\t0_5.DATA\n", "1 entry with other bytes"},
        {"another name", pakgen::build(base()),
         pakgen::build(changed([](pakgen::V1Archive& a) { a.names[0].name = "intro"; })),
         "name\tTEXT\t1f\t0\treadme.TEXT\tintro.TEXT\n", "1 entry with another name"},
        {"a name on one side only", pakgen::build(base()),
         pakgen::build(changed([](pakgen::V1Archive& a) { a.names.pop_back(); })),
         "name\tMESH\ta1b2c3\t1\tships/hull.MESH\t1_a1b2c3.MESH\n", "1 entry with another name"},
        {"other bytes and another name", pakgen::build(base()),
         pakgen::build(changed([](pakgen::V1Archive& a) {
             // "MESH" has the length of "mesh", so only the content differs. The one entry gives
             // two lines, bytes before name, and is counted once under each heading of the
             // summary.
             a.entries[1].data = "MESH";
             a.names[1].name = "hull";
         })),
         "bytes\tMESH\ta1b2c3\t1\tships/hull.MESH\thull.MESH\nname\tMESH\ta1b2c3\t1\tships/hull.MESH\thull.MESH\n",
         "1 entry with other bytes, 1 entry with another name"},
        // The k-th entry of a key in A is compared with the k-th in B,
        // wherever they stand in the tables.
        {"entries of one key matched in order",
         pakgen::build([] {
             pakgen::V1Archive a;
             // The key TEXT 5 stands twice here and three times in B. "one" pairs with "one",
             // "two" with "TWO", and "three" is left over, hence one bytes line for the second
             // pair and one only-b line for the third. The suffixes ~2 and ~3 tell apart entries
             // that would share a file name.
             a.entries = {{0, "TEXT", 5, "one", {}, {}}, {0, "DATA", 1, "x", {}, {}}, {0, "TEXT", 5, "two", {}, {}}};
             return a;
         }()),
         pakgen::build([] {
             pakgen::V1Archive a;
             a.entries = {{0, "DATA", 1, "x", {}, {}},
                          {0, "TEXT", 5, "one", {}, {}},
                          {0, "TEXT", 5, "TWO", {}, {}},
                          {0, "TEXT", 5, "three", {}, {}}};
             return a;
         }()),
         "bytes\tTEXT\t5\t0\t0_5~2.TEXT\t0_5~2.TEXT\nonly-b\tTEXT\t5\t0\t-\t0_5~3.TEXT\n",
         "1 entry only in b.pak, 1 entry with other bytes"},
        // A version-1 id matches the version-3 identifier id:0:0; each side
        // names its entries by its own layout's rules.
        {"version 1 and version 3 with the same entries",
         pakgen::build([] {
             pakgen::V1Archive a;
             a.names = {{"TEXT", 0x1f, "readme", {}}};
             // MESH has no name on either side, and its made-up names must not count as a name
             // difference although the layouts differ.
             a.entries = {{0, "TEXT", 0x1f, "Hello\n", {}, {}}, {1, "MESH", 0x20, "mesh", {}, {}}};
             return a;
         }()),
         pakgen::build([] {
             pakgen::V3Archive a;
             a.names = {{"readme", "TEXT", 0x1f, 0}};
             a.entries = {{0, "TEXT", 0x1f, 0, 0, "Hello\n", {}, {}}, {1, "MESH", 0x20, 0, 0, "mesh", {}, {}}};
             return a;
         }()),
         "", ""},
        {"version 1 and version 3 with other identifiers",
         pakgen::build([] {
             pakgen::V1Archive a;
             a.names = {{"TEXT", 0x1f, "readme", {}}};
             a.entries = {{0, "TEXT", 0x1f, "Hello\n", {}, {}}};
             return a;
         }()),
         pakgen::build([] {
             pakgen::V3Archive a;
             a.names = {{"readme", "TEXT", 0x1f, 0}};
             // The last number of the identifier is 1, so the key is 1f:0:1 and no longer matches
             // id 1f of version 1. The name record holds only type, 1f and 0, and still names this
             // entry readme.
             a.entries = {{0, "TEXT", 0x1f, 0, 1, "Hello\n", {}, {}}};
             return a;
         }()),
         "only-a\tTEXT\t1f\t0\treadme.TEXT\t-\nonly-b\tTEXT\t1f:0:1\t0\t-\treadme.TEXT\n",
         "1 entry only in a.pak, 1 entry only in b.pak"},
        {"version 3, other bytes in a compressed entry",
         pakgen::build([] {
             pakgen::V3Archive a;
             a.names = {{"hud", "TXTR", 0x1, 0x2}};
             a.entries = {{0, "TEXT", 0xab, 0x5, 0xc0, "Hello\n", {}, {}}, {1, "TXTR", 0x1, 0x2, 0x3, wave, {}, {}}};
             return a;
         }()),
         pakgen::build([] {
             pakgen::V3Archive a;
             a.names = {{"hud", "TXTR", 0x1, 0x2}};
             a.entries = {{0, "TEXT", 0xab, 0x5, 0xc0, "Hello\n", {}, {}},
                          {1, "TXTR", 0x1, 0x2, 0x3, wave.substr(1) + "W", {}, {}}};
             return a;
         }()),
         "bytes\tTXTR\t1:2:3\t1\thud.TXTR\thud.TXTR\n", "1 entry with other bytes"},
    };
    for (const Case& k : cases) {
        write("a.pak", k.a);
        write("b.pak", k.b);
        // Differences give 1 and equality 0; 2 is kept for trouble, which the other test covers.
        const int status = k.summary.empty() ? 0 : 1;
        const Result r = run({"diff", "a.pak", "b.pak"});
        EXPECT_EQ(r.out, text(k.out)) << k.what;
        EXPECT_EQ(r.status, status) << k.what;
        // The lines go to standard output and the summary to standard error, so each is checked on
        // its own stream.
        EXPECT_EQ(r.err, status == 0 ? "" : text("gorvpak: a.pak and b.pak differ: " + k.summary + "\n")) << k.what;
        // With -q both streams stay empty, yet the status must be the same as without it.
        const Result quiet = run({"diff", "-q", "a.pak", "b.pak"});
        EXPECT_EQ(quiet.out + quiet.err, "") << k.what;
        EXPECT_EQ(quiet.status, status) << k.what;
    }
}

TEST_F(Diff, TroubleIsStatusTwo)
{
    const std::string good = pakgen::build(base());
    write("good.pak", good);
    write("cut.pak", good.substr(0, 40));  // inside the tables
    // The length is given because the bytes start with a zero; without it the string would end
    // there and be empty.
    write("unknown.pak", std::string("\x00\x05\x00\x03\x00\x00\x00\x00", 8));
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"diff", "good.pak", "cut.pak"}, "gorvpak: cut.pak: broken archive: "},
        {{"diff", "-q", "cut.pak", "good.pak"}, "gorvpak: cut.pak: broken archive: "},
        {{"diff", "unknown.pak", "good.pak"}, "gorvpak: unknown.pak: not an archive of a known layout\n"},
        {{"diff", "good.pak", "missing.pak"}, "gorvpak: missing.pak: No such file or directory\n"},
        // Both are looked at, and both problems reported.
        {{"diff", "missing.pak", "unknown.pak"},
         "gorvpak: missing.pak: No such file or directory\ngorvpak: unknown.pak: not an archive of a known layout\n"},
    };
    for (const Case& k : cases) {
        const Result r = run(k.args);
        EXPECT_EQ(r.status, 2) << k.args[1];
        EXPECT_EQ(r.out, "") << k.args[1];
        // Only the start is compared, since the detail after "broken archive: " is not fixed here.
        EXPECT_EQ(r.err.substr(0, text(k.err).size()), text(k.err)) << k.args[1];
    }

    // WAVE said to be 4000 bytes long in both; in A only 3000 of them are
    // there. The other differences are still listed.
    const auto longWave = [](pakgen::V1Archive& a) {
        // Only the stated length grows; the data stays at 3000 bytes. Both archives must state
        // 4000, because unequal lengths would settle the matter without reading.
        a.entries[2].length = 4000;
        // With WAVE last, the missing 1000 bytes lie beyond the end of the file instead of inside
        // the data of DATA.
        std::swap(a.entries[2], a.entries[3]);  // the data of WAVE last
    };
    const std::string pastEnd = pakgen::build(changed(longWave));
    write("past-end.pak", pastEnd);
    write("long.pak", pakgen::build(changed([&longWave](pakgen::V1Archive& a) {
        longWave(a);
        // WAVE is at index 3 now, after the swap in longWave, so the call has to come first.
        a.entries[3].data = std::string(4000, 'w');
        a.entries[0].data = "Hello!";
    })));
    // WAVE is the last data in the file, so it starts 3000 bytes before the end. The range in the
    // message then runs to 1000 bytes past the end.
    const std::size_t waveAt = pastEnd.size() - wave.size();
    const std::string message = "gorvpak: past-end.pak: 0_200.WAVE (WAVE 200) holds bytes " + std::to_string(waveAt) +
                                ".." + std::to_string(waveAt + 4000) + ", past the end of the archive at " +
                                std::to_string(pastEnd.size()) + "; its bytes cannot be compared\n";
    Result r = run({"diff", "past-end.pak", "long.pak"});
    // Trouble outranks a difference: TEXT differs as well, but the status is 2 and not 1. WAVE is
    // missing from both the lines and the count.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, text("bytes\tTEXT\t1f\t0\treadme.TEXT\treadme.TEXT\n"));
    EXPECT_EQ(r.err, text(message + "gorvpak: past-end.pak and long.pak differ: 1 entry with other bytes\n"));
    r = run({"diff", "-q", "past-end.pak", "long.pak"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // -q drops the lines and the summary but not the report of trouble.
    EXPECT_EQ(r.err, text(message));
    // Lengths that differ need no bytes: the entries differ.
    r = run({"diff", "past-end.pak", "good.pak"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, text("bytes\tWAVE\t200\t0\t0_200.WAVE\t0_200.WAVE\n"));

    // A missing second archive is a usage error, with a status apart from 0, 1 and 2.
    EXPECT_EQ(run({"diff", "good.pak"}).status, 64);

    // Every write to /dev/full fails for lack of space. The two archives differ in WAVE, so there
    // is a line to lose, and the failed write must turn status 1 into 2.
    if (!e2e::windowsTarget()) {
        const std::string cmd = "cd " + e2e::shellQuote(dir.string()) + " && " + program() +
                                " diff good.pak past-end.pak > /dev/full 2> err";
        const int raw = std::system(cmd.c_str());
        // std::system returns a wait status, from which the exit code can be read only if the
        // shell ended normally.
        ASSERT_TRUE(WIFEXITED(raw));
        EXPECT_EQ(WEXITSTATUS(raw), 2);
        // The whole text is compared, so the summary of differences must not follow the write
        // error.
        EXPECT_EQ(pakgen::readFile((dir / "err").string()),
                  "gorvpak: standard output: cannot write: No space left on device\n");
    }
}
