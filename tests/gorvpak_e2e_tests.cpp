// End-to-end tests: the real gorvpak on archives written here; its standard
// output, messages, exit status and the files it wrote, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "PakWriter.h"
#include "Run.h"
#include "pak/text/JsonLines.h"
#include "pak/manifest/Manifest.h"
#include "pak/format/Reader.h"

using e2e::fs::path;
using e2e::Result;
using Files = std::map<std::string, std::string>;

namespace {

const std::string wave(3000, 'w');
const std::string meshBytes("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);

// Three entries, one compressed, two of them named. Tables end at 115.
pakgen::V1Archive sampleV1()
{
    pakgen::V1Archive a;
    a.names = {{"TEXT", 0x1f, "readme", {}}, {"MESH", 0xa1b2c3, "ships\\hull", {}}};
    a.entries = {
        {0, "TEXT", 0x1f, "Hello, v1\n", {}, {}},
        {1, "MESH", 0xa1b2c3, meshBytes, {}, {}},
        {0, "WAVE", 0x200, wave, {}, {}},
    };
    return a;
}

const std::string sampleV1List =
    "TEXT\t1f\t0\t10\t116\treadme.TEXT\n"
    "MESH\ta1b2c3\t1\t8\t126\tships/hull.MESH\n"
    "WAVE\t200\t0\t3000\t134\t0_200.WAVE\n";

const Files sampleV1Files = {
    {"readme.TEXT", "Hello, v1\n"},
    {"ships/hull.MESH", meshBytes},
    {"0_200.WAVE", wave},
};

// Two named entries; the data starts at 223.
pakgen::V3Archive sampleV3()
{
    pakgen::V3Archive a;
    a.names = {{"intro_text", "TEXT", 0xab, 0x5}, {"hud", "TXTR", 0x1, 0x2}};
    a.entries = {
        {0, "TEXT", 0xab, 0x5, 0xc0, "Hello, v3\n", {}, {}},
        {1, "TXTR", 0x1, 0x2, 0x3, wave, {}, {}},
    };
    return a;
}

const std::string sampleV3List =
    "TEXT\tab:5:c0\t0\t10\t223\tintro_text.TEXT\n"
    "TXTR\t1:2:3\t1\t3000\t233\thud.TXTR\n";

class Gorvpak : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = e2e::fs::temp_directory_path() /
              (std::string("gorvpak_e2e_") + info->name() + "_" + std::to_string(getpid()));
        e2e::fs::remove_all(dir);
        e2e::fs::create_directories(dir);
        write("v1.pak", pakgen::build(sampleV1()));
        write("v3.pak", pakgen::build(sampleV3()));
    }
    void TearDown() override
    {
        if (!HasFailure())
            e2e::fs::remove_all(dir);
    }

    static std::string program() { return e2e::commandFor("GORVPAK_BINARY", GORVPAK_BINARY); }
    void write(const std::string& name, const std::string& bytes) { pakgen::writeFile((dir / name).string(), bytes); }
    Result run(const std::vector<std::string>& args) { return e2e::runProgram(program(), dir, args, ""); }
    Files files(const std::string& sub) { return e2e::filesIn(dir / sub); }
    std::string read(const std::string& sub) { return pakgen::readFile((dir / sub).string()); }

    // The manifest an unpack left in `sub`.
    gorv::pak::Manifest manifest(const std::string& sub) { return gorv::pak::parseManifest(read(sub + "/gorvpak.json")); }

    // `files` plus the manifest, which is checked apart.
    Files withManifest(const std::string& sub, Files expected)
    {
        expected["gorvpak.json"] = read(sub + "/gorvpak.json");
        return expected;
    }

    path dir;
};

// Text as the program under test writes it to its console: with "\r\n"
// line ends from a Windows build (run under Wine, see Run.h).
std::string text(const std::string& s)
{
    return e2e::consoleText(s);
}

bool windows()
{
    return e2e::windowsTarget();
}

std::string latin1(const nlohmann::json& j)
{
    std::string bytes;
    EXPECT_TRUE(gorv::pak::utf8ToLatin1(j.get<std::string>(), bytes)) << j;
    return bytes;
}

// The line `list` writes for a version-1 entry of tag DATA.
std::string listLine(std::size_t id, std::size_t comp, std::size_t length, std::size_t offset, const std::string& path)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(id));
    return "DATA\t" + std::string(hex) + "\t" + std::to_string(comp) + "\t" + std::to_string(length) + "\t" +
           std::to_string(offset) + "\t" + path + "\n";
}

}  // namespace

// ---------------------------------------------------------------------------
// list

TEST_F(Gorvpak, ListSelectsByPatternAndTag)
{
    write("big.pak", pakgen::build([] {
        pakgen::V1Archive a;
        a.names = {{"TEXT", 1, "a/b/c", {}}, {"TEXT", 2, "a/x", {}}, {"MESH", 3, "a/b/m", {}}};
        a.entries = {{0, "TEXT", 1, "1", {}, {}}, {0, "TEXT", 2, "22", {}, {}}, {0, "MESH", 3, "333", {}, {}},
                     {0, "DDS ", 4, "4444", {}, {}}};
        return a;
    }()));
    const std::string c = "TEXT\t1\t0\t1\t145\ta/b/c.TEXT\n";
    const std::string x = "TEXT\t2\t0\t2\t146\ta/x.TEXT\n";
    const std::string m = "MESH\t3\t0\t3\t148\ta/b/m.MESH\n";
    // The tag's padding is no part of the path.
    const std::string d = "DDS \t4\t0\t4\t151\t0_4.DDS\n";
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int status;
    } cases[] = {
        {{"list", "v1.pak"}, sampleV1List, 0},
        {{"list", "v3.pak"}, sampleV3List, 0},
        {{"list", "big.pak"}, c + x + m + d, 0},
        {{"list", "big.pak", "a/*"}, x, 0},
        {{"list", "big.pak", "a/**"}, c + x + m, 0},
        {{"list", "big.pak", "**.TEXT", "*.DDS"}, c + x + d, 0},
        {{"list", "big.pak", "--tag", "TEXT"}, c + x, 0},
        {{"list", "big.pak", "--tag", "DDS", "--tag", "MESH"}, m + d, 0},
        {{"list", "big.pak", "a/**", "--tag", "MESH"}, m, 0},
        {{"list", "big.pak", "--ids", "0_[12]*", "0_?.TEXT"},
         "TEXT\t1\t0\t1\t145\t0_1.TEXT\nTEXT\t2\t0\t2\t146\t0_2.TEXT\n", 0},
        // A directory's name picks what lies below it; '\\' separates as '/'.
        {{"list", "big.pak", "a"}, c + x + m, 0},
        {{"list", "big.pak", "a\\b\\"}, c + m, 0},
        {{"list", "big.pak", "a\\[!b]*"}, x, 0},
        {{"list", "big.pak", "A/B", "-i"}, c + m, 0},
        {{"list", "big.pak", "A/B", "--case-sensitive"}, "", 1},
        {{"list", "big.pak", "--tag", "dds,mesh", "--ignore-case"}, m + d, 0},
        {{"list", "big.pak", "nothing"}, "", 1},
        {{"list", "big.pak", "--tag", "WAVE"}, "", 1},
    };
    for (const Case& k : cases) {
        std::string shown;
        for (const std::string& a : k.args)
            shown += a + " ";
        const Result r = run(k.args);
        EXPECT_EQ(r.out, text(k.out)) << shown;
        EXPECT_EQ(r.status, k.status) << shown;
        EXPECT_EQ(r.err.empty(), k.status == 0) << shown << r.err;
    }
    EXPECT_EQ(run({"list", "big.pak", "nothing", "a/x.TEXT"}).err,
              text("gorvpak: big.pak: no entry matches \"nothing\"\n"));

    // Several archives: every word up to the last existing file is one; a
    // line each, led by its archive; one gone stops no other; a pattern is
    // reported when it picks nothing in any.
    Result r = run({"list", "v1.pak", "gone.pak", "big.pak", "a/x*", "nothing"});
    EXPECT_EQ(r.out, text("big.pak\t" + x));
    EXPECT_EQ(r.err, text("gorvpak: gone.pak: No such file or directory\n"
                          "gorvpak: no entry of the 3 archives matches \"nothing\"\n"));
    EXPECT_EQ(r.status, 1);
    r = run({"list", "--json", "v1.pak", "big.pak", "**/c.*"});
    EXPECT_EQ(r.out, text("{\"archive\":\"big.pak\",\"index\":0,\"path\":\"a/b/c.TEXT\",\"name\":\"a/b/c\",\"tag\":"
                          "\"TEXT\",\"id\":\"1\",\"comp\":0,\"offset\":145,\"length\":1}\n"));
    EXPECT_EQ(r.status, 0);
}

