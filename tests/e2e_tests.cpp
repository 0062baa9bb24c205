// End-to-end tests: the real gorvdump on archives written here, its console
// text, exit status and output files compared byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "PakWriter.h"
#include "Run.h"

using e2e::fs::path;
using e2e::Result;
using Files = std::map<std::string, std::string>;

namespace {

const std::string equalsRule(70, '=');
const std::string dashRule(70, '-');
const std::string prompt = "\t\t Press Enter to Exit\n";
const std::string banner = equalsRule + "\n\n\tWelcome to GorvDump the Starvane PakDumper\n" + equalsRule +
                           "\n\n\tWritten by " GORVDUMP_AUTHOR_1 ", " GORVDUMP_AUTHOR_2 ", " GORVDUMP_AUTHOR_3
                           ", and " GORVDUMP_AUTHOR_4 "\n\n";
const std::string help =
    "Usage: gorvdump -f <file.pak> [options]\n"
    "Current Options:\n"
    "-i or -info\t-- Show basic information about the file (does not dump)\n"
    "-f or -file\t-- Specifies the file to dump\n"
    "-v or -verbose\t-- Displays the processs in more detail\n"
    "-q or -quiet\t-- Don't print anything\n"
    "\n";
const std::string missing = "Missing required option -f <file.pak>\n\n";

// Expected console text and output paths as the program under test writes
// them (see Run.h: a Windows build ends its lines with "\r\n" and separates
// paths with a backslash).
std::string text(const std::string& s)
{
    return e2e::consoleText(s);
}

std::string hostPath(const std::string& dir, const std::string& leaf)
{
    return dir + e2e::pathSeparator() + leaf;
}

std::string summary(const std::string& names, const std::string& files, const std::string& compressed)
{
    return equalsRule + "\n\n\t" + names + " Names " + files + " Files " + compressed + " Compressed\n";
}

const std::string wave(3000, 'w');
const std::string meshBytes("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);

// Three entries, one compressed, two names.
pakgen::V1Archive sampleV1()
{
    pakgen::V1Archive a;
    a.names = {{"TEXT", 0x1f, "readme", {}}, {"MESH", 0xa1b2c3, "ship_hull", {}}};
    a.entries = {
        {0, "TEXT", 0x1f, "Hello, v1\n", {}, {}},
        {1, "MESH", 0xa1b2c3, meshBytes, {}, {}},
        {0, "WAVE", 0x200, wave, {}, {}},
    };
    return a;
}

const Files sampleV1Files = {
    {"0_1f.TEXT", "Hello, v1\n"},
    {"1_a1b2c3.MESH", meshBytes},
    {"0_200.WAVE", wave},
};

const std::string sampleV1Progress =
    "\rFile 1 of 3 33.33% Complete\rFile 2 of 3 66.67% Complete\rFile 3 of 3 100.00% Complete\n";

const std::string sampleV1Listing = dashRule + "\n2 name entries: \nTEXT 1f readme\nMESH a1b2c3 ship_hull\n" +
                                    dashRule + "\n3 entries: \n";

// Two entries, one compressed, two names, one extra section.
pakgen::V3Archive sampleV3()
{
    pakgen::V3Archive a;
    a.names = {{"intro_text", "TEXT", 0xab, 0x5}, {"hud", "TXTR", 0x1, 0x2}};
    a.entries = {
        {0, "TEXT", 0xab, 0x5, 0xc0, "Hello, v3\n", {}, {}},
        {1, "TXTR", 0x1, 0x2, 0x3, wave, {}, {}},
    };
    a.extraSections = {{"MISC", 0x1234}};
    return a;
}

const Files sampleV3Files = {
    {"0_ab5c0.TEXT", "Hello, v3\n"},
    {"1_123.TXTR", wave},
};

class Run : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id keeps apart test runs of other builds on the same machine.
        dir = e2e::fs::temp_directory_path() / (std::string("gorvdump_e2e_") + info->test_suite_name() + "_" +
                                                info->name() + "_" + std::to_string(getpid()));
        e2e::fs::remove_all(dir);
        e2e::fs::create_directories(dir);
    }
    void TearDown() override
    {
        if (!HasFailure())
            e2e::fs::remove_all(dir);
    }

    void write(const std::string& name, const std::string& bytes) { pakgen::writeFile((dir / name).string(), bytes); }
    Result run(const std::vector<std::string>& args, const std::string& input = "\n") { return e2e::run(dir, args, input); }
    Files files(const std::string& sub) { return e2e::filesIn(dir / sub); }
    bool exists(const std::string& sub) { return e2e::fs::exists(dir / sub); }

