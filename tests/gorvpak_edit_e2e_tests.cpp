// End-to-end tests of gorvpak add and rm, and of how replace and verify
// treat an archive edited where it stands: archives written here, edited by
// the real program, read back with the library.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "PakWriter.h"
#include "Run.h"
#include "pak/format/Catalog.h"

using e2e::Result;

namespace {

namespace fs = std::filesystem;

class Edit : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / (std::string("gorvpak_edit_") + info->name() + "_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        if (!HasFailure())
            fs::remove_all(dir);
    }

    static std::string program() { return e2e::commandFor("GORVPAK_BINARY", GORVPAK_BINARY); }
    void write(const std::string& name, const std::string& bytes) { pakgen::writeFile((dir / name).string(), bytes); }
    std::string read(const std::string& name) { return pakgen::readFile((dir / name).string()); }
    Result run(const std::vector<std::string>& args) { return e2e::runProgram(program(), dir, args, ""); }

    // The archive's index as the library reads it.
    gorv::pak::Catalog index(const std::string& name)
    {
        gorv::pak::Catalog catalog;
        gorv::pak::Error error;
        EXPECT_TRUE(gorv::pak::readIndex((dir / name).string(), catalog, error)) << error.reason();
        return catalog;
    }

    // The bytes of every entry, by its id form, through the program.
    std::vector<std::string> entryBytes(const std::string& name, const gorv::pak::Catalog& c)
    {
        std::vector<std::string> all;
        for (const gorv::pak::Entry& e : c.tables.entries) {
            std::string id = e.comp ? "1_" : "0_";
            char hex[32];
            if (c.tables.layout == gorv::pak::Layout::v1)
                std::snprintf(hex, sizeof hex, "%x", e.id1);
            else
                std::snprintf(hex, sizeof hex, "%x%x%x", e.id1, e.id2, e.id3);
            all.push_back(run({"get", name, id + hex + "." + std::string(e.tag, 4)}).out);
        }
        return all;
    }

    fs::path dir;
};

std::string message(const std::string& what, const std::string& problem)
{
    return e2e::consoleText("gorvpak: " + what + ": " + problem + "\n");
}

std::string tagOf(const char tag[4])
{
    return std::string(tag, 4);
}

// Two named entries, the first right behind the tables (so that grown
// tables reach it), then bytes nobody holds, then the second.
std::string v1Archive()
{
    pakgen::V1Archive a;
    a.names = {{"TEXT", 0x1f, "readme", {}}, {"MESH", 7, "ships\\hull", {}}};
    a.entries = {{0, "TEXT", 0x1f, "hello", {}, {}}, {1, "MESH", 7, "....mesh bytes", {}, {}}};
    std::string bytes = pakgen::build(a);
    // Entry 1 starts behind four bytes nobody holds.
    const std::size_t record1 = bytes.size() - 19 - 20;
    const std::uint32_t offset = static_cast<std::uint32_t>(bytes.size() - 14 + 4);
    std::string field;
    pakgen::putU32(field, 10);
    pakgen::putU32(field, offset);
    bytes.replace(record1 + 12, 8, field);
    return bytes;
}

std::string v3Archive()
{
    pakgen::V3Archive a;
    a.names = {{"intro", "TEXT", 0xab, 5}, {"hud", "TXTR", 1, 2}};
    a.entries = {{0, "TEXT", 0xab, 5, 0xc0, "Hello, v3\n", {}, {}}, {1, "TXTR", 1, 2, 3, std::string(300, 'w'), {}, {}}};
    return pakgen::build(a);
}

struct Layout {
    const char* what;
    std::string bytes;
    std::string id;      // of the entry added
    std::string takenId; // entry 0's, as list shows it
};

std::vector<Layout> layouts()
{
    return {{"v1", v1Archive(), "abc", "1f"}, {"v3", v3Archive(), "abc:1:2", "ab:5:c0"}};
}

// ---------------------------------------------------------------------------