TEST_F(Gorvpak, ListJsonGivesTheExactBytesThatUnpackWrote)
{
    if (windows())
        GTEST_SKIP() << "under Wine, file names with bytes above 0x7f pass through a code page";
    // Names and tags with bytes of every kind: control bytes, quote,
    // backslash (a separator in names), DEL, C1 and Latin-1 letters.
    const std::string oddName("q\"uo\\te\x01\x7f\x9b\xe9");
    const std::string oddTag("\x1b\xff\"\\", 4);
    pakgen::V1Archive a;
    a.names = {{"TEXT", 1, oddName, {}}, {oddTag, 2, "tagged", {}}};
    a.entries = {{0, "TEXT", 1, "one", {}, {}}, {1, oddTag, 2, "two", {}, {}}, {0, "NONE", 3, "three", {}, {}}};
    write("odd.pak", pakgen::build(a));

    const Result listed = run({"list", "--json", "odd.pak"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const Result unpacked = run({"unpack", "odd.pak", "-C", "out"});
    ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    const Files written = files("out");

    std::vector<nlohmann::json> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = listed.out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(nlohmann::json::parse(listed.out.substr(start, end - start)));
    ASSERT_EQ(lines.size(), 3u);
    // Names and tags are the stored bytes; paths are text that names the
    // file (as `jq -r .path` gives it), here the UTF-8 of the Windows-1252
    // reading of the name and tag, which are no UTF-8.
    EXPECT_EQ(latin1(lines[0]["name"]), oddName);
    EXPECT_EQ(lines[0]["path"].get<std::string>(), "q\"uo/te\x01\x7f\xe2\x80\xba\xc3\xa9.TEXT");
    EXPECT_EQ(latin1(lines[1]["tag"]), oddTag);
    EXPECT_EQ(lines[1]["path"].get<std::string>(), "tagged.\x1b\xc3\xbf\"_");
    EXPECT_TRUE(lines[2]["name"].is_null());
    EXPECT_EQ(lines[2], nlohmann::json::parse(R"({"index":2,"path":"0_3.NONE","name":null,"tag":"NONE","id":"3",)"
                                              R"("comp":0,"offset":123,"length":5})"));
    const std::string data[] = {"one", "two", "three"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i]["index"], i);
        EXPECT_EQ(written.at(lines[i]["path"].get<std::string>()), data[i]) << i;
    }
    EXPECT_EQ(written.size(), 4u);  // and the manifest

    // Version 3's identifier in its three parts, as the text lines show it.
    const nlohmann::json v3 = nlohmann::json::parse(run({"list", "--json", "v3.pak", "hud*"}).out);
    EXPECT_EQ(v3, nlohmann::json::parse(R"({"index":1,"path":"hud.TXTR","name":"hud","tag":"TXTR","id":"1:2:3",)"
                                        R"("comp":1,"offset":233,"length":3000})"));
}