    // Cuts the archive at every length from the header on (then in coarser
    // steps through the entry data): a cut inside the tables is a broken
    // archive (2), a cut inside the data an incomplete entry (1). A Windows
    // build run under Wine takes most of a second per run, so
    // there the tables are cut at every third length only, which still cuts
    // inside every four-byte field.
    void expectEveryCutFails(const std::string& bytes, std::size_t tablesEnd)
    {
        const std::size_t tableStep = e2e::windowsTarget() ? 3 : 1;
        for (std::size_t n = 8; n < bytes.size(); n += (n < tablesEnd + 16 ? tableStep : 97)) {
            write("t.pak", bytes.substr(0, n));
            Result r = run({"-q", "-f", "t.pak"});
            const int expected = n < tablesEnd ? 2 : 1;
            ASSERT_EQ(r.status, expected) << n << " bytes: " << r.err;
            ASSERT_NE(r.err, "") << n;
        }
    }

    path dir;
};

}  // namespace

// ---------------------------------------------------------------------------
// Command line

TEST_F(Run, NoArgumentsShowsBannerHelpAndPrompt)
{
    Result r = run({});
    EXPECT_EQ(r.out, text(banner + help + prompt));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(Run, CommandLineTable)
{
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int status;
    } cases[] = {
        // Only unknown arguments, or "-f" with nothing after it.
        {{"-x", "hello"}, banner + missing + help + prompt, 1},
        {{"-f"}, banner + missing + help + prompt, 1},
        {{"-q", "-f"}, banner + missing + help, 1},
        // "-i" without a file: nothing to report.
        {{"-i"}, prompt, 1},
        {{"-i", "-q"}, "", 1},
        // Information report, either order, any letter case.
        {{"-i", "-f", "a.pak"}, "PakVersion: Starvane 1 or 2\n" + prompt, 0},
        {{"-f", "a.pak", "-i"}, "PakVersion: Starvane 1 or 2\n" + prompt, 0},
        {{"-I", "-FILE", "b.pak"}, "PakVersion: Starvane 3\n" + prompt, 0},
        {{"-Info", "-File", "b.pak", "-Quiet"}, "PakVersion: Starvane 3\n", 0},
        {{"-f", "a.pak", "-i", "-i"}, "PakVersion: Starvane 1 or 2\nPakVersion: Starvane 1 or 2\n" + prompt, 0},
        {{"-i", "-f", "short.pak"}, "PakVersion: unknown version or invalid file: short.pak\n" + prompt, 0},
        {{"-i", "-f", "swapped.pak"}, "PakVersion: unknown version or invalid file: swapped.pak\n" + prompt, 0},
        {{"-i", "-f", "nothere.pak"}, "File Not Found" "nothere.pak\n" + prompt, 1},
        // The first "-f" wins; a quiet extraction prints only the reader's line end.
        {{"-f", "a.pak", "-f", "b.pak", "-q"}, "\n", 0},
        {{"-QUIET", "-F", "a.pak"}, "\n", 0},
    };
    write("a.pak", pakgen::build(sampleV1()));
    write("b.pak", pakgen::build(sampleV3()));
    write("short.pak", std::string("\x00\x03\x00\x05\x00", 5));
    write("swapped.pak", std::string("\x00\x05\x00\x03\x00\x00\x00\x00", 8));
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args)
            shown += a + " ";
        Result r = run(c.args);
        EXPECT_EQ(r.out, text(c.out)) << shown;
        EXPECT_EQ(r.status, c.status) << shown;
        EXPECT_EQ(r.err, "") << shown;
    }
    // The information report extracts nothing; the quiet runs extracted a.pak only.
    EXPECT_EQ(files("a"), sampleV1Files);
    EXPECT_FALSE(exists("b"));
}

TEST_F(Run, MissingArchiveReportsAndLeavesTheDirectory)
{
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-f", "gone.pak"},
                                                 std::vector<std::string>{"-q", "-f", "gone.pak"}}) {
        Result r = run(args);
        EXPECT_EQ(r.out, text("File Not Found" "gone.pak\n" + prompt));
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_TRUE(e2e::fs::is_directory(dir / "gone"));
}

TEST_F(Run, FileArgumentIsAlsoAnOption)
{
    // "-f -q" takes "-q" as the archive and, on the next pass, sets quiet.
    Result r = run({"-f", "-q"});
    EXPECT_EQ(r.out, text("File Not Found-q\n" + prompt));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(e2e::fs::is_directory(dir / "-q_files"));
}

TEST_F(Run, OutputDirectoryNaming)
{
    const std::string bytes = pakgen::build(sampleV1());
    e2e::fs::create_directories(dir / "my.dir");
    e2e::fs::create_directories(dir / "my");
    struct Case {
        std::string archive, outDir;
    } cases[] = {{"x.pakfile", "xfile"},         {"plain", "plain_files"},     {"my.dir/x", "my.dir/x_files"},
                 {"sub.pak", "sub"},              {"my.dir/y.pak", "my.dir/y"}, {"./level", "./level_files"},
                 {"my.dir/.pak", "my.dir/.pak_files"}};
    for (const Case& c : cases) {
        write(c.archive, bytes);
        Result r = run({"-q", "-f", c.archive});
        EXPECT_EQ(r.status, 0) << c.archive;
        EXPECT_EQ(files(c.outDir), sampleV1Files) << c.archive;
    }
    // Nothing went out of an archive's own directory (the old rule made
    // my.dir/x into my/x and ./level into vel).
    EXPECT_EQ(files("my"), Files{});
    EXPECT_FALSE(exists("vel"));
}