TEST_F(Edit, AddThenRmRoundTrips)
{
    for (const Layout& l : layouts()) {
        SCOPED_TRACE(l.what);
        write("a.pak", l.bytes);
        const gorv::pak::Catalog before = index("a.pak");
        const std::vector<std::string> bytesBefore = entryBytes("a.pak", before);
        write("new", "new entry's bytes");

        const Result added =
            run({"add", "a.pak", "new", "--tag", "DDS", "--id", l.id, "--name", "mods\\new", "--comp", "1"});
        ASSERT_EQ(added.status, 0) << added.err;
        EXPECT_EQ(added.err, "");
        EXPECT_EQ(added.out, "");
        const gorv::pak::Catalog after = index("a.pak");
        ASSERT_EQ(after.tables.entries.size(), 3u);
        ASSERT_EQ(after.names.size(), 3u);
        const gorv::pak::Entry& e = after.tables.entries[2];
        EXPECT_EQ(tagOf(e.tag), "DDS ");
        EXPECT_EQ(e.id1, 0xabcu);
        if (std::string(l.what) == "v3") {
            EXPECT_EQ(e.id2, 1u);
            EXPECT_EQ(e.id3, 2u);
        }
        EXPECT_EQ(e.comp, 1u);
        EXPECT_EQ(tagOf(after.names[2].tag), "DDS ");
        EXPECT_EQ(after.name(2), "mods\\new");
        EXPECT_EQ(run({"get", "a.pak", "mods\\new"}).out, "new entry's bytes");
        std::vector<std::string> expected = bytesBefore;
        expected.push_back("new entry's bytes");
        EXPECT_EQ(entryBytes("a.pak", after), expected);
        EXPECT_EQ(run({"verify", "-q", "a.pak"}).status, 0);

        // Removed again, the records are those of the archive as it was.
        const std::string withNew = read("a.pak");
        const Result removed = run({"rm", "a.pak", "mods\\new", "-o", "r.pak"});
        ASSERT_EQ(removed.status, 0) << removed.err;
        EXPECT_EQ(removed.err, "");
        EXPECT_TRUE(read("a.pak") == withNew);
        const gorv::pak::Catalog back = index("r.pak");
        ASSERT_EQ(back.tables.entries.size(), 2u);
        ASSERT_EQ(back.names.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(tagOf(back.tables.entries[i].tag), tagOf(before.tables.entries[i].tag));
            EXPECT_EQ(back.tables.entries[i].id1, before.tables.entries[i].id1);
            EXPECT_EQ(back.name(i), before.name(i));
        }
        EXPECT_EQ(entryBytes("r.pak", back), bytesBefore);
        // The bytes of the entry removed ended the archive and went with it.
        EXPECT_EQ(back.tables.fileSize, after.tables.fileSize - 17);
        EXPECT_EQ(run({"verify", "-q", "r.pak"}).status, 0);

        // Two at once, by path and by id form; the archive keeps its tables.
        const bool v1 = std::string(l.what) == "v1";
        const Result both = run({"rm", "r.pak", v1 ? "0_1f.TEXT" : "0_ab5c0.TEXT", v1 ? "ships/hull.MESH" : "hud.TXTR"});
        ASSERT_EQ(both.status, 0) << both.err;
        const gorv::pak::Catalog none = index("r.pak");
        EXPECT_EQ(none.tables.entries.size(), 0u);
        EXPECT_EQ(none.names.size(), 0u);
        EXPECT_EQ(run({"verify", "-q", "r.pak"}).status, 0);
    }
}