TEST_F(Gorvpak, PaddedTagsAndNamesOfTheCodePageGiveFileNamesToolsTake)
{
    if (windows())
        GTEST_SKIP() << "under Wine, file names with bytes above 0x7f pass through a code page";
    // Two tags padded at the end, by a space and by a NUL, and a name in
    // Windows-1252 (0xe9 and 0x9c are U+00E9 and U+0153).
    const std::string nulPadded("DDS\0", 4);
    const std::string name = "caf\xe9\\men\x9c";
    pakgen::V1Archive a;
    a.names = {{"DDS ", 1, "textures\\ships\\hull", {}}, {nulPadded, 2, "textures\\ships\\hull", {}},
               {"TEXT", 3, name, {}}};
    a.entries = {{0, "DDS ", 1, "hull", {}, {}}, {0, nulPadded, 2, "nul", {}, {}}, {0, "TEXT", 3, "menu", {}, {}}};
    const std::string archive = pakgen::build(a);
    write("mod.pak", archive);

    Result r = run({"unpack", "mod.pak", "-C", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The second "hull.DDS" collides with the first: its id form.
    const std::string menu = "caf\xc3\xa9/men\xc5\x93.TEXT";
    EXPECT_EQ(files("out"),
              withManifest("out", {{"textures/ships/hull.DDS", "hull"}, {"0_2.DDS", "nul"}, {menu, "menu"}}));

    // Patterns and selectors find them by those names; the id form with
    // the padding typed or not.
    const std::string all = run({"list", "mod.pak"}).out;
    const std::string dds = all.substr(0, all.find("TEXT\t"));
    const struct {
        std::vector<std::string> args;
        std::string out;
    } found[] = {
        {{"list", "mod.pak", "**/*.DDS"}, dds},
        {{"list", "mod.pak", "caf\xc3\xa9/*"}, all.substr(dds.size())},
        {{"get", "mod.pak", "textures/ships/hull.DDS"}, "hull"},
        {{"get", "mod.pak", "0_1.DDS"}, "hull"},
        {{"get", "mod.pak", "0_1.DDS "}, "hull"},
        {{"get", "mod.pak", "0_2.DDS"}, "nul"},
        {{"get", "mod.pak", menu}, "menu"},
        {{"get", "mod.pak", name}, "menu"},
    };
    ASSERT_EQ(std::count(dds.begin(), dds.end(), '\n'), 2);
    for (const auto& f : found) {
        r = run(f.args);
        EXPECT_EQ(r.status, 0) << f.args[2] << ": " << r.err;
        EXPECT_EQ(r.out, f.out) << f.args[2];
    }

    // `path` of list --json names the file unpack wrote, read as a JSON
    // reader (jq) reads it; `name` and `tag` are the bytes stored.
    r = run({"list", "--json", "mod.pak"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Files written = files("out");
    std::vector<nlohmann::json> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(nlohmann::json::parse(r.out.substr(start, end - start)));
    ASSERT_EQ(lines.size(), 3u);
    const std::string data[] = {"hull", "nul", "menu"};
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(written.at(lines[i]["path"].get<std::string>()), data[i]) << i;
    EXPECT_EQ(latin1(lines[1]["tag"]), nulPadded);
    EXPECT_EQ(latin1(lines[2]["name"]), name);

    // The manifest keeps the tags and names as stored: pack gives the
    // archive back byte for byte.
    r = run({"pack", "out", "-o", "back.pak"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read("back.pak"), archive);
}

TEST_F(Gorvpak, LargeListingsComeInTableOrder)
{
    // Enough entries for the lines to be made on two threads where the host
    // has them, a chunk each in turn: among them names too long to keep
    // (read from the archive while the lines are made; so many that a
    // chunk's lines outgrow the buffer), entries without a name, and
    // entries whose names collide.
    pakgen::V1Archive a;
    const std::size_t count = 20000;
    const std::string longName = "long/" + std::string(70000, 'n');
    std::vector<std::string> names(count), paths(count);
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t id = static_cast<std::uint32_t>(k + 1);
        char idForm[24];
        std::snprintf(idForm, sizeof idForm, "%u_%x.DATA", static_cast<unsigned>(k % 2), static_cast<unsigned>(id));
        paths[k] = idForm;
        if (k % 100 == 99) {
            names[k] = longName + std::to_string(k);
        } else if (k % 10 == 3) {
            names[k] = "same";
            if (k == 3)
                paths[k] = "same.DATA";
        } else if (k % 10 != 9) {
            names[k] = "d" + std::to_string(k % 7) + "\\e" + std::to_string(k);
            paths[k] = "d" + std::to_string(k % 7) + "/e" + std::to_string(k) + ".DATA";
        }
        if (!names[k].empty())
            a.names.push_back({"DATA", id, names[k], {}});
        const std::string data = "entry " + std::to_string(k) + ";";
        a.entries.push_back({static_cast<std::uint32_t>(k % 2), "DATA", id, data, {}, {}});
    }
    const std::string built = pakgen::build(a);
    write("many.pak", built);

    std::string lines;
    std::size_t offset = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const std::string data = "entry " + std::to_string(k) + ";";
        offset = built.find(data, offset);
        lines += listLine(k + 1, k % 2, data.size(), offset, paths[k]);
    }
    const std::string expected = text(lines);
    const Result listed = run({"list", "many.pak"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    // The first line that differs, not a megabyte of text.
    const auto differ = std::mismatch(expected.begin(), expected.end(), listed.out.begin(), listed.out.end());
    const std::size_t lineStart = expected.rfind('\n', static_cast<std::size_t>(differ.first - expected.begin()));
    EXPECT_EQ(listed.out.substr(lineStart + 1, 100), expected.substr(lineStart + 1, 100));
    EXPECT_EQ(listed.out.size(), expected.size());

    const Result json = run({"list", "--json", "many.pak"});
    ASSERT_EQ(json.status, 0) << json.err;
    std::size_t k = 0;
    std::size_t start = 0;
    for (std::size_t end; (end = json.out.find('\n', start)) != std::string::npos; start = end + 1, ++k) {
        const nlohmann::json line = nlohmann::json::parse(json.out.substr(start, end - start));
        ASSERT_LT(k, count);
        EXPECT_EQ(line["index"], k);
        EXPECT_EQ(line["path"], paths[k]) << k;
        if (names[k].empty())
            EXPECT_TRUE(line["name"].is_null()) << k;
        else
            EXPECT_EQ(line["name"], names[k]) << k;
    }
    EXPECT_EQ(k, count);
    EXPECT_EQ(start, json.out.size());

#ifndef _WIN32
    if (windows())
        return;
    // Standard output that fails: one message, with the system's reason,
    // however many lines are made.
    const std::string cmd = "cd " + e2e::shellQuote(dir.string()) + " && " + program() +
                            " list --json many.pak > /dev/full 2> err";
    const int raw = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    EXPECT_EQ(read("err"), "gorvpak: standard output: cannot write: No space left on device\n");
#endif
}

TEST_F(Gorvpak, ListingsOfShortNamesAroundTheStepsOfTheTwoThreads)
{
    // Short names, so that every chunk of lines is made whole ahead of its
    // writing, at the sizes where the handoffs between the threads turn:
    // the names' keys added as the records are read, a step of 4,096 at a
    // time (exactly one step; one past it and more), and the lines made
    // four chunks ahead. Each listed a few times: a handoff one step too
    // early shows as a line out of place or an entry under its id form.
    for (const std::size_t count : {std::size_t(4096), std::size_t(12000), std::size_t(20000)}) {
        SCOPED_TRACE(count);
        pakgen::V1Archive a;
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint32_t id = static_cast<std::uint32_t>(k + 1);
            a.names.push_back({"DATA", id, "n" + std::to_string(k), {}});
            a.entries.push_back({0, "DATA", id, "e" + std::to_string(k) + ";", {}, {}});
        }
        const std::string built = pakgen::build(a);
        write("short.pak", built);
        std::string lines;
        std::size_t offset = 0;
        for (std::size_t k = 0; k < count; ++k) {
            const std::string data = "e" + std::to_string(k) + ";";
            offset = built.find(data, offset);
            lines += listLine(k + 1, 0, data.size(), offset, "n" + std::to_string(k) + ".DATA");
        }
        const std::string expected = text(lines);
        for (int round = 0; round < 4; ++round) {
            const Result listed = run({"list", "short.pak"});
            ASSERT_EQ(listed.status, 0) << listed.err;
            ASSERT_EQ(listed.err, "");
            const auto differ = std::mismatch(expected.begin(), expected.end(), listed.out.begin(), listed.out.end());
            const std::size_t at = static_cast<std::size_t>(differ.first - expected.begin());
            const std::size_t lineStart = at == 0 ? 0 : expected.rfind('\n', at - 1) + 1;
            ASSERT_EQ(listed.out.substr(lineStart, 60), expected.substr(lineStart, 60)) << "round " << round;
            ASSERT_EQ(listed.out.size(), expected.size()) << "round " << round;
        }
    }
}

// ---------------------------------------------------------------------------
// get

TEST_F(Gorvpak, GetWritesOneEntry)
{
    write("dup.pak", pakgen::build([] {
        pakgen::V1Archive a;
        a.names = {{"TEXT", 1, "same", {}}, {"MESH", 1, "same", {}}};
        a.entries = {{0, "TEXT", 1, "t", {}, {}}, {0, "MESH", 1, "m", {}, {}}, {0, "WAVE", 9, "w1", {}, {}},
                     {0, "WAVE", 9, "w2", {}, {}}};
        return a;
    }()));
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int status;
        std::string err;
    } cases[] = {
        {{"get", "v1.pak", "readme.TEXT"}, "Hello, v1\n", 0, ""},
        {{"get", "v1.pak", "ships\\hull"}, meshBytes, 0, ""},
        {{"get", "v1.pak", "ships/hull.MESH"}, meshBytes, 0, ""},
        {{"get", "v1.pak", "1_a1b2c3.MESH"}, meshBytes, 0, ""},
        {{"get", "v1.pak", "0_200.WAVE"}, wave, 0, ""},
        {{"get", "v3.pak", "0_ab5c0.TEXT"}, "Hello, v3\n", 0, ""},
        {{"get", "v3.pak", "hud"}, wave, 0, ""},
        {{"get", "dup.pak", "same.MESH"}, "m", 0, ""},
        {{"get", "dup.pak", "0_9~2.WAVE"}, "w2", 0, ""},
        {{"get", "v1.pak", "readme.TXT"}, "", 1,
         "gorvpak: v1.pak: no entry has the path, name or id form \"readme.TXT\"\n"},
        {{"get", "dup.pak", "same"}, "", 1,
         "gorvpak: dup.pak: 2 entries match \"same\"; give one of their paths: same.TEXT, same.MESH\n"},
        {{"get", "dup.pak", "0_9.WAVE"}, "w1", 0, ""},
    };
    for (const Case& k : cases) {
        const Result r = run(k.args);
        EXPECT_EQ(r.out, k.out) << k.args[2];
        EXPECT_EQ(r.status, k.status) << k.args[2];
        EXPECT_EQ(r.err, text(k.err)) << k.args[2];
    }

    // To a file, replacing what is there.
    write("old", "old contents, longer than the entry");
    const Result r = run({"get", "v3.pak", "intro_text.TEXT", "-o", "old"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read("old"), "Hello, v3\n");
}

// An output that is not a regular file is written into, never removed; a
// link's file is written, the link kept; the archive itself is refused.
TEST_F(Gorvpak, GetOutputIsWrittenIntoNotRemoved)
{
    if (windows())
        GTEST_SKIP() << "FIFOs, device nodes and POSIX links";
    const std::string readme = "Hello, v1\n";

    // A FIFO with a reader (open before the run, so that the program's open
    // does not wait): the reader gets the bytes, the FIFO stays one.
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    Result r = run({"get", "v1.pak", "readme", "-o", "fifo"});
    EXPECT_EQ(r.status, 0) << r.err;
    char got[64];
    const ssize_t n = ::read(reader, got, sizeof got);
    close(reader);
    EXPECT_EQ(std::string(got, n > 0 ? static_cast<std::size_t>(n) : 0), readme);
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // A device that swallows what it is given: one made here where this user
    // may (root), else the system's /dev/null, which only root could remove.
    std::string device = (dir / "null").string();
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        device = geteuid() != 0 ? "/dev/null" : "";
    if (!device.empty()) {
        r = run({"get", "v1.pak", "readme", "-o", device});
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(lstat(device.c_str(), &st), 0) << device;
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << device;
    }

    // A link: its file gets the bytes and keeps its permission bits.
    write("real", "old contents");
    ASSERT_EQ(chmod((dir / "real").c_str(), 0640), 0);
    e2e::fs::create_symlink("real", dir / "link");
    r = run({"get", "v1.pak", "readme", "-o", "link"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(e2e::fs::is_symlink(dir / "link"));
    EXPECT_EQ(read("real"), readme);
    ASSERT_EQ(stat((dir / "real").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // The archive being read, however it is named.
    const std::string archive = read("v1.pak");
    e2e::fs::create_symlink("v1.pak", dir / "self");
    e2e::fs::create_hard_link(dir / "v1.pak", dir / "hard.pak");
    for (const std::string output : {"v1.pak", "./v1.pak", "self", "hard.pak"}) {
        r = run({"get", "v1.pak", "readme", "-o", output});
        EXPECT_EQ(r.status, 1) << output;
        EXPECT_EQ(r.err, "gorvpak: " + output + ": is the archive being read; give another output\n");
        EXPECT_TRUE(read("v1.pak") == archive) << output;
    }
    for (const auto& item : e2e::fs::directory_iterator(dir))
        EXPECT_EQ(item.path().filename().string().find(".gorvpak-"), std::string::npos) << item.path();
}

TEST_F(Gorvpak, MessagesShowNamesWithTheirControlBytesEscaped)
{
    if (windows())
        GTEST_SKIP() << "arguments with bytes above 0x7f reach a Windows program through its code page";
    // A name that would retitle the terminal (ESC ] 0 ; ... BEL) and start
    // control sequences by a C1 byte alone and by U+009B in UTF-8; the
    // letter U+015B after it is UTF-8 text and kept.
    const std::string evil = "\x1b]0;owned\x07\x9b" "2J\xc2\x9b" "31m\xc5\x9b";
    const std::string shown = "\\x1b]0;owned\\x07\\x9b2J\\xc2\\x9b31m\xc5\x9b";
    // The name is no UTF-8 (0x9b alone): its paths are the text of its
    // Windows-1252 reading, where 0x9b is U+203A, and the controls left in
    // them are escaped the same.
    const std::string path = "\x1b]0;owned\x07\xe2\x80\xba" "2J\xc3\x82\xe2\x80\xba" "31m\xc3\x85\xe2\x80\xba";
    const std::string shownPath = "\\x1b]0;owned\\x07\xe2\x80\xba" "2J\xc3\x82\xe2\x80\xba" "31m\xc3\x85\xe2\x80\xba";
    write("evil.pak", pakgen::build([&evil] {
        pakgen::V1Archive a;
        a.names = {{"TEXT", 1, evil, {}}, {"MESH", 1, evil, {}}};
        a.entries = {{0, "TEXT", 1, "t", {}, {}}, {0, "MESH", 1, "m", {}, {}}};
        return a;
    }()));
    const struct {
        std::vector<std::string> args;
        std::string out;
        int status;
        std::string err;
    } cases[] = {
        {{"get", "evil.pak", evil}, "", 1,
         "gorvpak: evil.pak: 2 entries match \"" + shown + "\"; give one of their paths: " + shownPath + ".TEXT, " +
             shownPath + ".MESH\n"},
        {{"get", "evil.pak", evil + "x"}, "", 1,
         "gorvpak: evil.pak: no entry has the path, name or id form \"" + shown + "x\"\n"},
        {{"list", "evil.pak", evil + "*x"}, "", 1, "gorvpak: evil.pak: no entry matches \"" + shown + "*x\"\n"},
        {{"get", "evil.pak", path + ".MESH"}, "m", 0, ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.args[0] + " " + k.args[2]);
        const Result r = run(k.args);
        EXPECT_EQ(r.out, k.out);
        EXPECT_EQ(r.status, k.status);
        EXPECT_EQ(r.err, text(k.err));
    }
}

// ---------------------------------------------------------------------------
// unpack

TEST_F(Gorvpak, UnpackWritesEveryEntryAndTheManifest)
{
    Result r = run({"unpack", "v1.pak"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(files("v1"), withManifest("v1", sampleV1Files));

    r = run({"unpack", "-q", "v3.pak", "-C", "deep/er"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The bytes between the section table and the name table at 128 belong
    // to no table: they are kept in the side file, for pack.
    EXPECT_EQ(files("deep/er"), withManifest("deep/er", {{"intro_text.TEXT", "Hello, v3\n"},
                                                         {"hud.TXTR", wave},
                                                         {"gorvpak.gaps", std::string(44, '\0')}}));

    // gorvdump's names, and a selection.
    r = run({"unpack", "v1.pak", "-C", "ids", "--ids", "--tag", "MESH", "--tag", "WAVE"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(files("ids"), withManifest("ids", {{"1_a1b2c3.MESH", meshBytes}, {"0_200.WAVE", wave}}));
    EXPECT_EQ(manifest("ids").written, (std::vector<bool>{false, true, true}));

    // An archive given alone is unpacked beside itself.
    e2e::fs::remove_all(dir / "v3");
    r = run({"v3.pak"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(files("v3").size(), 4u);
}

// A selection that picks no entry makes nothing: no directory, no
// manifest; what matched nothing is reported, status 1. A whole archive
// without entries still gives its manifest.
TEST_F(Gorvpak, UnpackThatPicksNothingMakesNothing)
{
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"unpack", "v1.pak", "-C", "out", "nothing*"}, "gorvpak: v1.pak: no entry matches \"nothing*\"\n"},
        {{"unpack", "v1.pak", "-C", "out", "--tag", "NONE"}, "gorvpak: v1.pak: no entry has the tag(s) asked for\n"},
        {{"unpack", "v1.pak", "nothing*"}, "gorvpak: v1.pak: no entry matches \"nothing*\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const Result r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, text(c.err));
        EXPECT_FALSE(e2e::fs::exists(dir / "out"));
        EXPECT_FALSE(e2e::fs::exists(dir / "v1"));
    }
    write("empty.pak", pakgen::build(pakgen::V1Archive()));
    const Result r = run({"unpack", "empty.pak", "-C", "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(files("out").count("gorvpak.json"), 1u);
}

// The default output directory's path taken by a file: said so, with the
// way to choose another; the file stays.
TEST_F(Gorvpak, OutputDirectoryPathTakenByAFile)
{
    write("level.pak.bak", pakgen::build(sampleV1()));
    write("level.pak", "a file");
    const Result r = run({"unpack", "level.pak.bak"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              text("gorvpak: level.pak: the output directory's path is taken by a file; choose another with -C DIR\n"));
    EXPECT_EQ(read("level.pak"), "a file");
}

TEST_F(Gorvpak, ManifestHoldsTheWholeIndex)
{
    for (const std::string archive : {"v1", "v3"}) {
        ASSERT_EQ(run({"unpack", archive + ".pak"}).status, 0);
        const gorv::pak::Manifest m = manifest(archive);
        gorv::pak::Catalog archived;
        const gorv::pak::Tables& x = archived.tables;
        gorv::pak::Error error;
        ASSERT_TRUE(gorv::pak::readIndex((dir / (archive + ".pak")).string(), archived, error)) << error.reason();
        const gorv::pak::Tables& y = m.catalog.tables;
        EXPECT_EQ(y.layout, x.layout);
        EXPECT_EQ(y.header.version1, x.header.version1);
        EXPECT_EQ(y.header.version2, x.header.version2);
        EXPECT_EQ(y.header.size, x.header.size);
        EXPECT_EQ(y.fileSize, x.fileSize);
        EXPECT_EQ(std::memcmp(y.reserved, x.reserved, sizeof x.reserved), 0);
        EXPECT_EQ(y.sectionCount, x.sectionCount);
        EXPECT_EQ(y.nameCount, x.nameCount);
        EXPECT_EQ(y.entryCount, x.entryCount);
        const gorv::pak::Extent* extents[][2] = {{&y.sectionTable, &x.sectionTable},
                                                 {&y.nameTable, &x.nameTable},
                                                 {&y.entryTable, &x.entryTable}};
        for (const auto& e : extents) {
            EXPECT_EQ(e[0]->offset, e[1]->offset);
            EXPECT_EQ(e[0]->size, e[1]->size);
        }
        EXPECT_EQ(y.namesEnd, x.namesEnd);
        EXPECT_EQ(y.entriesEnd, x.entriesEnd);
        EXPECT_EQ(y.dataStart, x.dataStart);
        ASSERT_EQ(y.sections.size(), x.sections.size());
        for (std::size_t i = 0; i < x.sections.size(); ++i) {
            EXPECT_EQ(y.sections[i].recordOffset, x.sections[i].recordOffset);
            EXPECT_EQ(std::memcmp(y.sections[i].tag, x.sections[i].tag, 4), 0);
            EXPECT_EQ(y.sections[i].dataLength, x.sections[i].dataLength);
        }
        ASSERT_EQ(m.catalog.names.size(), archived.names.size());
        EXPECT_EQ(m.firstNameApart, gorv::pak::noNameApart);  // every recordOffset where its name puts it
        EXPECT_TRUE(m.namesWithoutBytes.empty());
        for (std::size_t i = 0; i < archived.names.size(); ++i) {
            const gorv::pak::NameRecord& a = archived.names[i];
            const gorv::pak::NameRecord& b = m.catalog.names[i];
            EXPECT_EQ(m.catalog.recordOffset(i), archived.recordOffset(i));
            EXPECT_EQ(std::memcmp(b.tag, a.tag, 4), 0);
            EXPECT_EQ(b.id1, a.id1);
            EXPECT_EQ(b.id2, a.id2);
            EXPECT_EQ(b.extra, a.extra);
            EXPECT_EQ(b.nameOffset, a.nameOffset);
            EXPECT_EQ(m.catalog.nameLength(i), archived.nameLength(i));
            EXPECT_EQ(b.kept(), a.kept());
            EXPECT_EQ(m.catalog.name(i), archived.name(i));
        }
        ASSERT_EQ(y.entries.size(), x.entries.size());
        for (std::size_t i = 0; i < x.entries.size(); ++i) {
            const gorv::pak::Entry& a = x.entries[i];
            const gorv::pak::Entry& b = y.entries[i];
            EXPECT_EQ(b.recordOffset, a.recordOffset);
            EXPECT_EQ(b.comp, a.comp);
            EXPECT_EQ(std::memcmp(b.tag, a.tag, 4), 0);
            EXPECT_EQ(b.id1, a.id1);
            EXPECT_EQ(b.id2, a.id2);
            EXPECT_EQ(b.id3, a.id3);
            EXPECT_EQ(b.length, a.length);
            EXPECT_EQ(b.offset, a.offset);
            EXPECT_EQ(b.position, a.position);
            // The path each entry got holds its bytes.
            EXPECT_EQ(read(archive + "/" + m.paths[i]),
                      read(archive + ".pak").substr(static_cast<std::size_t>(a.position), a.length));
        }
        EXPECT_EQ(m.written, std::vector<bool>(x.entries.size(), true));
    }
}

TEST_F(Gorvpak, HostileNamesStayInsideAndNothingIsLost)
{
    const struct {
        std::string name;
        std::string path;
    } cases[] = {
        {"..\\..\\x", "x.TEXT"},
        {"/abs", "abs.TEXT"},
        {"C:\\x", "0_3.TEXT"},  // x.TEXT is taken
        {"a/./b", "a/b.TEXT"},
        {"CON", windows() ? "_CON.TEXT" : "CON.TEXT"},
        {std::string("nul\0byte", 8), "nul_byte.TEXT"},
        {"nul_byte", "0_7.TEXT"},  // the same after cleaning
        {"../../../../../../etc/passwd", "etc/passwd.TEXT"},
        {"x.TEXT/under_a_file", "0_9.TEXT"},
        {"", "0_a.TEXT"},
        {"a//b", "0_b.TEXT"},
        // What only Windows refuses or takes as the same file.
        {"ask?<*>|\"q\":", windows() ? "ask______q__.TEXT" : "ask?<*>|\"q\":.TEXT"},
        {"dir. \\x", windows() ? "dir__/x.TEXT" : "dir. /x.TEXT"},
        {"sub/nul.txt", windows() ? "sub/_nul.txt.TEXT" : "sub/nul.txt.TEXT"},
        {"Case", "Case.TEXT"},
        {"CASE", windows() ? "0_10.TEXT" : "CASE.TEXT"},
    };
    pakgen::V1Archive a;
    Files expected;
    for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const std::uint32_t id = static_cast<std::uint32_t>(i + 1);
        a.names.push_back({"TEXT", id, cases[i].name, {}});
        a.entries.push_back({0, "TEXT", id, "entry " + std::to_string(id), {}, {}});
        expected[cases[i].path] = "entry " + std::to_string(id);
    }
    // The manifest's own name is not given to an entry.
    a.names.push_back({"json", 0x10, "gorvpak", {}});
    a.entries.push_back({0, "json", 0x10, "not the manifest", {}, {}});
    expected["0_10.json"] = "not the manifest";
    e2e::fs::create_directories(dir / "jail");
    write("jail/hostile.pak", pakgen::build(a));

    const Result r = run({"unpack", "jail/hostile.pak", "-C", "jail/out/inner"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(files("jail/out/inner"), withManifest("jail/out/inner", expected));
    // Nothing beside the output directory or above it.
    std::set<std::string> top;
    for (const auto& item : e2e::fs::directory_iterator(dir / "jail"))
        top.insert(item.path().filename().string());
    EXPECT_EQ(top, (std::set<std::string>{"hostile.pak", "out"}));
    EXPECT_EQ(files("jail/out").size(), expected.size() + 1);
    EXPECT_FALSE(e2e::fs::exists(dir / "etc"));
}

TEST_F(Gorvpak, PathsTooLongForTheHostGetTheIdForm)
{
    // Short components that make a path of more than 4,095 bytes: other
    // tools could not open it by its name, so the entry gets its id form
    // and is written. A deep path below the bound keeps its name (Windows
    // takes whole paths of fewer than 260 bytes only).
    std::string deep;
    while (deep.size() < 4200)
        deep += "d/";
    std::string kept;
    for (int k = 0; k < (windows() ? 10 : 300); ++k)
        kept += "directory/";
    kept += "g";
    pakgen::V1Archive a;
    a.names = {{"TEXT", 1, deep + "f", {}}, {"TEXT", 2, kept, {}}};
    a.entries = {{0, "TEXT", 1, "too deep", {}, {}}, {0, "TEXT", 2, "deep enough", {}, {}}};
    write("deep.pak", pakgen::build(a));

    const Result r = run({"unpack", "deep.pak", "-C", "out"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(files("out"), withManifest("out", {{"0_1.TEXT", "too deep"}, {kept + ".TEXT", "deep enough"}}));
    EXPECT_EQ(manifest("out").written, (std::vector<bool>{true, true}));
}

TEST_F(Gorvpak, LinksPlantedInTheOutputAreNotFollowed)
{
    if (windows())
        GTEST_SKIP() << "Wine shows a POSIX symbolic link as what it points to";
    pakgen::V1Archive a;
    a.names = {{"TEXT", 1, "sub/x", {}}, {"TEXT", 2, "file", {}}};
    a.entries = {{0, "TEXT", 1, "into sub", {}, {}}, {0, "TEXT", 2, "into file", {}, {}}};
    write("links.pak", pakgen::build(a));
    e2e::fs::create_directories(dir / "outside");
    write("outside/target", "kept");
    e2e::fs::create_directories(dir / "out");
    e2e::fs::create_directory_symlink("../outside", dir / "out" / "sub");
    e2e::fs::create_symlink("../outside/target", dir / "out" / "file.TEXT");
    // The manifest, written as a new file renamed into place, replaces a
    // link too, to a file or to where nothing is yet.
    e2e::fs::create_symlink("../outside/manifest", dir / "out" / "gorvpak.json");

    const Result r = run({"unpack", "links.pak", "-C", "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(files("outside"), (Files{{"target", "kept"}}));
    EXPECT_FALSE(e2e::fs::is_symlink(dir / "out" / "sub"));
    EXPECT_FALSE(e2e::fs::is_symlink(dir / "out" / "file.TEXT"));
    EXPECT_FALSE(e2e::fs::is_symlink(dir / "out" / "gorvpak.json"));
    EXPECT_EQ(manifest("out").written, (std::vector<bool>{true, true}));
    EXPECT_EQ(read("out/sub/x.TEXT"), "into sub");
    EXPECT_EQ(read("out/file.TEXT"), "into file");
}

// Another user who may write the output directory swaps a directory for a
// link to a directory of theirs, again and again, while unpack runs: no file
// may be created through the link.
TEST_F(Gorvpak, DirectorySwappedForALinkWhileUnpackRunsRedirectsNothing)
{
    if (windows())
        GTEST_SKIP() << "Windows has no descriptors of directories; the race stays open there";
    const std::size_t count = 20000;
    pakgen::V1Archive a;
    for (std::uint32_t i = 0; i < count; ++i) {
        a.names.push_back({"TEXT", i, "sub\\f" + std::to_string(i), {}});
        a.entries.push_back({0, "TEXT", i, "x", {}, {}});
    }
    write("many.pak", pakgen::build(a));
    e2e::fs::create_directories(dir / "other");
    e2e::fs::create_directories(dir / "out");
    const path sub = dir / "out" / "sub";

    std::atomic<bool> done(false);
    Result r;
    std::thread unpack([&] {
        r = run({"unpack", "-q", "many.pak", "-C", "out"});
        done = true;
    });
    // Whenever `sub` is a directory, it is moved aside and a link put in its
    // place.
    std::size_t swaps = 0;
    while (!done) {
        struct stat st;
        if (lstat(sub.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            const path aside = dir / "out" / ("aside" + std::to_string(swaps));
            if (std::rename(sub.c_str(), aside.c_str()) == 0 && symlink((dir / "other").c_str(), sub.c_str()) == 0)
                ++swaps;
        } else {
            std::this_thread::yield();
        }
    }
    unpack.join();
    EXPECT_GT(swaps, 0u);
    EXPECT_EQ(r.status, 0) << r.err;
    std::size_t leaked = 0;
    for (const auto& item : e2e::fs::directory_iterator(dir / "other")) {
        (void)item;
        ++leaked;
    }
    EXPECT_EQ(leaked, 0u);
    // Every entry was written, into the directory unpack made (wherever it
    // was moved to).
    std::size_t written = 0;
    for (const auto& item : e2e::fs::recursive_directory_iterator(dir / "out"))
        written += item.is_regular_file() && item.path().filename() != "gorvpak.json";
    EXPECT_EQ(written, count);
}

// ---------------------------------------------------------------------------
// Problems

TEST_F(Gorvpak, EntryPastTheEndIsReportedAndTheRestWritten)
{
    pakgen::V1Archive a = sampleV1();
    a.entries[0].length = 4000;  // from 116 on, past the end at 3134
    write("short.pak", pakgen::build(a));
    Result r = run({"unpack", "short.pak", "-C", "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, text("gorvpak: out" + e2e::pathSeparator() +
                          "readme.TEXT: incomplete: wrote 3018 of 4000 bytes; the archive ends inside the entry\n"));
    Files expected = sampleV1Files;
    expected["readme.TEXT"] = pakgen::build(a).substr(116);
    EXPECT_EQ(files("out"), withManifest("out", expected));
    EXPECT_EQ(manifest("out").written, (std::vector<bool>{false, true, true}));

    r = run({"get", "short.pak", "readme"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, expected["readme.TEXT"]);
    EXPECT_EQ(r.err, text("gorvpak: readme.TEXT: incomplete: wrote 3018 of 4000 bytes; the archive ends inside the entry\n"));
}

TEST_F(Gorvpak, ManyEntriesAreAllWrittenAndTheirProblemsReportedInOrder)
{
    // Enough entries to be unpacked by two threads where the host has them:
    // entries in seven directories, some without a name, one of 16 MiB (its
    // run of entries is done long after the run behind it); in the output
    // already, a file where one of the directories belongs and directories
    // where four entries' files belong: in the run of the large entry, in
    // the run behind it and far apart. The entry before the last of these
    // runs past the end of the archive: its failure is found by the thread
    // that writes, after that of the entry behind it by the one that
    // creates.
    pakgen::V1Archive a;
    Files expected;
    const std::size_t count = 1000;
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t id = static_cast<std::uint32_t>(k + 1);
        std::string data(k % 301, static_cast<char>('a' + k % 26));
        if (k == 32)
            data = std::string(16u << 20, 'L');
        data += std::to_string(k);
        if (k == 997)
            data = "the entry that runs past the end";
        char idForm[24];
        std::snprintf(idForm, sizeof idForm, "0_%x.DATA", static_cast<unsigned>(id));
        std::string path = idForm;
        if (k % 10 != 9) {
            const std::string name = "d" + std::to_string(k % 7) + "/e" + std::to_string(k);
            a.names.push_back({"DATA", id, name, {}});
            path = name + ".DATA";
        }
        a.entries.push_back({0, "DATA", id, data, {}, {}});
        expected[path] = data;
    }
    const std::uint32_t pastTheEnd = 0xffffff00u;
    a.entries[997].length = pastTheEnd;
    const std::string built = pakgen::build(a);
    const std::size_t position = built.find(a.entries[997].data);
    expected["d3/e997.DATA"] = built.substr(position);
    write("many.pak", built);
    e2e::fs::create_directories(dir / "out");
    write("out/d5", "a file where a directory belongs");
    const std::size_t blocked[] = {3, 38, 70, 998};
    for (std::size_t k : blocked) {
        const std::string path = "d" + std::to_string(k % 7) + "/e" + std::to_string(k) + ".DATA";
        e2e::fs::create_directories(dir / "out" / path);
        expected.erase(path);
    }

    const Result r = run({"unpack", "many.pak", "-C", "out"});
    EXPECT_EQ(r.status, 1);
    // The messages in table order; the system's words after "cannot
    // create: " and those lines' ends are left out of the comparison.
    const std::string sep = e2e::pathSeparator();
    std::string messages;
    for (std::size_t k : {std::size_t(3), std::size_t(38), std::size_t(70), std::size_t(997), std::size_t(998)}) {
        messages += "gorvpak: out" + sep + "d" + std::to_string(k % 7) + sep + "e" + std::to_string(k) + ".DATA: ";
        if (k == 997)
            messages += text("incomplete: wrote " + std::to_string(built.size() - position) + " of " +
                             std::to_string(pastTheEnd) + " bytes; the archive ends inside the entry\n");
        else
            messages += "cannot create: ";
    }
    std::string shown = r.err;
    for (std::size_t at = 0; (at = shown.find("cannot create: ", at)) != std::string::npos;) {
        at += std::strlen("cannot create: ");
        const std::size_t end = shown.find('\n', at);
        shown.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    }
    EXPECT_EQ(shown, messages) << r.err;
    EXPECT_EQ(files("out"), withManifest("out", expected));
    std::vector<bool> written(count, true);
    for (std::size_t k : blocked)
        written[k] = false;
    written[997] = false;
    EXPECT_EQ(manifest("out").written, written);
}

TEST_F(Gorvpak, BrokenOrUnknownArchives)
{
    const std::string v1 = pakgen::build(sampleV1());
    write("cut.pak", v1.substr(0, 60));  // inside the entry table
    write("unknown.pak", std::string("\x00\x05\x00\x03\x00\x00\x00\x00", 8));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list", "cut.pak"}, {"get", "cut.pak", "readme"}, {"unpack", "cut.pak"}}) {
        const Result r = run(args);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("gorvpak: cut.pak: broken archive: ", 0), 0u) << r.err;
    }
    EXPECT_FALSE(e2e::fs::exists(dir / "cut"));
    const Result unknown = run({"list", "unknown.pak"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, text("gorvpak: unknown.pak: not an archive of a known layout\n"));
    const Result missing = run({"unpack", "missing.pak"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, text("gorvpak: missing.pak: No such file or directory\n"));
}

TEST_F(Gorvpak, CommandLine)
{
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{}, 64},
        {{"frobnicate", "v1.pak"}, 64},
        {{"missing.pak"}, 64},
        {{"list"}, 64},
        {{"list", "v1.pak", "--bogus"}, 64},
        {{"get", "v1.pak"}, 64},
        {{"get", "v1.pak", "readme", "-o"}, 64},
        {{"unpack", "v1.pak", "-C"}, 64},
        {{"--version", "extra"}, 0},
    };
    for (const Case& k : cases) {
        std::string shown;
        for (const std::string& a : k.args)
            shown += a + " ";
        const Result r = run(k.args);
        EXPECT_EQ(r.status, k.status) << shown;
        if (k.status == 64) {
            EXPECT_EQ(r.out, "") << shown;
            EXPECT_EQ(r.err.rfind("gorvpak: ", 0), 0u) << shown << r.err;
        }
    }
    // A first word that is no command: what it is, and what was meant.
    const std::string commands = "list, get, unpack, info, verify, pack, replace, add, rm, diff, map, browse, help";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } mistyped[] = {
        {{"frobnicate"}, "\"frobnicate\" is not a command; the commands: " + commands + " (see gorvpak --help)"},
        {{"lsit", "v1.pak"}, "\"lsit\" is not a command; did you mean \"list\"? (see gorvpak --help)"},
        {{"Unpak", "v1.pak"}, "\"Unpak\" is not a command; did you mean \"unpack\"? (see gorvpak --help)"},
        {{"missing.pak"}, "\"missing.pak\" is not a command, and no archive can be opened there (No such file or "
                          "directory); the commands: " + commands + " (see gorvpak --help)"},
        {{"v1.pak", "list"}, "\"v1.pak\" is an archive: the command comes first (gorvpak list v1.pak) (see gorvpak "
                             "--help)"},
        {{"help", "lst"}, "\"lst\" is not a command; did you mean \"list\"? (see gorvpak help --help)"},
    };
    for (const auto& k : mistyped) {
        const Result r = run(k.args);
        EXPECT_EQ(r.err, text("gorvpak: " + k.err + "\n")) << k.args[0];
        EXPECT_EQ(r.status, 64) << k.args[0];
    }
    // help and help COMMAND show what --help shows.
    EXPECT_EQ(run({"help"}).out, run({"--help"}).out);
    EXPECT_EQ(run({"help", "pack"}).out, run({"pack", "--help"}).out);
    EXPECT_EQ(run({"help", "pack"}).status, 0);
    EXPECT_EQ(run({"--version"}).out, text("gorvpak " GORVPAK_VERSION "\n"));
    const Result help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: gorvpak"), std::string::npos);
    EXPECT_NE(help.out.find("64 the command line is wrong"), std::string::npos);
    const Result listHelp = run({"list", "--help"});
    EXPECT_EQ(listHelp.status, 0);
    EXPECT_NE(listHelp.out.find("Usage: gorvpak list [OPTIONS] ARCHIVE [PATTERN...]"), std::string::npos)
        << listHelp.out;
}

TEST_F(Gorvpak, TerminalGetsProgressAndSafeNames)
{
    if (windows())
        GTEST_SKIP() << "a Windows console is not a POSIX terminal";
    if (std::system("command -v script > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "no script(1) to give the program a terminal";
    pakgen::V1Archive a = sampleV1();
    a.names[0].name = "bell\x07\x1b[2J";
    write("ctl.pak", pakgen::build(a));
    // Standard output and error both on a terminal (script(1) turns "\n"
    // into "\r\n" there).
    const auto onTerminal = [this](const std::string& args) {
        const std::string cmd = "cd " + e2e::shellQuote(dir.string()) + " && script -qec " +
                                e2e::shellQuote(program() + " " + args) + " /dev/null > pty";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << args;
        return read("pty");
    };
    EXPECT_EQ(onTerminal("list ctl.pak bell*"), "TEXT\t1f\t0\t10\t119\tbell??[2J.TEXT\r\n");
    const std::string progress = onTerminal("unpack ctl.pak -C out");
    EXPECT_EQ(progress.rfind("\r1 of 3 entries, 0.0 of 0.0 MiB, ", 0), 0u) << progress;
    EXPECT_NE(progress.find("\r3 of 3 entries, 0.0 of 0.0 MiB, "), std::string::npos) << progress;
    EXPECT_EQ(progress.substr(progress.size() - 8), " MiB/s\r\n") << progress;
    EXPECT_EQ(onTerminal("unpack -q ctl.pak -C out"), "");
    EXPECT_EQ(files("out").at("bell\x07\x1b[2J.TEXT"), "Hello, v1\n");
}

TEST_F(Gorvpak, UnwritableStandardOutputFails)
{
    if (windows())
        GTEST_SKIP() << "no /dev/full for a Windows program";
    pakgen::V1Archive a;
    a.entries = {{0, "DATA", 1, std::string(300000, 'd'), {}, {}}};
    write("big.pak", pakgen::build(a));
    // Buffered text, and an entry larger than any buffer: one message each.
    for (const std::string args : {"list v1.pak", "get big.pak 0_1.DATA"}) {
        const std::string cmd =
            "cd " + e2e::shellQuote(dir.string()) + " && " + program() + " " + args + " > /dev/full 2> err";
        const int raw = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(raw));
        EXPECT_EQ(WEXITSTATUS(raw), 1) << args;
        EXPECT_EQ(read("err"), "gorvpak: standard output: cannot write: No space left on device\n") << args;
    }
}