TEST_F(Run, ReadOnlyArchiveIsExtracted)
{
    write("ro.pak", pakgen::build(sampleV1()));
    const std::string archive = (dir / "ro.pak").string();
    ASSERT_EQ(chmod(archive.c_str(), 0444), 0);
    // Root may open a 0444 file for writing; an immutable file it may not.
    struct Immutable {
        std::string path;
        bool set = false;
        ~Immutable()
        {
            if (set)
                (void)std::system(("chattr -i " + e2e::shellQuote(path)).c_str());
        }
    } guard{archive};
    if (geteuid() == 0) {
        guard.set = std::system(("chattr +i " + e2e::shellQuote(archive) + " 2>/dev/null").c_str()) == 0;
        if (!guard.set)
            GTEST_SKIP() << "cannot make a file read-only for root here";
    }
    Result r = run({"-f", "ro.pak"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, text(sampleV1Progress + summary("2", "3", "1") + prompt));
    EXPECT_EQ(files("ro"), sampleV1Files);
}

TEST_F(Run, UnknownOrShortArchiveIsNotExtracted)
{
    write("swapped.pak", std::string("\x00\x05\x00\x03\x00\x00\x00\x00", 8));
    write("tiny.pak", std::string("\x00\x03", 2));
    write("empty.pak", "");
    for (const char* name : {"swapped.pak", "tiny.pak", "empty.pak"}) {
        Result r = run({"-f", name});
        EXPECT_EQ(r.out, text("Unknown pak file version!\n" + prompt)) << name;
        EXPECT_EQ(r.status, 1) << name;
        r = run({"-q", "-f", name});
        EXPECT_EQ(r.out, text("Unknown pak file version!\n")) << name;
    }
    EXPECT_EQ(files("swapped"), Files{});
}

// ---------------------------------------------------------------------------
// Version-1 archives

TEST_F(Run, V1ExtractsEveryEntryWithProgressAndSummary)
{
    write("level.pak", pakgen::build(sampleV1()));
    Result r = run({"-f", "level.pak"});
    EXPECT_EQ(r.out, text(sampleV1Progress + summary("2", "3", "1") + prompt));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(files("level"), sampleV1Files);
}

TEST_F(Run, V1ConsoleModes)
{
    write("level.pak", pakgen::build(sampleV1()));
    const std::string verboseLines = "\rCurrent File 1f.TEXT\rCurrent File a1b2c3.MESH\rCurrent File 200.WAVE\n";
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-f", "level.pak", "-v"}, sampleV1Listing + verboseLines + summary("2", "3", "1") + prompt},
        {{"-q", "-f", "level.pak"}, "\n"},
        {{"-q", "-v", "-f", "level.pak"}, sampleV1Listing + "\n"},
    };
    for (const Case& c : cases) {
        e2e::fs::remove_all(dir / "level");
        Result r = run(c.args);
        EXPECT_EQ(r.out, text(c.out)) << c.args.back();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(files("level"), sampleV1Files);
    }
}

TEST_F(Run, V1EmptyArchivePrintsNoSummary)
{
    write("empty.pak", pakgen::build(pakgen::V1Archive{}));
    Result r = run({"-f", "empty.pak"});
    EXPECT_EQ(r.out, text("\n" + prompt));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(e2e::fs::is_directory(dir / "empty"));
    EXPECT_EQ(files("empty"), Files{});
}

TEST_F(Run, V1CountsInHexAndTheSummaryInDecimal)
{
    pakgen::V1Archive a;
    for (std::uint32_t i = 0; i < 26; ++i) {
        a.names.push_back({"NAME", i, "n" + std::to_string(i), {}});
        a.entries.push_back({i % 2, "DATA", 0x100 + i, std::string(i, 'a' + static_cast<char>(i)), {}, {}});
    }
    write("many.pak", pakgen::build(a));
    Result r = run({"-q", "-v", "-f", "many.pak"});
    const std::string head = text(dashRule + "\n1a name entries: \n");
    EXPECT_EQ(r.out.substr(0, head.size()), head);
    EXPECT_NE(r.out.find(text("NAME 19 n25\n")), std::string::npos);
    EXPECT_NE(r.out.find(text(dashRule + "\n1a entries: \n")), std::string::npos);

    e2e::fs::remove_all(dir / "many");
    r = run({"-f", "many.pak"});
    EXPECT_NE(r.out.find(text("\rFile 26 of 26 100.00% Complete\n" + summary("26", "26", "13"))), std::string::npos);
    Files f = files("many");
    EXPECT_EQ(f.size(), 26u);
    EXPECT_EQ(f["1_119.DATA"], std::string(25, 'a' + 25));
    EXPECT_EQ(f["0_100.DATA"], "");
}