TEST_F(Edit, AddOfATakenKeyOrABadIdIsRefused)
{
    for (const Layout& l : layouts()) {
        SCOPED_TRACE(l.what);
        write("a.pak", l.bytes);
        write("new", "x");
        const bool v3 = std::string(l.what) == "v3";
        struct Refusal {
            std::vector<std::string> args;
            std::string problem;
        };
        const std::vector<Refusal> refusals = {
            {{"--tag", "TEXT", "--id", l.takenId},
             "the tag and id TEXT " + l.takenId + " are taken by entry 0 (" + (v3 ? "intro" : "readme") +
                 ".TEXT); rm it first, or give another id"},
            {{"--tag", "TEXT", "--id", v3 ? "AB:5:C0" : "1F"},
             "the tag and id TEXT " + l.takenId + " are taken by entry 0 (" + (v3 ? "intro" : "readme") +
                 ".TEXT); rm it first, or give another id"},
            {{"--tag", "TEXT", "--id", "0x" + l.takenId},
             "the id \"0x" + l.takenId + "\" is not " +
                 (v3 ? "ID1:ID2:ID3 in hexadecimal, of at most 8, 4 and 4 digits (as list shows ids: ab:5:c0)"
                     : "a hexadecimal number of at most 8 digits (as list shows ids: 1f)")},
            {{"--tag", "TEXTS", "--id", "1"}, "the tag \"TEXTS\" is not 1 to 4 bytes long"},
        };
        for (const Refusal& k : refusals) {
            std::vector<std::string> args = {"add", "a.pak", "new"};
            args.insert(args.end(), k.args.begin(), k.args.end());
            const Result r = run(args);
            EXPECT_EQ(r.status, 1) << k.problem;
            EXPECT_EQ(r.err, message("a.pak", k.problem));
            EXPECT_TRUE(read("a.pak") == l.bytes);
        }
        // Version 3 names an entry by tag, id1 and id2: another id3 is
        // another entry, but its name would be a second name for the key.
        if (v3) {
            const Result named = run({"add", "a.pak", "new", "--tag", "TEXT", "--id", "ab:5:1", "--name", "x"});
            EXPECT_EQ(named.status, 1);
            EXPECT_EQ(named.err, message("a.pak", "a name for TEXT ab:5 is taken by name record 0, which names entry 0 "
                                                  "(intro.TEXT); add the entry without --name, or give another id"));
            EXPECT_TRUE(read("a.pak") == l.bytes);
            EXPECT_EQ(run({"add", "a.pak", "new", "--tag", "TEXT", "--id", "ab:5:1"}).status, 0);
        }
    }
}

// A name record that an entry which stays still uses stays with it.
TEST_F(Edit, RmKeepsANameAnotherEntryUses)
{
    pakgen::V3Archive a;
    a.names = {{"shared", "TEXT", 1, 2}, {"own", "DATA", 3, 0}};
    a.entries = {{0, "TEXT", 1, 2, 0, "first", {}, {}},
                 {0, "TEXT", 1, 2, 1, "second", {}, {}},
                 {0, "DATA", 3, 0, 0, "data", {}, {}}};
    write("a.pak", pakgen::build(a));
    ASSERT_EQ(run({"rm", "a.pak", "0_120.TEXT", "own"}).status, 0);
    const gorv::pak::Catalog c = index("a.pak");
    ASSERT_EQ(c.tables.entries.size(), 1u);
    EXPECT_EQ(c.tables.entries[0].id3, 1u);
    ASSERT_EQ(c.names.size(), 1u);
    EXPECT_EQ(c.name(0), "shared");
    EXPECT_EQ(run({"get", "a.pak", "shared"}).out, "second");
    ASSERT_EQ(run({"rm", "a.pak", "shared"}).status, 0);
    EXPECT_EQ(index("a.pak").names.size(), 0u);
}

// The entry whose data ends the archive is rewritten where it stands: the
// archive keeps its size however often it is replaced. One that moves
// leaves its old bytes behind, which verify notes and nothing more.
TEST_F(Edit, ReplaceOfTheLastEntryKeepsTheSizeAndEditsVerifySound)
{
    for (const Layout& l : layouts()) {
        SCOPED_TRACE(l.what);
        write("a.pak", l.bytes);
        const std::string last = std::string(l.what) == "v1" ? "ships/hull.MESH" : "hud.TXTR";
        const std::string first = std::string(l.what) == "v1" ? "readme" : "intro";
        write("new", std::string(500, 'n'));
        ASSERT_EQ(run({"replace", "a.pak", last, "new", "--comp", "0"}).status, 0);
        const std::uint64_t size = read("a.pak").size();
        for (int round = 0; round < 2; ++round) {
            const Result r = run({"replace", "a.pak", last, "new"});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");  // the flag was cleared
            EXPECT_EQ(read("a.pak").size(), size);
        }
        write("short", "s");
        ASSERT_EQ(run({"replace", "a.pak", last, "short"}).status, 0);
        EXPECT_EQ(read("a.pak").size(), size - 499);
        EXPECT_EQ(run({"get", "a.pak", last}).out, "s");

        // The first entry, longer, moves to the end.
        write("longer", std::string(40, 'l'));
        ASSERT_EQ(run({"replace", "a.pak", first, "longer"}).status, 0);
        EXPECT_EQ(read("a.pak").size(), size - 499 + 40);
        const Result verified = run({"verify", "a.pak"});
        EXPECT_EQ(verified.status, 0) << verified.out;
        EXPECT_NE(verified.out.find("note uncovered"), std::string::npos) << verified.out;
    }
}

}  // namespace