TEST_F(Run, V1SamePathTwiceKeepsTheLaterEntry)
{
    pakgen::V1Archive a;
    a.entries = {{0, "DUPE", 7, "first", {}, {}}, {0, "DUPE", 7, "second", {}, {}}};
    write("d.pak", pakgen::build(a));
    Result r = run({"-q", "-f", "d.pak"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(files("d"), (Files{{"0_7.DUPE", "second"}}));
}

TEST_F(Run, V1LongNamesAreListedWholeAndSkipped)
{
    pakgen::V1Archive a = sampleV1();
    std::string longName;
    for (int i = 0; i < 2500; ++i)
        longName += static_cast<char>('a' + i % 26);
    a.names.insert(a.names.begin() + 1, {"LONG", 0x77, longName, {}});
    a.names.push_back({"EXAC", 0x78, std::string(1000, 'e'), {}});
    write("long.pak", pakgen::build(a));
    Result r = run({"-q", "-v", "-f", "long.pak"});
    EXPECT_EQ(r.out, text(dashRule + "\n4 name entries: \nTEXT 1f readme\nLONG 77 " + longName +
                          "\nMESH a1b2c3 ship_hull\nEXAC 78 " + std::string(1000, 'e') + "\n" + dashRule +
                          "\n3 entries: \n\n"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(files("long"), sampleV1Files);
}

TEST_F(Run, V1BrokenLayoutStopsWithStatus2)
{
    struct Case {
        std::string what;
        pakgen::V1Archive archive;
        std::string condition;
        Files kept;
    } cases[3];
    cases[0] = {"header size", sampleV1(), "\"h.size == 0\"", {}};
    cases[0].archive.size = 1;
    cases[1] = {"compression flag", sampleV1(), "\"e.isCompressed == 0 || e.isCompressed == 1\"",
                {{"0_1f.TEXT", "Hello, v1\n"}}};
    cases[1].archive.entries[1].isCompressed = 2;
    cases[2] = {"huge name count", pakgen::V1Archive{}, "ends inside the name table", {}};
    cases[2].archive.nameCount = 0xffffffffu;

    for (Case& c : cases) {
        e2e::fs::remove_all(dir / "bad");
        write("bad.pak", pakgen::build(c.archive));
        const auto start = std::chrono::steady_clock::now();
        Result r = run({"-f", "bad.pak"});
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.what;
        EXPECT_EQ(r.status, 2) << c.what;
        EXPECT_NE(r.err.find(c.condition), std::string::npos) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find("bad.pak"), std::string::npos) << c.what;
        // No summary, no prompt.
        EXPECT_EQ(r.out.find("Press Enter"), std::string::npos) << c.what;
        EXPECT_EQ(r.out.find("Names"), std::string::npos) << c.what;
        EXPECT_EQ(files("bad"), c.kept) << c.what;
    }
}

TEST_F(Run, V1EntryPastTheEndIsWrittenInPart)
{
    pakgen::V1Archive a = sampleV1();
    a.entries[0].length = 5000;  // runs into the entries after it and past the end
    const std::string bytes = pakgen::build(a);
    write("cut.pak", bytes);
    const std::uint32_t start = static_cast<std::uint32_t>(bytes.size() - wave.size() - meshBytes.size() - 10);
    Result r = run({"-f", "cut.pak"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, text(sampleV1Progress + summary("2", "3", "1") + prompt));
    const std::string expectedPath = hostPath("cut", "0_1f.TEXT");
    EXPECT_EQ(r.err, text("gorvdump: " + expectedPath + ": incomplete: wrote " + std::to_string(bytes.size() - start) +
                          " of 5000 bytes; the archive ends inside the entry\n"));
    Files f = files("cut");
    EXPECT_EQ(f["0_1f.TEXT"], bytes.substr(start));
    EXPECT_EQ(f["0_200.WAVE"], wave);
}

TEST_F(Run, V1UnwritableEntriesAreReportedAndSkipped)
{
    pakgen::V1Archive a = sampleV1();
    a.entries[0].tag = std::string("../x", 4);
    a.entries[1].tag = std::string("A\0BC", 4);
    a.entries.push_back({0, std::string("ABC\0", 4), 0x300, "last tag byte", {}, {}});
    // The space in the archive's name is an ordinary byte and shown as such.
    write("my tags.pak", pakgen::build(a));
    Result r = run({"-q", "-f", "my tags.pak"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, text("\n"));
    EXPECT_NE(r.err.find(hostPath("my tags", "0_1f.../x: not written")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(hostPath("my tags", "1_a1b2c3.A\\x00BC: not written")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(hostPath("my tags", "0_300.ABC\\x00: not written")), std::string::npos) << r.err;
    EXPECT_EQ(files("my tags"), (Files{{"0_200.WAVE", wave}}));
    // Nothing was written beside the output directory.
    EXPECT_FALSE(exists("x"));
    EXPECT_FALSE(exists("0_1f.."));

    // An output directory that cannot be made: every entry is reported.
    write("blocked", "a file where the directory should be");
    write("blocked.pak", pakgen::build(sampleV1()));
    r = run({"-q", "-f", "blocked.pak"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(hostPath("blocked", "0_200.WAVE: cannot create: ")), std::string::npos) << r.err;
}

TEST_F(Run, WriteThatFailsOnlyAtCloseIsReported)
{
    if (e2e::windowsTarget())
        GTEST_SKIP() << "the file size limit is a limit of the POSIX process";
    // The first entry fits in the output file's 256 KiB buffer, so none of it
    // reaches the file before the close, but it is larger than a file size
    // limit of 100 blocks (51200 or 102400 bytes, as the shell counts blocks
    // of 512 or 1024 bytes): only the close fails. With SIGXFSZ ignored the
    // write fails with EFBIG instead of ending the process.
    pakgen::V1Archive a;
    a.entries = {{0, "HUGE", 0x1, std::string(150000, 'h'), {}, {}}, {0, "TINY", 0x2, "small", {}, {}}};
    write("big.pak", pakgen::build(a));
    const std::string limited = "sh -c 'trap \"\" XFSZ; ulimit -f 100 && exec \"$@\"' limited ";
    const Result r = e2e::runProgram(limited + e2e::programCommand(), dir, {"-q", "-f", "big.pak"}, "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, text("\n"));
    EXPECT_NE(r.err.find(hostPath("big", "0_1.HUGE: write failed: ")), std::string::npos) << r.err;
    // The run goes on with the next entry.
    EXPECT_EQ(files("big")["0_2.TINY"], "small");
}

TEST_F(Run, TagBytesThatOnlyWindowsRefuses)
{
    // Bytes a POSIX file name may hold but a Windows one may not (':' would
    // name an alternate data stream there, '\\' a directory). The Windows
    // build reports such entries and writes nothing for them; elsewhere they
    // are written like any other.
    const std::vector<std::string> tags = {"A:BC", "A*BC", "A?BC", "A\"BC", "A<BC",
                                           "A>BC", "A|BC", "A\\BC", std::string("A\x01" "BC"), "A\x1f" "BC"};
    const std::vector<std::string> shown = {"A:BC", "A*BC", "A?BC", "A\"BC", "A<BC",
                                            "A>BC", "A|BC", "A\\BC", "A\\x01BC", "A\\x1fBC"};
    pakgen::V1Archive a;
    for (std::size_t i = 0; i < tags.size(); ++i)
        a.entries.push_back({0, tags[i], static_cast<std::uint32_t>(0x10 + i), "entry " + shown[i], {}, {}});
    a.entries.push_back({0, "GOOD", 0x99, "kept", {}, {}});
    write("odd.pak", pakgen::build(a));
    Result r = run({"-q", "-f", "odd.pak"});
    EXPECT_EQ(r.out, text("\n"));

    std::set<std::string> expectedPaths = {"odd.pak", "odd", "odd/0_99.GOOD"};
    if (e2e::windowsTarget()) {
        EXPECT_EQ(r.status, 1);
        for (std::size_t i = 0; i < tags.size(); ++i) {
            const std::string report = hostPath("odd", "0_1" + std::to_string(i) + "." + shown[i]) + ": not written";
            EXPECT_NE(r.err.find(report), std::string::npos) << shown[i] << ": " << r.err;
        }
    } else {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        Files f = files("odd");
        for (std::size_t i = 0; i < tags.size(); ++i) {
            const std::string name = "0_1" + std::to_string(i) + "." + tags[i];
            EXPECT_EQ(f[name], "entry " + shown[i]) << shown[i];
            expectedPaths.insert("odd/" + name);
        }
    }
    // Nothing else was made, in the output directory or beside it.
    std::set<std::string> paths;
    for (const auto& item : e2e::fs::recursive_directory_iterator(dir))
        paths.insert(e2e::fs::relative(item.path(), dir).generic_string());
    EXPECT_EQ(paths, expectedPaths);
}

TEST_F(Run, V1TruncatedAtEveryLengthFailsCleanly)
{
    const std::string bytes = pakgen::build(sampleV1());
    expectEveryCutFails(bytes, bytes.size() - wave.size() - meshBytes.size() - 10);
}

// ---------------------------------------------------------------------------
// Version-3 archives

TEST_F(Run, V3ExtractsEveryEntryWithProgressAndSummary)
{
    write("ui.pak", pakgen::build(sampleV3()));
    Result r = run({"-f", "ui.pak"});
    EXPECT_EQ(r.out, text("\rFile 1 of 2 50.00% Complete\rFile 2 of 2 100.00% Complete\n" + summary("2", "2", "1") + prompt));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(files("ui"), sampleV3Files);
}

TEST_F(Run, V3ConsoleModes)
{
    pakgen::V3Archive a = sampleV3();
    write("ui.pak", pakgen::build(a));
    // Name table: 4 + (11 + 12) + (4 + 12) = 0x2b bytes; entry table: 4 + 2 * 24 = 0x34.
    const std::string listing = dashRule + "\n3 section entries: \nNAME 2b\nENTR 34\nMISC 1234\n" + dashRule +
                                "\n2 name entries: \nTEXT ab5 intro_text\nTXTR 12 hud\n" + dashRule + "\n2 entries: \n";
    const std::string verboseLines = "Current File ab5c0.TEXT\nCurrent File 123.TXTR\n";
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-v", "-f", "ui.pak"}, listing + verboseLines + "\n" + summary("2", "2", "1") + prompt},
        {{"-q", "-f", "ui.pak"}, "\n"},
        {{"-q", "-v", "-f", "ui.pak"}, listing + "\n"},
    };
    for (const Case& c : cases) {
        e2e::fs::remove_all(dir / "ui");
        Result r = run(c.args);
        EXPECT_EQ(r.out, text(c.out)) << c.args[0];
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(files("ui"), sampleV3Files);
    }
}

TEST_F(Run, V3CountsInHexExceptTheEntryCountAndTheSummary)
{
    // Twelve names and entries: "c" in hexadecimal, "12" in decimal.
    pakgen::V3Archive a;
    for (std::uint32_t i = 0; i < 12; ++i) {
        a.names.push_back({"n" + std::to_string(i), "NAME", i, 0});
        a.entries.push_back({i % 2, "DATA", 0x100 + i, 0, 0, std::string(i, 'a'), {}, {}});
    }
    write("many.pak", pakgen::build(a));
    Result r = run({"-v", "-f", "many.pak"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(text(dashRule + "\nc name entries: \nNAME 00 n0\n")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(text("NAME b0 n11\n" + dashRule + "\n12 entries: \nCurrent File 10000.DATA\n")),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(text("Current File 10b00.DATA\n\n" + summary("12", "12", "6") + prompt)), std::string::npos)
        << r.out;

    e2e::fs::remove_all(dir / "many");
    r = run({"-f", "many.pak"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(text("\rFile 12 of 12 100.00% Complete\n" + summary("12", "12", "6") + prompt)),
              std::string::npos)
        << r.out;
    Files f = files("many");
    EXPECT_EQ(f.size(), 12u);
    EXPECT_EQ(f["1_10b00.DATA"], std::string(11, 'a'));
}

TEST_F(Run, V3LayoutVariants)
{
    // Header size is not consulted; the data area starts after both tables;
    // identifiers that print alike share a path and the later entry wins.
    pakgen::V3Archive a;
    a.size = 0xffffffffu;
    a.entries = {
        {0, "SAME", 1, 0x23, 0, "first", {}, {}},
        {0, "SAME", 0x12, 0x3, 0, "second", {}, {}},
        {1, "ZERO", 0, 0, 0, "", {}, {}},
    };
    write("v.pak", pakgen::build(a));
    Result r = run({"-f", "v.pak"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, text("\rFile 1 of 3 33.33% Complete\rFile 2 of 3 66.67% Complete\rFile 3 of 3 100.00% Complete\n" +
                          summary("0", "3", "1") + prompt));
    EXPECT_EQ(files("v"), (Files{{"0_1230.SAME", "second"}, {"1_000.ZERO", ""}}));

    // A larger entry table section than needed moves the data area with it.
    pakgen::V3Archive b = sampleV3();
    const std::string plain = pakgen::build(b);
    b.entryTableSize = 0x34 + 16;
    std::string shifted = pakgen::build(b);
    const std::size_t dataAt = plain.size() - wave.size() - 10;
    shifted.insert(dataAt, std::string(16, '\xee'));
    write("shift.pak", shifted);
    r = run({"-q", "-f", "shift.pak"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(files("shift"), sampleV3Files);
}

TEST_F(Run, V3EntryPastFourGiBIsFound)
{
    // A large entry table section and a large offset put the entry's data at
    // 5 GiB: the positions are 64-bit on every host (the Windows build seeks
    // with _fseeki64). The archive is sparse, so it costs no disk space.
    pakgen::V3Archive a;
    a.entries = {{0, "HIGH", 0x1, 0x2, 0x3, "", 8, 0xc0000000u}};
    a.entryTableSize = 0x80000000u;
    const std::string tables = pakgen::build(a);
    ASSERT_EQ(tables.size(), 128u + 4 + 28);  // no names; one entry record
    const std::uint64_t dataAt = 128 + 4 + 0x80000000ull + 0xc0000000ull;
    {
        std::ofstream out(dir / "far.pak", std::ios::binary);
        out.write(tables.data(), static_cast<std::streamsize>(tables.size()));
        out.seekp(static_cast<std::streamoff>(dataAt));
        out.write("far away", 8);
        ASSERT_TRUE(out.good());
    }
    ASSERT_EQ(e2e::fs::file_size(dir / "far.pak"), dataAt + 8);
    Result r = run({"-q", "-f", "far.pak"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(files("far"), (Files{{"0_123.HIGH", "far away"}}));
}

TEST_F(Run, V3LongNamesAreListedWholeAndSkipped)
{
    pakgen::V3Archive a = sampleV3();
    std::string longName;
    for (int i = 0; i < 2345; ++i)
        longName += static_cast<char>('A' + i % 26);
    a.names.insert(a.names.begin(), {longName, "LONG", 0x9, 0xa});
    a.names.push_back({"", "NONE", 0, 0});
    a.names.push_back({std::string(1000, 'k'), "KILO", 1, 1});
    write("long.pak", pakgen::build(a));
    Result r = run({"-q", "-v", "-f", "long.pak"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(text("\n5 name entries: \nLONG 9a " + longName + "\nTEXT ab5 intro_text\nTXTR 12 hud\nNONE 00 \nKILO 11 " +
                              std::string(1000, 'k') + "\n" + dashRule + "\n2 entries: \n\n")),
              std::string::npos)
        << r.out.substr(0, 300);
    EXPECT_EQ(files("long"), sampleV3Files);
}

TEST_F(Run, V3BrokenLayoutStopsWithStatus2)
{
    struct Case {
        std::string what;
        pakgen::V3Archive archive;
        std::string message;
        Files kept;
    } cases[4];
    cases[0] = {"compression flag", sampleV3(), "\"e.comp == 0 || e.comp == 1\"", {{"0_ab5c0.TEXT", "Hello, v3\n"}}};
    cases[0].archive.entries[1].comp = 7;
    cases[1] = {"one section", sampleV3(), "\"section count >= 2\"", {}};
    cases[1].archive.sectionCount = 1;
    cases[2] = {"no sections", sampleV3(), "\"section count >= 2\"", {}};
    cases[2].archive.sectionCount = 0;
    cases[3] = {"entry table past the end", sampleV3(), "ends inside the entry count", {}};
    cases[3].archive.nameTableSize = 0x100000;

    for (Case& c : cases) {
        e2e::fs::remove_all(dir / "bad");
        write("bad.pak", pakgen::build(c.archive));
        Result r = run({"-f", "bad.pak"});
        EXPECT_EQ(r.status, 2) << c.what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(r.out.find("Press Enter"), std::string::npos) << c.what;
        EXPECT_EQ(files("bad"), c.kept) << c.what;
    }
}

TEST_F(Run, V3TruncatedAtEveryLengthFailsCleanly)
{
    const std::string bytes = pakgen::build(sampleV3());
    expectEveryCutFails(bytes, bytes.size() - wave.size() - 10);
}

// ---------------------------------------------------------------------------
// Unpacking again, shared directories, scripts and terminals

TEST_F(Run, UnpackingAgainReplacesFilesAndNeverFollowsALink)
{
    write("level.pak", pakgen::build(sampleV1()));
    ASSERT_EQ(run({"-q", "-f", "level.pak"}).status, 0);
    // What a second run meets: a longer stale file, a link planted where an
    // output file goes (pointing at a file that is not the user's to lose),
    // and a link for the output directory itself, which is followed.
    write("level/0_200.WAVE", std::string(5000, 'x'));
    write("victim", "precious");
    // Not for the Windows build under Wine: Wine takes a POSIX link for what
    // it points to, and removing it there removes the target.
    if (!e2e::windowsTarget()) {
        e2e::fs::remove(dir / "level" / "0_1f.TEXT");
        e2e::fs::create_symlink(dir / "victim", dir / "level" / "0_1f.TEXT");
    }
    Result r = run({"-f", "level.pak"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, text(sampleV1Progress + summary("2", "3", "1") + prompt));
    EXPECT_EQ(files("level"), sampleV1Files);
    EXPECT_FALSE(e2e::fs::is_symlink(dir / "level" / "0_1f.TEXT"));
    EXPECT_EQ(pakgen::readFile((dir / "victim").string()), "precious");

    e2e::fs::create_directories(dir / "disk");
    e2e::fs::remove_all(dir / "level");
    e2e::fs::create_directory_symlink(dir / "disk", dir / "level");
    EXPECT_EQ(run({"-q", "-f", "level.pak"}).status, 0);
    EXPECT_EQ(files("disk"), sampleV1Files);

    // A directory where an entry's file goes is reported, not removed.
    e2e::fs::remove(dir / "disk" / "0_200.WAVE");
    e2e::fs::create_directories(dir / "disk" / "0_200.WAVE" / "keep");
    r = run({"-q", "-f", "level.pak"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(hostPath("level", "0_200.WAVE: cannot create: ")), std::string::npos) << r.err;
    EXPECT_TRUE(e2e::fs::is_directory(dir / "disk" / "0_200.WAVE" / "keep"));
}

TEST_F(Run, PathsThatAreNotArchivesAreNotOpened)
{
    if (e2e::windowsTarget())
        GTEST_SKIP() << "no FIFOs on Windows";
    e2e::fs::create_directories(dir / "folder.pak");
    ASSERT_EQ(mkfifo((dir / "pipe.pak").c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> args;
        std::string out, err;
    } cases[] = {
        {{"-q", "-f", "folder.pak"}, "File Not Foundfolder.pak\n" + prompt,
         "gorvdump: folder.pak: is a directory, not an archive\n"},
        {{"-q", "-f", "pipe.pak"}, "File Not Foundpipe.pak\n" + prompt, "gorvdump: pipe.pak: is a FIFO, not an archive\n"},
        {{"-i", "-q", "-f", "pipe.pak"}, "File Not Foundpipe.pak\n", "gorvdump: pipe.pak: is a FIFO, not an archive\n"},
    };
    // A FIFO without a writer must not block the program: a run that hangs
    // is ended after 30 s (and then fails on its output).
    const char* launcher = std::getenv("GORVDUMP_LAUNCHER");
    const std::string outer = launcher ? launcher : "";
    setenv("GORVDUMP_LAUNCHER", ("timeout -k 5 30 " + outer).c_str(), 1);
    for (const Case& c : cases) {
        Result r = run(c.args);
        EXPECT_EQ(r.out, c.out) << c.args[2];
        EXPECT_EQ(r.err, c.err) << c.args[2];
        EXPECT_EQ(r.status, 1) << c.args[2];
    }
    if (launcher)
        setenv("GORVDUMP_LAUNCHER", outer.c_str(), 1);
    else
        unsetenv("GORVDUMP_LAUNCHER");
}

TEST_F(Run, OutputThatCannotBeWrittenIsAFailure)
{
    if (e2e::windowsTarget() || !e2e::fs::exists("/dev/full"))
        GTEST_SKIP() << "needs /dev/full";
    write("a.pak", pakgen::build(sampleV1()));
    write("b.pak", pakgen::build(sampleV3()));
    for (const std::string args : {"-i -f a.pak", "-q -v -f b.pak", "-v -f a.pak"}) {
        const std::string cmd = "cd " + e2e::shellQuote(dir.string()) + " && " + e2e::programCommand() + " " + args +
                                " </dev/null >/dev/full 2>err.txt";
        const int raw = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(raw)) << args;
        EXPECT_EQ(WEXITSTATUS(raw), 1) << args;
        // The system's reason is added when the last flush is what failed.
        const std::string err = pakgen::readFile((dir / "err.txt").string());
        EXPECT_EQ(err.rfind("gorvdump: cannot write standard output", 0), 0u) << args << ": " << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

TEST_F(Run, ControlBytesOfNamesAndTagsReachOnlyAPipeUnchanged)
{
    if (e2e::windowsTarget() || std::system("script --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs script(1) for a terminal";
    pakgen::V1Archive a;
    const std::string evilName = "\x1b]0;owned\x07\x1b[2J\x9b" "31m";
    a.names = {{"TEXT", 0x1f, evilName, {}}};
    a.entries = {{0, "T\x1b" "XT", 0x1f, "x", {}, {}}};
    write("evil.pak", pakgen::build(a));

    // Into a pipe (or file) the stored bytes, for scripts.
    Result r = run({"-q", "-v", "-f", "evil.pak"});
    EXPECT_NE(r.out.find("TEXT 1f " + evilName + "\n"), std::string::npos);

    // On a terminal every control byte is a '?'.
    e2e::fs::remove_all(dir / "evil");
    const std::string inner = "cd " + e2e::shellQuote(dir.string()) + " && " + e2e::programCommand() + " -v -f evil.pak";
    const std::string cmd = "printf '\\n' | script -qec " + e2e::shellQuote(inner) + " /dev/null >" +
                            e2e::shellQuote((dir / "tty.txt").string()) + " 2>&1";
    (void)std::system(cmd.c_str());
    const std::string shown = pakgen::readFile((dir / "tty.txt").string());
    EXPECT_NE(shown.find("TEXT 1f ?]0;owned??[2J?31m"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Current File 1f.T?XT"), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\x1b'), std::string::npos);
    EXPECT_EQ(shown.find('\x07'), std::string::npos);
    EXPECT_EQ(files("evil"), (Files{{"0_1f.T\x1b" "XT", "x"}}));
}
