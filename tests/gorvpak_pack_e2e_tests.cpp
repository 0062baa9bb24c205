// End-to-end tests of gorvpak pack and replace: archives written here,
// unpacked and packed again by the real program, compared byte for byte with
// the archive they came from or with the bytes the placement rules give;
// and the failures, after which nothing may have been written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

#include "PakWriter.h"
#include "Run.h"
#include "pak/format/Catalog.h"
#include "pak/manifest/Manifest.h"

using e2e::Result;

namespace {

namespace fs = std::filesystem;

// An archive apart from its layout: name records, entry records whose data
// lies `at` bytes from the end of the tables (version 3: from the start of
// the data area), and the bytes that follow the tables.
struct Item {
    std::string tag;
    std::uint32_t id;
    std::int64_t at;
    std::uint32_t length;
};

struct Desc {
    std::vector<pakgen::V1Name> names;  // tag, id, name
    std::vector<Item> entries;
    std::string data;
};

// Odd entries are marked compressed, so that both flags travel.
pakgen::V1Archive v1Of(const Desc& d)
{
    pakgen::V1Archive a;
    a.names = d.names;
    for (std::size_t i = 0; i < d.entries.size(); ++i) {
        const Item& e = d.entries[i];
        a.entries.push_back({static_cast<std::uint32_t>(i % 2), e.tag, e.id, "", e.length, 0u});
    }
    const std::int64_t tablesEnd = static_cast<std::int64_t>(pakgen::build(a).size());
    for (std::size_t i = 0; i < d.entries.size(); ++i)
        a.entries[i].offset = static_cast<std::uint32_t>(tablesEnd + d.entries[i].at);
    return a;
}

pakgen::V3Archive v3Of(const Desc& d)
{
    pakgen::V3Archive a;
    for (const pakgen::V1Name& n : d.names)
        a.names.push_back({n.name, n.tag, n.id, 0});
    for (std::size_t i = 0; i < d.entries.size(); ++i) {
        const Item& e = d.entries[i];
        a.entries.push_back({static_cast<std::uint32_t>(i % 2), e.tag, e.id, 0, static_cast<std::uint16_t>(7 * i),
                             "", e.length, static_cast<std::uint32_t>(e.at)});
    }
    return a;
}

std::string v1(const Desc& d)
{
    return pakgen::build(v1Of(d)) + d.data;
}

std::string v3(const Desc& d)
{
    return pakgen::build(v3Of(d)) + d.data;
}

// The real sizes of a version-3 archive's name and entry tables.
std::uint32_t v3NameTableSize(const pakgen::V3Archive& a)
{
    std::uint32_t size = 4;
    for (const pakgen::V3Name& n : a.names)
        size += static_cast<std::uint32_t>(n.name.size()) + 1 + 12;
    return size;
}

std::uint32_t v3EntryTableSize(const pakgen::V3Archive& a)
{
    return 4 + 24 * static_cast<std::uint32_t>(a.entries.size());
}

void putU32At(std::string& bytes, std::size_t at, std::uint32_t v)
{
    std::string field;
    pakgen::putU32(field, v);
    bytes.replace(at, 4, field);
}

const std::string letters = "0123456789abcdefghijklmnopqrstuvwxyz";

const std::vector<pakgen::V1Name> threeNames = {
    {"TEXT", 1, "one", {}}, {"MESH", 2, "ships\\two", {}}, {"DDS ", 3, "three", {}}};

// Three named entries, one after the other.
Desc plain()
{
    return {threeNames, {{"TEXT", 1, 0, 4}, {"MESH", 2, 4, 6}, {"DDS ", 3, 10, 3}}, letters.substr(0, 13)};
}

Desc withEntries(std::vector<Item> entries, std::string data)
{
    return {threeNames, std::move(entries), std::move(data)};
}

// What every layout can hold that a plain writer would not write.
std::vector<std::pair<std::string, Desc>> oddInBothLayouts()
{
    return {
        {"gaps between entries",
         withEntries({{"TEXT", 1, 0, 4}, {"MESH", 2, 7, 5}, {"DDS ", 3, 15, 3}}, letters.substr(0, 18))},
        {"entries out of table order",
         withEntries({{"TEXT", 1, 10, 6}, {"MESH", 2, 0, 10}, {"DDS ", 3, 16, 2}}, letters.substr(0, 18))},
        {"two entries sharing their data",
         withEntries({{"TEXT", 1, 0, 8}, {"MESH", 2, 8, 4}, {"DDS ", 3, 0, 8}}, letters.substr(0, 12))},
        {"entries partly overlapping",
         withEntries({{"TEXT", 1, 0, 8}, {"MESH", 2, 4, 8}, {"DDS ", 3, 12, 2}}, letters.substr(0, 14))},
        {"uncovered bytes at the end",
         withEntries({{"TEXT", 1, 0, 4}, {"MESH", 2, 4, 4}, {"DDS ", 3, 8, 4}}, letters.substr(0, 20))},
        {"zero-length entries, one past the end",
         withEntries({{"TEXT", 1, 0, 0}, {"MESH", 2, 0, 6}, {"DDS ", 3, 400, 0}}, letters.substr(0, 6))},
        {"entries without names",
         {{{"TEXT", 1, "one", {}}}, {{"TEXT", 1, 0, 3}, {"MESH", 2, 3, 3}, {"DDS ", 3, 6, 3}}, letters.substr(0, 9)}},
        {"names that collide or need cleaning",
         {{{"TEXT", 1, "dir\\x", {}},
           {"TEXT", 2, "dir/x", {}},
           {"TEXT", 3, "..\\..\\up", {}},
           {"TEXT", 4, "C:\\abs\\\\y", {}}},
          {{"TEXT", 1, 0, 2}, {"TEXT", 2, 2, 2}, {"TEXT", 3, 4, 2}, {"TEXT", 4, 6, 2}},
          letters.substr(0, 8)}},
        {"a name longer than 64 KiB",
         {{{"TEXT", 1, std::string(70000, 'n'), {}}, {"MESH", 2, "two", {}}},
          {{"TEXT", 1, 0, 3}, {"MESH", 2, 3, 3}},
          letters.substr(0, 6)}},
    };
}

struct OddArchive {
    std::string what;
    std::string bytes;
    std::string compactRefusal;  // what pack --compact says instead of packing, if it refuses
};

std::vector<OddArchive> oddArchives()
{
    std::vector<OddArchive> all;
    for (const auto& odd : oddInBothLayouts()) {
        all.push_back({"v1: " + odd.first, v1(odd.second), ""});
        all.push_back({"v3: " + odd.first, v3(odd.second), ""});
    }

    // Version 1: entries whose data is the header, and the entry table and
    // beyond.
    {
        Desc d = withEntries({{"TEXT", 1, 0, 0}, {"MESH", 2, 0, 0}, {"DDS ", 3, 0, 6}}, letters.substr(0, 6));
        const std::int64_t tablesEnd = static_cast<std::int64_t>(pakgen::build(v1Of(d)).size());
        d.entries[0] = {"TEXT", 1, -tablesEnd, 12};
        d.entries[1] = {"MESH", 2, -64, 68};
        all.push_back({"v1: entries over the tables", v1(d), ""});
    }

    // Version 3: the fields and bytes that no reader looks at, and sections
    // that are not what the layout expects.
    {
        std::string b = v3(plain());
        for (std::size_t i = 8; i < 64; ++i)
            b[i] = static_cast<char>(i * 37 + 1);
        all.push_back({"v3: the 56 bytes at 8 not zero", b, ""});
    }
    {
        std::string b = v3(plain());
        for (std::size_t i = 84; i < 128; ++i)
            b[i] = static_cast<char>(0x80 + i);
        all.push_back({"v3: bytes between the section table and 128", b, ""});
    }
    {
        pakgen::V3Archive a = v3Of(plain());
        a.size = 0x01020304;
        all.push_back({"v3: header size not zero", pakgen::build(a) + plain().data, ""});
    }
    {
        pakgen::V3Archive a = v3Of(plain());
        a.extraSections = {{"XTRA", 5}, {"MORE", 0}, {std::string("\x01\x02\x03\xff", 4), 0xffffffffu}};
        all.push_back({"v3: extra sections", pakgen::build(a) + plain().data, ""});
    }
    {
        pakgen::V3Archive a = v3Of(plain());
        a.extraSections = {{"SEC2", 1}, {"SEC3", 2}, {"SEC4", 3}, {"SEC5", 4}, {"SEC6", 5}};
        a.sectionCount = 10;  // the last three records are bytes of the name table
        all.push_back({"v3: ten sections, the table running past 128", pakgen::build(a) + plain().data,
                       "the archive has 10 sections; laid out anew, more than 7 would run into the name table at "
                       "128"});
    }
    {
        const pakgen::V3Archive a = v3Of(plain());
        std::string b = pakgen::build(a) + plain().data;
        std::size_t record = 132;
        for (const pakgen::V3Name& n : a.names) {
            const std::size_t spare = record + n.name.size() + 1 + 10;
            b[spare] = static_cast<char>(0xa0 + record % 32);
            b[spare + 1] = static_cast<char>(record % 251);
            record = spare + 2;
        }
        all.push_back({"v3: the two spare bytes of name records not zero", b, ""});
    }
    {
        // Sections 0 and 1 declare more than their records take: the bytes
        // between belong to the tables as declared, and hold something.
        pakgen::V3Archive a = v3Of(plain());
        const std::uint32_t names = v3NameTableSize(a);
        const std::uint32_t entries = v3EntryTableSize(a);
        a.nameTableSize = names + 6;
        a.entryTableSize = entries + 5;
        std::string b = pakgen::build(a) + plain().data;
        b.insert(128 + names, "namPAD");
        b.insert(128 + names + 6 + entries, "entPD");
        all.push_back({"v3: sections declaring more than their tables", b, ""});
    }
    {
        // Section 1 declares 8 bytes less than the entry records take: the
        // data area starts inside the entry table, and the first entry's
        // data is the last record's length and offset.
        Desc d = withEntries({{"TEXT", 1, 0, 8}, {"MESH", 2, 8, 6}, {"DDS ", 3, 14, 4}}, letters.substr(0, 10));
        pakgen::V3Archive a = v3Of(d);
        a.entryTableSize = v3EntryTableSize(a) - 8;
        all.push_back({"v3: an entry table declared shorter, its end an entry's data", pakgen::build(a) + d.data, ""});
    }
    return all;
}

// A Windows program starts in about half a second under Wine: there, a few
// of the archives stand for all (a side file of gaps, shared data, names
// that Windows cleans otherwise, a long name, sections overlapping the name
// table), and the changes are made to a version-1 archive only.
std::vector<OddArchive> archivesToRun()
{
    std::vector<OddArchive> all = oddArchives();
    if (!e2e::windowsTarget())
        return all;
    const std::vector<std::string> few = {"v1: gaps between entries", "v3: two entries sharing their data",
                                          "v1: names that collide or need cleaning", "v3: a name longer than 64 KiB",
                                          "v3: ten sections, the table running past 128"};
    std::vector<OddArchive> some;
    for (const OddArchive& odd : all)
        if (std::find(few.begin(), few.end(), odd.what) != few.end())
            some.push_back(odd);
    EXPECT_EQ(some.size(), few.size());
    return some;
}

std::vector<bool> layoutsToRun()
{
    return e2e::windowsTarget() ? std::vector<bool>{false} : std::vector<bool>{false, true};
}

class Pack : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = e2e::fs::temp_directory_path() /
              (std::string("gorvpak_pack_") + info->name() + "_" + std::to_string(getpid()));
        e2e::fs::remove_all(dir);
        e2e::fs::create_directories(dir);
    }
    void TearDown() override
    {
        if (!HasFailure())
            e2e::fs::remove_all(dir);
    }

    static std::string program() { return e2e::commandFor("GORVPAK_BINARY", GORVPAK_BINARY); }
    void write(const std::string& name, const std::string& bytes) { pakgen::writeFile((dir / name).string(), bytes); }
    // The file's bytes, or "(none)" when there is none.
    std::string read(const std::string& name)
    {
        return exists(name) ? pakgen::readFile((dir / name).string()) : "(none)";
    }
    bool exists(const std::string& name) { return fs::exists(fs::symlink_status(dir / name)); }
    Result run(const std::vector<std::string>& args) { return e2e::runProgram(program(), dir, args, ""); }

    // Runs gorvpak with `args` under a file size limit of 100 blocks (51200
    // or 102400 bytes, as the shell counts them). gorvpak ignores SIGXFSZ
    // itself, so that a write past the limit fails with EFBIG instead of
    // ending the process.
    Result runLimited(const std::vector<std::string>& args)
    {
        const std::string limited = "sh -c 'ulimit -f 100 && exec \"$@\"' limited ";
        return e2e::runProgram(limited + program(), dir, args, "");
    }

    // Unpacks `pak` into `into`, quietly, anew; a failure is the test's.
    void unpack(const std::string& pak, const std::string& into)
    {
        fs::remove_all(dir / into);
        const Result r = run({"unpack", "-q", pak, "-C", into});
        ASSERT_EQ(r.status, 0) << pak << ": " << r.err;
        ASSERT_EQ(r.err, "");
    }

    // Runs the shell command `command` in the test's directory, each
    // "GORVPAK" in it standing for the program; its exit status.
    int shell(std::string command)
    {
        for (std::size_t at = command.find("GORVPAK"); at != std::string::npos; at = command.find("GORVPAK", at))
            command.replace(at, 7, program());
        const std::string line = "cd " + e2e::shellQuote(dir.string()) + " && { " + command + "\n}";
        const int raw = std::system(line.c_str());
        return raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }

    // The new archives that pack or replace left behind.
    std::vector<std::string> leftovers()
    {
        std::vector<std::string> found;
        for (const auto& item : fs::directory_iterator(dir)) {
            const std::string name = item.path().filename().string();
            if (name[0] == '.' && name.find(".gorvpak-") != std::string::npos)
                found.push_back(name);
        }
        return found;
    }

    // The files of an unpacked directory without the manifest and the side
    // file of uncovered bytes.
    std::map<std::string, std::string> entryFiles(const std::string& sub)
    {
        std::map<std::string, std::string> files = e2e::filesIn(dir / sub);
        files.erase("gorvpak.json");
        files.erase("gorvpak.gaps");
        return files;
    }

    e2e::fs::path dir;
};

const std::vector<std::string> noFiles;

std::string text(const std::string& s)
{
    return e2e::consoleText(s);
}

std::string hostPath(const std::string& a, const std::string& b)
{
    return a + e2e::pathSeparator() + b;
}

std::string message(const std::string& what, const std::string& problem)
{
    return text("gorvpak: " + what + ": " + problem + "\n");
}

// ---------------------------------------------------------------------------
// Unchanged, the archive comes back byte for byte; laid out anew it is sound
// and holds the same entries.

TEST_F(Pack, UnpackThenPackGivesTheArchiveBack)
{
    for (const OddArchive& odd : archivesToRun()) {
        SCOPED_TRACE(odd.what);
        write("odd.pak", odd.bytes);
        unpack("odd.pak", "d");
        const Result packed = run({"pack", "-q", "d", "-o", "back.pak"});
        EXPECT_EQ(packed.status, 0) << packed.err;
        EXPECT_EQ(packed.err, "");
        EXPECT_EQ(packed.out, "");
        EXPECT_TRUE(read("back.pak") == odd.bytes);
        EXPECT_EQ(leftovers(), noFiles);
        fs::remove(dir / "back.pak");
    }
}

TEST_F(Pack, CompactIsSoundAndHoldsTheSameEntries)
{
    for (const OddArchive& odd : archivesToRun()) {
        SCOPED_TRACE(odd.what);
        write("odd.pak", odd.bytes);
        unpack("odd.pak", "d");
        fs::remove(dir / "compact.pak");
        const Result packed = run({"pack", "-q", "--compact", "d", "-o", "compact.pak"});
        if (!odd.compactRefusal.empty()) {
            EXPECT_EQ(packed.status, 1);
            EXPECT_EQ(packed.err, message("d", odd.compactRefusal));
            EXPECT_FALSE(exists("compact.pak"));
            continue;
        }
        ASSERT_EQ(packed.status, 0) << packed.err;
        EXPECT_EQ(packed.err, "");
        // Notes only (an unnamed entry, a long name, shared data).
        const Result verified = run({"verify", "compact.pak"});
        EXPECT_EQ(verified.status, 0) << verified.out;
        unpack("compact.pak", "c");
        EXPECT_EQ(entryFiles("c"), entryFiles("d"));
    }
}

// ---------------------------------------------------------------------------
// Changed files and replaced entries: where the new bytes go, and that every
// other byte stays.

// Entries alone in their places, two sharing theirs, bytes between and
// after: A..A at 0, B..B at 8, C..C at 16, D..D at 24 for two entries,
// "gap!", E..E at 36, "tail".
Desc placesDesc()
{
    return {{{"TEXT", 1, "alone", {}},
             {"MESH", 2, "shorter", {}},
             {"TXTR", 3, "longer", {}},
             {"WAVE", 4, "shared", {}},
             {"WAVE", 5, "partner", {}},
             {"TEXT", 6, "last", {}}},
            {{"TEXT", 1, 0, 8}, {"MESH", 2, 8, 8}, {"TXTR", 3, 16, 8}, {"WAVE", 4, 24, 8}, {"WAVE", 5, 24, 8},
             {"TEXT", 6, 36, 4}},
            "AAAAAAAABBBBBBBBCCCCCCCCDDDDDDDDgap!EEEEtail"};
}

const std::vector<std::string> placesPaths = {"alone.TEXT",  "shorter.MESH", "longer.TXTR",
                                              "shared.WAVE", "partner.WAVE", "last.TEXT"};

struct Change {
    std::string what;
    std::size_t entry;
    std::string bytes;
    bool moves;
};

const std::vector<Change> changes = {
    {"the same length, other bytes: in place", 0, "aaaaaaaa", false},
    {"shorter: in place", 1, "bbbbb", false},
    {"longer: to the end", 2, "cccccccccccc", true},
    {"shared, the same length: to the end, the other entry keeps the old bytes", 3, "dddddddd", true},
};

// The archive a change gives, by the placement rules, and how list shows
// the changed entry. `zeroRest`: the rest of an old place that the new bytes
// leave becomes zeros (pack) instead of staying as it was (replace).
struct Changed {
    std::string bytes;
    std::string listLine;
    std::size_t oldPlace;  // where the entry's bytes were
};

Changed applyChange(bool isV3, const Desc& d, const Change& c, bool zeroRest)
{
    const std::string before = isV3 ? v3(d) : v1(d);
    const std::size_t dataStart = before.size() - d.data.size();
    const std::size_t entryTable = isV3 ? dataStart - v3EntryTableSize(v3Of(d)) : dataStart - 4 - 20 * d.entries.size();
    const std::size_t recordSize = isV3 ? 24 : 20;
    const std::size_t record = entryTable + 4 + recordSize * c.entry;
    const Item& e = d.entries[c.entry];
    const std::size_t oldPlace = dataStart + static_cast<std::size_t>(e.at);

    Changed out{before, "", oldPlace};
    std::size_t position = oldPlace;
    if (c.moves) {
        position = before.size();
        out.bytes += c.bytes;
    } else {
        out.bytes.replace(oldPlace, c.bytes.size(), c.bytes);
        if (zeroRest)
            out.bytes.replace(oldPlace + c.bytes.size(), e.length - c.bytes.size(), e.length - c.bytes.size(), '\0');
    }
    putU32At(out.bytes, record + recordSize - 8, static_cast<std::uint32_t>(c.bytes.size()));
    putU32At(out.bytes, record + recordSize - 4, static_cast<std::uint32_t>(isV3 ? position - dataStart : position));
    std::ostringstream id;
    id << std::hex << e.id << (isV3 ? ":0:" : "");
    if (isV3)
        id << 7 * c.entry;
    out.listLine = e.tag + "\t" + id.str() + "\t" + std::to_string(c.entry % 2) + "\t" +
                   std::to_string(c.bytes.size()) + "\t" + std::to_string(position) + "\t" + placesPaths[c.entry] +
                   "\n";
    return out;
}

TEST_F(Pack, ChangedFilesArePlacedByTheRules)
{
    const Desc d = placesDesc();
    for (const bool isV3 : layoutsToRun()) {
        const std::string original = isV3 ? v3(d) : v1(d);
        write("a.pak", original);
        for (const Change& c : changes) {
            SCOPED_TRACE(std::string(isV3 ? "v3: " : "v1: ") + c.what);
            unpack("a.pak", "d");
            write("d/" + placesPaths[c.entry], c.bytes);
            fs::remove(dir / "out.pak");
            const Result r = run({"pack", "-q", "d", "-o", "out.pak"});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");

            const Changed expected = applyChange(isV3, d, c, true);
            std::string packed = read("out.pak");
            ASSERT_EQ(packed.size(), expected.bytes.size());
            // A moved entry's old place, its own, belongs to nothing now;
            // what it holds is not part of the rules.
            if (c.moves && c.entry != 3)
                packed.replace(expected.oldPlace, d.entries[c.entry].length,
                               expected.bytes.substr(expected.oldPlace, d.entries[c.entry].length));
            EXPECT_TRUE(packed == expected.bytes);

            const Result listed = run({"list", "out.pak", placesPaths[c.entry]});
            EXPECT_EQ(listed.out, text(expected.listLine));
            EXPECT_EQ(run({"get", "out.pak", placesPaths[c.entry]}).out, c.bytes);
            EXPECT_EQ(run({"get", "out.pak", "partner.WAVE"}).out, "DDDDDDDD");
            EXPECT_EQ(run({"get", "out.pak", "last.TEXT"}).out, "EEEE");
        }
    }
}

// The files are looked at while the manifest is read, in batches: with
// more entries than a batch holds, each entry must still get its own file's
// size and bytes, and a problem must be reported for the entry it is in.
TEST_F(Pack, EveryEntryOfManyGetsItsOwnFile)
{
    pakgen::V1Archive a;
    const std::size_t count = 2600;  // more than the reading ahead holds at once
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string name = "f" + std::to_string(i);
        a.names.push_back({"DATA", i, name, {}});
        a.entries.push_back({0, "DATA", i, "entry " + std::to_string(i) + std::string(i % 37, '.'), {}, {}});
    }
    write("many.pak", pakgen::build(a));
    unpack("many.pak", "d");
    write("d/f1.DATA", "longer than it was before");
    write("d/f299.DATA", "short");
    write("d/f600.DATA", "");
    Result r = run({"pack", "-q", "d", "-o", "out.pak"});
    ASSERT_EQ(r.status, 0) << r.err;
    unpack("out.pak", "e");
    EXPECT_EQ(entryFiles("e"), entryFiles("d"));

    struct Refusal {
        std::string what;
        std::string file;
        std::function<void(const fs::path&)> make;
        std::string problem;
    };
    std::vector<Refusal> refusals = {
        {"missing", "f513.DATA", [](const fs::path& p) { fs::remove(p); }, ": No such file or directory"},
        {"a directory", "f257.DATA", [](const fs::path& p) { fs::remove(p); fs::create_directory(p); },
         ": is a directory, not a regular file"},
    };
    if (!e2e::windowsTarget())
        refusals.push_back({"a FIFO, never opened", "f400.DATA",
                            [](const fs::path& p) {
                                fs::remove(p);
                                ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
                            },
                            ": is a FIFO, not a regular file"});
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        unpack("many.pak", "d");
        refusal.make(dir / "d" / refusal.file);
        fs::remove(dir / "new.pak");
        r = run({"pack", "-q", "d", "-o", "new.pak"});
        EXPECT_EQ(r.status, 1);
        const std::string entry = refusal.file.substr(1, refusal.file.find('.') - 1);
        EXPECT_EQ(r.err, message("d", "entry " + entry + " (" + refusal.file + "): " + hostPath("d", refusal.file) +
                                          refusal.problem));
        EXPECT_FALSE(exists("new.pak"));
    }
    EXPECT_EQ(leftovers(), noFiles);
}

// Field `n` (1: the tag, ..., 5: the offset, 6: the path) of each of
// list's lines.
std::vector<std::string> listed(const std::string& listText, int n)
{
    std::vector<std::string> found;
    std::istringstream lines(listText);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < n; ++i)
            std::getline(fields, field, '\t');
        found.push_back(field);
    }
    return found;
}

TEST_F(Pack, CompactKeepsUnchangedSharedEntriesShared)
{
    const Desc d = placesDesc();
    write("a.pak", v3(d));
    unpack("a.pak", "d");
    write("d/alone.TEXT", "a new alone");
    ASSERT_EQ(run({"pack", "-q", "--compact", "d", "-o", "c.pak"}).status, 0);
    const std::vector<std::string> shared = listed(run({"list", "c.pak", "shared.WAVE", "partner.WAVE"}).out, 5);
    ASSERT_EQ(shared.size(), 2u);
    EXPECT_EQ(shared[0], shared[1]);
    EXPECT_EQ(run({"get", "c.pak", "partner.WAVE"}).out, "DDDDDDDD");
    EXPECT_EQ(run({"verify", "-q", "c.pak"}).status, 0);

    // Changed, one of them gets a place of its own.
    write("d/shared.WAVE", "dddddddd");
    ASSERT_EQ(run({"pack", "-q", "--compact", "d", "-o", "c2.pak"}).status, 0);
    const std::vector<std::string> apart = listed(run({"list", "c2.pak", "shared.WAVE", "partner.WAVE"}).out, 5);
    ASSERT_EQ(apart.size(), 2u);
    EXPECT_NE(apart[0], apart[1]);
    EXPECT_EQ(run({"get", "c2.pak", "shared.WAVE"}).out, "dddddddd");
    EXPECT_EQ(run({"get", "c2.pak", "partner.WAVE"}).out, "DDDDDDDD");
}

std::string staysCompressed(const std::string& archive, const std::string& path)
{
    return message(archive, "warning: " + path +
                                " stays flagged compressed; if its new bytes are not compressed, replace it again "
                                "with --comp 0");
}

TEST_F(Pack, ReplaceKeepsEveryOtherByte)
{
    const Desc d = placesDesc();
    for (const bool isV3 : layoutsToRun()) {
        const std::string original = isV3 ? v3(d) : v1(d);
        write("a.pak", original);
        for (const Change& c : changes) {
            SCOPED_TRACE(std::string(isV3 ? "v3: " : "v1: ") + c.what);
            write("new", c.bytes);
            fs::remove(dir / "out.pak");
            const Result r = run({"replace", "a.pak", placesPaths[c.entry], "new", "-o", "out.pak"});
            ASSERT_EQ(r.status, 0) << r.err;
            // Odd entries are flagged compressed, and stay so.
            EXPECT_EQ(r.err, c.entry % 2 == 0 ? "" : staysCompressed("a.pak", placesPaths[c.entry]));
            EXPECT_EQ(r.out, "");
            const Changed expected = applyChange(isV3, d, c, false);
            EXPECT_TRUE(read("out.pak") == expected.bytes);
            EXPECT_TRUE(read("a.pak") == original);
            EXPECT_EQ(run({"list", "out.pak", placesPaths[c.entry]}).out, text(expected.listLine));
            EXPECT_EQ(run({"get", "out.pak", placesPaths[c.entry]}).out, c.bytes);
            EXPECT_EQ(run({"get", "out.pak", "partner.WAVE"}).out, "DDDDDDDD");
            // -q: the same archive, without the warning.
            fs::remove(dir / "out.pak");
            const Result quiet = run({"replace", "-q", "a.pak", placesPaths[c.entry], "new", "-o", "out.pak"});
            EXPECT_EQ(quiet.status, 0);
            EXPECT_EQ(quiet.err, "");
            EXPECT_TRUE(read("out.pak") == expected.bytes);
        }
    }

    // Without -o the archive itself is replaced, selected here by name.
    write("a.pak", v1(d));
    write("new", "cccccccccccc");
    const Result r = run({"replace", "a.pak", "longer", "new"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read("a.pak") == applyChange(false, d, changes[2], false).bytes);
    EXPECT_EQ(leftovers(), noFiles);
}

TEST_F(Pack, ReplaceSelectorThatIsNotOneEntry)
{
    pakgen::V1Archive a;
    a.names = {{"TEXT", 5, "twin", {}}};
    a.entries = {{0, "TEXT", 5, "first", {}, {}}, {0, "TEXT", 5, "second", {}, {}}};
    const std::string original = pakgen::build(a);
    write("twin.pak", original);
    write("new", "new bytes");
    const Result none = run({"replace", "twin.pak", "nothing", "new"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, message("twin.pak", "no entry has the path, name or id form \"nothing\""));
    const Result several = run({"replace", "twin.pak", "twin", "new"});
    EXPECT_EQ(several.status, 1);
    EXPECT_EQ(several.err, message("twin.pak", "2 entries match \"twin\"; give one of their paths: twin.TEXT, 0_5.TEXT"));
    EXPECT_TRUE(read("twin.pak") == original);
    EXPECT_EQ(leftovers(), noFiles);
}

// ---------------------------------------------------------------------------
// Unpacking a selection: the entries not unpacked come from the archive the
// manifest records (or from --from) when the directory is packed, and a
// selection unpacked into a full unpack leaves it whole.

// The manifest of an unpacked directory, as the library reads it.
gorv::pak::Manifest manifestOf(const fs::path& directory)
{
    return gorv::pak::parseManifest(pakgen::readFile((directory / "gorvpak.json").string()));
}

std::string copiedFrom(const std::string& directory, std::size_t entries, const std::string& archive)
{
    return message(directory, std::to_string(entries) +
                                  (entries == 1 ? " entry not unpacked here was" : " entries not unpacked here were") +
                                  " copied from " + archive);
}

TEST_F(Pack, SelectionPacksAgainstTheArchiveItCameFrom)
{
    if (e2e::windowsTarget())
        GTEST_SKIP() << "the recorded path is a Windows path there";
    for (const OddArchive& odd : archivesToRun()) {
        SCOPED_TRACE(odd.what);
        write("odd.pak", odd.bytes);
        const std::vector<std::string> paths = listed(run({"list", "odd.pak"}).out, 6);
        ASSERT_GE(paths.size(), 2u);
        fs::remove_all(dir / "d");
        ASSERT_EQ(run({"unpack", "-q", "odd.pak", "-C", "d", paths[1]}).status, 0);
        EXPECT_EQ(entryFiles("d").size(), 1u);
        const gorv::pak::Manifest m = manifestOf(dir / "d");
        ASSERT_TRUE(m.origin);
        EXPECT_EQ(m.origin->path, fs::canonical(dir / "odd.pak").string());
        EXPECT_EQ(m.origin->stamp.size, odd.bytes.size());

        // From the archive the manifest records.
        fs::remove(dir / "back.pak");
        Result packed = run({"pack", "d", "-o", "back.pak"});
        ASSERT_EQ(packed.status, 0) << packed.err;
        EXPECT_EQ(packed.err, copiedFrom("d", paths.size() - 1, fs::canonical(dir / "odd.pak").string()));
        EXPECT_TRUE(read("back.pak") == odd.bytes);

        // From --from, a copy, whatever became of the original.
        fs::rename(dir / "odd.pak", dir / "copy.pak");
        fs::remove(dir / "back.pak");
        packed = run({"pack", "d", "-o", "back.pak", "--from", "copy.pak"});
        ASSERT_EQ(packed.status, 0) << packed.err;
        EXPECT_EQ(packed.err, copiedFrom("d", paths.size() - 1, "copy.pak"));
        EXPECT_TRUE(read("back.pak") == odd.bytes);
        EXPECT_EQ(leftovers(), noFiles);
        // -q: nothing said but problems.
        fs::remove(dir / "back.pak");
        packed = run({"pack", "-q", "d", "-o", "back.pak", "--from", "copy.pak"});
        EXPECT_EQ(packed.status, 0);
        EXPECT_EQ(packed.err, "");
    }
}

// A selection unpacked into a directory that holds the whole archive keeps
// the records of the other entries, also when it names its entries by
// --ids: then a file it writes may be where another entry's file was, and
// that entry is taken from the archive again.
TEST_F(Pack, SelectionIntoAFullUnpackKeepsItWhole)
{
    if (e2e::windowsTarget())
        GTEST_SKIP() << "the recorded path is a Windows path there";
    pakgen::V1Archive a;
    a.names = {{"TEXT", 1, "0_2", {}}, {"MESH", 3, "ships\\hull", {}}};
    a.entries = {{0, "TEXT", 1, "first", {}, {}}, {0, "TEXT", 2, "second, unnamed", {}, {}},
                 {1, "MESH", 3, "hull bytes", {}, {}}};
    const std::string original = pakgen::build(a);
    write("a.pak", original);
    unpack("a.pak", "d");
    const std::vector<std::string> full = {"0_2.TEXT", "0_2~2.TEXT", "ships/hull.MESH"};
    EXPECT_EQ(manifestOf(dir / "d").paths, full);

    // By name: every record stays as it was, and the archive packs whole.
    ASSERT_EQ(run({"unpack", "-q", "a.pak", "-C", "d", "ships/*"}).status, 0);
    gorv::pak::Manifest m = manifestOf(dir / "d");
    EXPECT_EQ(m.paths, full);
    EXPECT_EQ(m.written, std::vector<bool>({true, true, true}));
    Result packed = run({"pack", "-q", "d", "-o", "back.pak"});
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(packed.err, "");
    EXPECT_TRUE(read("back.pak") == original);

    // By id: entry 1 goes to 0_2.TEXT, entry 0's file until now; its file
    // by name stays behind, listed no more.
    ASSERT_EQ(run({"unpack", "-q", "--ids", "a.pak", "-C", "d", "0_2.TEXT"}).status, 0);
    m = manifestOf(dir / "d");
    EXPECT_EQ(m.paths, std::vector<std::string>({"0_2.TEXT", "0_2.TEXT", "ships/hull.MESH"}));
    EXPECT_EQ(m.written, std::vector<bool>({false, true, true}));
    fs::remove(dir / "back.pak");
    packed = run({"pack", "d", "-o", "back.pak"});
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(packed.err, copiedFrom("d", 1, fs::canonical(dir / "a.pak").string()) +
                              message(hostPath("d", "0_2~2.TEXT"), "not listed in gorvpak.json; not packed") +
                              text("gorvpak: to add a file: gorvpak add ARCHIVE FILE --tag TAG --id ID\n"));
    EXPECT_TRUE(read("back.pak") == original);

    // A manifest of another archive (other tables) is no guide: the others
    // are not written.
    pakgen::V1Archive other = a;
    other.entries[2].data = "a longer hull";
    write("other.pak", pakgen::build(other));
    unpack("other.pak", "o");
    ASSERT_EQ(run({"unpack", "-q", "a.pak", "-C", "o", "0_2.TEXT"}).status, 0);
    EXPECT_EQ(manifestOf(dir / "o").written, std::vector<bool>({true, false, false}));
}

// Taken from the archive only when it is still the one unpacked: the
// recorded file as it was (size, modification time) holding the manifest's
// tables, or --from an archive that holds them. Else nothing is written and
// the message names the entries lacking.
TEST_F(Pack, SelectionWithoutItsArchiveIsRefused)
{
    if (e2e::windowsTarget())
        GTEST_SKIP() << "the recorded path is a Windows path there";
    const std::string original = v1(placesDesc());
    const std::string lacking = "5 entries were not unpacked here (shorter.MESH, longer.TXTR, shared.WAVE, ...)";
    struct Refusal {
        std::string what;
        std::function<void()> change;
        std::vector<std::string> extra;  // arguments of pack
        std::string subject;
        std::string message;
    };
    const std::string recorded = "cannot be taken from " + (dir / "a.pak").string() + ": ";
    const std::string remedy = "; --from ARCHIVE supplies them";
    const auto lastWrite = [this] { return fs::last_write_time(dir / "a.pak"); };
    const std::vector<Refusal> refusals = {
        {"modified, the same bytes",
         [&] { fs::last_write_time(dir / "a.pak", lastWrite() + std::chrono::nanoseconds(1)); }, {}, "d",
         lacking + ", and " + recorded + "it was modified after the directory was unpacked" + remedy},
        {"grown", [&] { write("a.pak", original + "x"); }, {}, "d",
         lacking + ", and " + recorded + "it is " + std::to_string(original.size() + 1) + " bytes long, not " +
             std::to_string(original.size()) + " as when the directory was unpacked" + remedy},
        {"gone", [&] { fs::remove(dir / "a.pak"); }, {}, "d",
         lacking + ", and " + recorded + "No such file or directory" + remedy},
        {"another archive of the same size and time",
         [&] {
             const auto was = lastWrite();
             std::string other = original;
             other[other.size() - 44 - 20 + 4] ^= 1;  // the last entry record's id
             write("a.pak", other);
             fs::last_write_time(dir / "a.pak", was);
         },
         {}, "d",
         lacking + ", and " + recorded +
             "not the archive the directory was unpacked from: entry record 5 differs from the manifest's" + remedy},
        {"no archive recorded",
         [&] {
             std::string m = read("d/gorvpak.json");
             const std::size_t from = m.find(",\"archive\":");
             m.erase(from, m.find('}', from) + 1 - from);
             write("d/gorvpak.json", m);
         },
         {}, "d", lacking + ", and the manifest records no archive to take them from" + remedy},
        {"--from another archive", [] {}, {"--from", "other.pak"}, "other.pak",
         "not the archive the directory was unpacked from: the size differs from the manifest's"},
    };
    write("other.pak", v1(plain()));
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        write("a.pak", original);
        fs::remove_all(dir / "d");
        ASSERT_EQ(run({"unpack", "-q", "a.pak", "-C", "d", "alone.TEXT"}).status, 0);
        refusal.change();
        std::vector<std::string> args = {"pack", "-q", "d", "-o", "new.pak"};
        args.insert(args.end(), refusal.extra.begin(), refusal.extra.end());
        const Result r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, message(refusal.subject, refusal.message));
        EXPECT_FALSE(exists("new.pak"));
    }
    EXPECT_EQ(leftovers(), noFiles);
}

// A file edited in a selection is packed with the entries not unpacked.
TEST_F(Pack, EditInASelectionIsPackedWithTheRest)
{
    const Desc d = placesDesc();
    write("a.pak", v3(d));
    ASSERT_EQ(run({"unpack", "-q", "a.pak", "-C", "d", "longer.TXTR", "last.TEXT"}).status, 0);
    write("d/longer.TXTR", "a longer entry than it was");
    const Result packed = run({"pack", "d", "-o", "new.pak", "--from", "a.pak"});
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(packed.err, copiedFrom("d", 4, "a.pak"));

    gorv::pak::Catalog c;
    gorv::pak::Error error;
    ASSERT_TRUE(gorv::pak::readIndex((dir / "new.pak").string(), c, error)) << error.reason();
    const std::string bytes = read("new.pak");
    const std::vector<std::string> expected = {"AAAAAAAA", "BBBBBBBB", "a longer entry than it was",
                                               "DDDDDDDD", "DDDDDDDD", "EEEE"};
    ASSERT_EQ(c.tables.entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const gorv::pak::Entry& e = c.tables.entries[i];
        EXPECT_EQ(bytes.substr(static_cast<std::size_t>(e.position), e.length), expected[i]) << placesPaths[i];
    }
    EXPECT_EQ(run({"verify", "-q", "new.pak"}).status, 0);
}

// -k keeps a file that is there (an edit) and reports it; without it, the
// file is replaced, as tar does.
TEST_F(Pack, KeepOldFilesKeepsAnEdit)
{
    const Desc d = placesDesc();
    const std::string original = v1(d);
    write("a.pak", original);
    unpack("a.pak", "d");
    write("d/alone.TEXT", "edited!!");
    fs::remove(dir / "d" / "shorter.MESH");
    const Result r = run({"unpack", "-k", "a.pak", "-C", "d", "alone.TEXT", "shorter.MESH"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, message(hostPath("d", "alone.TEXT"), "kept as it was (--keep-old-files)"));
    EXPECT_EQ(read("d/alone.TEXT"), "edited!!");
    EXPECT_EQ(read("d/shorter.MESH"), "BBBBBBBB");
    EXPECT_EQ(manifestOf(dir / "d").written, std::vector<bool>(6, true));
    ASSERT_EQ(run({"pack", "-q", "d", "-o", "new.pak"}).status, 0);
    EXPECT_TRUE(read("new.pak") == applyChange(false, d, {"", 0, "edited!!", false}, true).bytes);

    ASSERT_EQ(run({"unpack", "-q", "a.pak", "-C", "d", "alone.TEXT"}).status, 0);
    EXPECT_EQ(read("d/alone.TEXT"), "AAAAAAAA");

    // With two threads at work (from 256 entries), the files kept and the
    // failures are told in table order all the same.
    pakgen::V1Archive many;
    for (std::uint32_t k = 0; k < 300; ++k)
        many.entries.push_back({0, "DATA", k, "entry " + std::to_string(k), {}, {}});
    write("many.pak", pakgen::build(many));
    fs::create_directories(dir / "m" / "0_28.DATA");  // entry 40's path
    for (const char* mine : {"0_5.DATA", "0_29.DATA", "0_122.DATA"})
        write(std::string("m/") + mine, "mine");
    const Result kept = run({"unpack", "-k", "many.pak", "-C", "m"});
    EXPECT_EQ(kept.status, 1);
    const std::string keptText = "kept as it was (--keep-old-files)";
    EXPECT_EQ(kept.err, message(hostPath("m", "0_5.DATA"), keptText) +
                            message(hostPath("m", "0_28.DATA"), std::string("cannot create: ") + std::strerror(EISDIR)) +
                            message(hostPath("m", "0_29.DATA"), keptText) +
                            message(hostPath("m", "0_122.DATA"), keptText));
    EXPECT_EQ(read("m/0_29.DATA"), "mine");
    EXPECT_EQ(read("m/0_2a.DATA"), "entry 42");
    // -q leaves the problems only.
    EXPECT_EQ(run({"unpack", "-q", "-k", "many.pak", "-C", "m"}).err,
              message(hostPath("m", "0_28.DATA"), std::string("cannot create: ") + std::strerror(EISDIR)));
}

// ---------------------------------------------------------------------------
// Failures: reported, status 1, and nothing written.

pakgen::V1Archive sample()
{
    pakgen::V1Archive a;
    a.names = {{"TEXT", 1, "one", {}}, {"DATA", 2, "big", {}}};
    a.entries = {{0, "TEXT", 1, "first", {}, {}}, {0, "DATA", 2, std::string(300000, 'x'), {}, {}}};
    return a;
}

TEST_F(Pack, PackRefusesWhatItCannotWrite)
{
    write("a.pak", pakgen::build(sample()));
    const std::string existing = "an existing archive";
    struct Refusal {
        std::string what;
        std::function<void()> change;  // to the unpacked directory d
        std::string message;
    };
    const std::vector<Refusal> refusals = {
        {"a missing file", [this] { fs::remove(dir / "d" / "big.DATA"); },
         message("d", "entry 1 (big.DATA): " + hostPath("d", "big.DATA") + ": No such file or directory")},
        {"a manifest that is not JSON", [this] { write("d/gorvpak.json", "{\"gorvpak\": 1,"); },
         message(hostPath("d", "gorvpak.json"), "the text is not JSON: parse error at line 1, column 15: syntax "
                                                "error while parsing object key - unexpected end of input; "
                                                "expected string literal")},
        {"a compression flag of 2",
         [this] {
             std::string m = read("d/gorvpak.json");
             const std::size_t comp = m.find("\"comp\":0");
             ASSERT_NE(comp, std::string::npos);
             m.replace(comp, 8, "\"comp\":2");
             write("d/gorvpak.json", m);
         },
         message("d", "entry 0 (one.TEXT) has a compression flag other than 0 or 1")},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        unpack("a.pak", "d");
        refusal.change();
        fs::remove(dir / "new.pak");
        Result r = run({"pack", "-q", "d", "-o", "new.pak"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, refusal.message);
        EXPECT_FALSE(exists("new.pak"));
        // Over an existing archive, which stays.
        write("old.pak", existing);
        r = run({"pack", "-q", "d", "-o", "old.pak"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read("old.pak"), existing);
        EXPECT_EQ(leftovers(), noFiles);
    }
}

// A directory to pack may come from anyone. Whatever stands below it where
// pack reads a file (its manifest, the side file, an entry's file), only a
// regular file reached without a link is read: anything else is refused
// before anything is written, and no byte of a file outside gets into an
// archive.
TEST_F(Pack, HostileDirectoriesAreRefusedAndNothingOutsideIsRead)
{
    if (e2e::windowsTarget())
        GTEST_SKIP() << "Wine shows a POSIX symbolic link as what it points to";
    const Desc d{{{"TEXT", 1, "one", {}}, {"MESH", 2, "sub\\x", {}}, {"DATA", 3, "three", {}}},
                 {{"TEXT", 1, 0, 4}, {"MESH", 2, 7, 5}, {"DATA", 3, 15, 3}},
                 letters.substr(0, 18)};
    write("a.pak", v1(d));
    unpack("a.pak", "d");
    ASSERT_EQ(entryFiles("d"), (std::map<std::string, std::string>{
                                   {"one.TEXT", "0123"}, {"sub/x.MESH", "789ab"}, {"three.DATA", "fgh"}}));
    // Files outside of the very sizes pack expects, so that only the refusal
    // keeps their bytes out of the archive.
    const std::size_t gapsSize = read("d/gorvpak.gaps").size();
    const std::string secret = "!#%&()*+";
    fs::create_directories(dir / "outside");
    write("outside/one", secret.substr(0, 4));
    write("outside/x.MESH", secret.substr(0, 5));
    write("outside/gaps", secret.substr(0, gapsSize));
    const auto linkTo = [this](const std::string& target, const std::string& at) {
        fs::remove_all(dir / at);
        fs::create_symlink(dir / target, dir / at);
    };
    const auto fifoAt = [this](const std::string& at) {
        fs::remove_all(dir / at);
        ASSERT_EQ(mkfifo((dir / at).c_str(), 0600), 0);
    };
    const std::string linkAbove =
        ": lies below a symbolic link or a file where a directory belongs; links are not followed";
    struct Hostile {
        std::string what;
        std::function<void()> make;  // in the unpacked directory d
        std::string message;
    };
    std::vector<Hostile> hostile = {
        {"an entry's file a link to a file outside", [&] { linkTo("outside/one", "d/one.TEXT"); },
         message("d", "entry 0 (one.TEXT): " + hostPath("d", "one.TEXT") + ": is a symbolic link, which is not followed")},
        {"a directory a link to a directory outside", [&] { linkTo("outside", "d/sub"); },
         message("d", "entry 1 (sub/x.MESH): " + hostPath("d", "sub/x.MESH") + linkAbove)},
        {"the side file a link", [&] { linkTo("outside/gaps", "d/gorvpak.gaps"); },
         message("d", "the bytes outside the tables and entries: " + hostPath("d", "gorvpak.gaps") +
                          ": is a symbolic link, which is not followed")},
        {"the manifest a FIFO", [&] { fifoAt("d/gorvpak.json"); },
         message(hostPath("d", "gorvpak.json"), "is a FIFO, not a regular file")},
        {"an entry's file a FIFO", [&] { fifoAt("d/three.DATA"); },
         message("d", "entry 2 (three.DATA): " + hostPath("d", "three.DATA") + ": is a FIFO, not a regular file")},
        {"an entry's file a directory",
         [&] {
             fs::remove(dir / "d" / "three.DATA");
             fs::create_directory(dir / "d" / "three.DATA");
         },
         message("d", "entry 2 (three.DATA): " + hostPath("d", "three.DATA") + ": is a directory, not a regular file")},
    };
    if (geteuid() == 0)
        hostile.push_back({"an entry's file a device",
                           [&] {
                               fs::remove(dir / "d" / "three.DATA");
                               ASSERT_EQ(mknod((dir / "d" / "three.DATA").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
                           },
                           message("d", "entry 2 (three.DATA): " + hostPath("d", "three.DATA") +
                                            ": is a device, not a regular file")});
    for (const Hostile& h : hostile) {
        SCOPED_TRACE(h.what);
        unpack("a.pak", "d");
        h.make();
        fs::remove(dir / "new.pak");
        const Result r = run({"pack", "-q", "d", "-o", "new.pak"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, h.message);
        EXPECT_FALSE(exists("new.pak"));
        EXPECT_EQ(leftovers(), noFiles);
        // Over an existing archive, which stays as it was.
        write("old.pak", "an existing archive");
        EXPECT_EQ(run({"pack", "-q", "d", "-o", "old.pak"}).status, 1);
        EXPECT_EQ(read("old.pak"), "an existing archive");
    }
}

TEST_F(Pack, WriteErrorLeavesTheTargetAsItWas)
{
    if (e2e::windowsTarget())
        GTEST_SKIP() << "the file size limit is a limit of the POSIX process";
    // 300 KB, past a limit of 100 blocks.
    write("a.pak", pakgen::build(sample()));
    unpack("a.pak", "d");
    const std::string existing = "an existing archive";
    write("old.pak", existing);
    Result r = runLimited({"pack", "-q", "d", "-o", "old.pak"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "gorvpak: old.pak: write failed: File too large\n");
    EXPECT_EQ(read("old.pak"), existing);

    // replace: into OUT, and over the archive itself.
    write("new", "longer than first");
    r = runLimited({"replace", "a.pak", "one.TEXT", "new", "-o", "old.pak"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "gorvpak: old.pak: write failed: File too large\n");
    EXPECT_EQ(read("old.pak"), existing);
    r = runLimited({"replace", "a.pak", "one.TEXT", "new"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(read("a.pak") == pakgen::build(sample()));
    EXPECT_EQ(leftovers(), noFiles);
}

// A manifest edited by hand into something that cannot be written as it
// says: refused before anything is written, naming the record and field,
// status 1 (not a fault of gorvpak, and not an archive that silently differs
// from the manifest). Three entries one after the other and 8 bytes after
// them, so that there are gaps: version 3's bytes before 128 and the tail.
TEST_F(Pack, HandEditedManifestIsRefusedBeforeWriting)
{
    const Desc d = withEntries({{"TEXT", 1, 0, 4}, {"MESH", 2, 4, 4}, {"DDS ", 3, 8, 4}}, letters.substr(0, 20));
    const std::string bytes[2] = {v1(d), v3(d)};
    const std::string dataStart[2] = {std::to_string(bytes[0].size() - 20), std::to_string(bytes[1].size() - 20)};
    const std::string fileSize[2] = {std::to_string(bytes[0].size()), std::to_string(bytes[1].size())};
    // The value of the first field `key` after `anchor` set to `value`.
    struct Edit {
        std::string anchor;
        std::string key;
        std::string value;
    };
    struct HandEdit {
        std::string what;
        int layout;  // 0: version 1, 1: version 3
        std::vector<Edit> edits;
        std::string problem;
    };
    const std::uint64_t v1Entry2 = std::stoull(dataStart[0]) + 8;
    // The padded tag's space is no part of the path.
    const std::string three = "three.DDS";
    const std::vector<HandEdit> cases = {
        {"v1: a name record's id2", 0, {{"\"names\"", "id", "\"1:3\""}},
         "name record 0 has id2 3; version 1 has no id2 and requires 0"},
        {"v1: an entry record's id3", 0, {{"\"entries\"", "id", "\"1:0:7\""}},
         "entry 0 (one.TEXT) has id3 7; version 1 has no id3 and requires 0"},
        {"v1: the reserved bytes", 0, {{"", "reserved", "\"01" + std::string(110, '0') + "\""}},
         "the manifest's reserved bytes are not all 0, which version 1 requires (it has none)"},
        {"v1: the name table moved", 0, {{"\"nameTable\"", "offset", "12"}},
         "the manifest's nameTable.offset is 12, where the layout and its records give 8 (was it edited?); pack "
         "--compact lays the tables out anew"},
        {"v1: a name record's recordOffset", 0, {{"\"names\"", "recordOffset", "13"}},
         "the manifest's name record 0 does not lie where the records before it end (was it edited?)"},
        {"v3: a name record's recordOffset", 1, {{"\"names\"", "recordOffset", "129"}},
         "the manifest's name record 0 does not lie where the records before it end (was it edited?)"},
        {"v3: a name record's nameOffset", 1, {{"\"names\"", "nameOffset", "129"}},
         "the manifest's name record 0 does not lie where the records before it end (was it edited?)"},
        {"v1: a name without its bytes", 0, {{"\"names\"", "kept", "false"}, {"\"names\"", "name", "null"}},
         "name record 0 has no name bytes in the manifest"},
        {"v3: the entry table's size", 1, {{"\"entryTable\"", "size", "40"}},
         "the manifest's entryTable.size is 40, where the layout and its records give 76"},
        {"v1: an entry's offset and position past fileSize", 0,
         {{"\"index\":2", "offset", "4000"}, {"\"index\":2", "position", "4000"}},
         "entry 2 (" + three + "): its data, bytes 4000..4004, runs past the manifest's fileSize " + fileSize[0]},
        {"v1: an entry moved onto the name table", 0,
         {{"\"index\":0", "offset", "12"}, {"\"index\":0", "position", "12"}},
         "entry 0 (one.TEXT) shares bytes with another entry or a table, and the manifest holds no sum of them"},
        {"v1: an entry moved onto another's data", 0,
         {{"\"index\":0", "offset", std::to_string(v1Entry2 - 2)},
          {"\"index\":0", "position", std::to_string(v1Entry2 - 2)}},
         "entry 0 (one.TEXT) shares bytes with another entry or a table, and the manifest holds no sum of them"},
        {"v3: a gap over the name table", 1, {{"\"gaps\"", "offset", "90"}},
         "the manifest's gap 0 (bytes 90..134) lies over the name table at 128; gaps hold only bytes that no table "
         "and no entry covers"},
        {"v3: a gap over the section table", 1, {{"\"gaps\"", "offset", "70"}},
         "the manifest's gap 0 (bytes 70..114) lies over the header and section table at 70"},
        {"v1: a gap over an entry's data", 0, {{"\"gaps\"", "offset", std::to_string(v1Entry2 + 2)}},
         "the manifest's gap 0 (bytes " + std::to_string(v1Entry2 + 2) + ".." + std::to_string(v1Entry2 + 10) +
             ") lies over entry 2 (" + three + ")'s data at " + std::to_string(v1Entry2 + 2)},
        {"v1: fileSize 1 GiB", 0, {{"", "fileSize", "1073741824"}},
         "the manifest's fileSize is 1073741824, past the end of its last table, entry or gap at " + fileSize[0] +
             "; nothing would hold the bytes between"},
        {"v3: fileSize a byte past the last gap", 1,
         {{"", "fileSize", std::to_string(std::stoull(fileSize[1]) + 1)}},
         "the manifest's fileSize is " + std::to_string(std::stoull(fileSize[1]) + 1) +
             ", past the end of its last table, entry or gap at " + fileSize[1]},
    };
    for (const HandEdit& c : cases) {
        SCOPED_TRACE(c.what);
        write("a.pak", bytes[c.layout]);
        unpack("a.pak", "d");
        std::string m = read("d/gorvpak.json");
        for (const Edit& e : c.edits) {
            const std::size_t anchor = m.find(e.anchor);
            ASSERT_NE(anchor, std::string::npos) << e.anchor;
            const std::size_t key = m.find("\"" + e.key + "\":", anchor);
            ASSERT_NE(key, std::string::npos) << e.key;
            const std::size_t value = key + e.key.size() + 3;
            m.replace(value, m.find_first_of(",}", value) - value, e.value);
        }
        write("d/gorvpak.json", m);
        fs::remove(dir / "out.pak");
        const Result r = run({"pack", "-q", "d", "-o", "out.pak"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind(text("gorvpak: d: "), 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.problem), std::string::npos) << r.err;
        EXPECT_FALSE(exists("out.pak"));
        EXPECT_EQ(leftovers(), noFiles);
    }
}

// An archive cut short in an entry that replace keeps: refused, nothing
// written (the read-back called it a fault before). The entry itself can be
// given bytes that move it to the end.
TEST_F(Pack, ReplaceInAnArchiveWithAnEntryPastItsEnd)
{
    for (const bool isV3 : layoutsToRun()) {
        SCOPED_TRACE(isV3 ? "v3" : "v1");
        std::string bytes = isV3 ? v3(plain()) : v1(plain());
        bytes.resize(bytes.size() - 2);  // entry 2: 3 bytes at the end
        write("cut.pak", bytes);
        const std::string entry2 = std::to_string(bytes.size() - 1) + ".." + std::to_string(bytes.size() + 2);
        write("new", "new");
        const std::string refusal =
            message("cut.pak", "entry 2's data, bytes " + entry2 + ", runs past the end of the archive at " +
                                   std::to_string(bytes.size()) +
                                   "; replace keeps it where it is and would write it cut short");
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"replace", "cut.pak", "one.TEXT", "new", "-o", "out.pak"},
              std::vector<std::string>{"replace", "cut.pak", "one.TEXT", "new"},
              std::vector<std::string>{"replace", "cut.pak", "three", "new"}}) {
            SCOPED_TRACE(args[2] + (args.size() > 4 ? " -o" : ""));
            const Result r = run(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, refusal);
            EXPECT_FALSE(exists("out.pak"));
            EXPECT_TRUE(read("cut.pak") == bytes);
        }
        write("new", "four");
        const Result r = run({"replace", "cut.pak", "three", "new", "-o", "out.pak"});
        EXPECT_EQ(r.status, 0) << r.err;
        // The entry ends the data: rewritten where it stands, one byte into
        // the archive, three past its old end.
        EXPECT_EQ(read("out.pak").size(), bytes.size() + 3);
        EXPECT_EQ(run({"get", "out.pak", "three"}).out, "four");
        EXPECT_EQ(run({"get", "out.pak", "one"}).out, "0123");
        fs::remove(dir / "out.pak");
        EXPECT_EQ(leftovers(), noFiles);
    }
}

TEST_F(Pack, DeviceTargetIsRefused)
{
    if (e2e::windowsTarget())
        GTEST_SKIP() << "no /dev/null for a Windows program";
    write("a.pak", pakgen::build(sample()));
    unpack("a.pak", "d");
    write("new", "new");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"pack", "-q", "d", "-o", "/dev/null"},
          std::vector<std::string>{"replace", "a.pak", "one.TEXT", "new", "-o", "/dev/null"}}) {
        SCOPED_TRACE(args[0]);
        const Result r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "gorvpak: /dev/null: not a regular file; an archive only replaces a regular file\n");
        struct stat st;
        ASSERT_EQ(stat("/dev/null", &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
    EXPECT_EQ(leftovers(), noFiles);
}

TEST_F(Pack, DataPastFourGiBIsRefusedBeforeWriting)
{
    // Files of about 4 GiB, made sparse: they take no room on the disk, and
    // the refusals come before any of their bytes are read.
    write("a.pak", pakgen::build(sample()));
    const std::string original = read("a.pak");
    const std::uint64_t fourGiB = std::uint64_t(1) << 32;
    // Whatever happens, no file of 4 GiB stays behind.
    struct RemoveLarge {
        fs::path dir;
        ~RemoveLarge()
        {
            for (const char* name : {"d", "huge", "far.pak", "out.pak"})
                fs::remove_all(dir / name);
        }
    } removeLarge{dir};

    // pack: the first moved entry takes 4 GiB - 1 bytes from the old end
    // on, so that the second would start past 4 GiB.
    unpack("a.pak", "d");
    write("d/one.TEXT", "");
    fs::resize_file(dir / "d" / "one.TEXT", fourGiB - 1);
    write("d/big.DATA", std::string(300001, 'y'));
    Result r = run({"pack", "-q", "d", "-o", "out.pak"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, message("d", "the archive cannot be written: entry 1's data would lie at " +
                                      std::to_string(original.size() + fourGiB - 1) +
                                      ", past the 4 GiB that version-1 offsets reach"));
    EXPECT_FALSE(exists("out.pak"));

    // replace: with a file one byte longer than an entry can be, and in an
    // archive that is already 4 GiB long.
    write("huge", "");
    fs::resize_file(dir / "huge", fourGiB);
    r = run({"replace", "a.pak", "one.TEXT", "huge", "-o", "out.pak"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, message("a.pak", "the new bytes are 4294967296 long; an entry holds at most 4 GiB - 1 bytes"));
    EXPECT_FALSE(exists("out.pak"));

    pakgen::V1Archive far;
    far.names = {{"TEXT", 1, "small", {}}};
    far.entries = {{0, "TEXT", 1, "tiny", {}, {}}, {0, "DATA", 2, "", 16u, static_cast<std::uint32_t>(fourGiB - 16)}};
    write("far.pak", pakgen::build(far));
    fs::resize_file(dir / "far.pak", fourGiB);
    write("new", "longer than tiny");
    r = run({"replace", "far.pak", "small.TEXT", "new"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, message("far.pak", "the archive cannot be written: entry 0's data would lie at 4294967296, past "
                                        "the 4 GiB that version-1 offsets reach"));
    EXPECT_EQ(fs::file_size(dir / "far.pak"), fourGiB);
    EXPECT_EQ(leftovers(), noFiles);
}

// ---------------------------------------------------------------------------
// What replace reads, and the target that pack and replace write.

TEST_F(Pack, ReplaceReadsFilesThatAreNotRegularToTheirEnd)
{
    if (e2e::windowsTarget())
        GTEST_SKIP() << "pipes, FIFOs and devices of a POSIX shell";
    const std::string original = pakgen::build(sample());
    write("a.pak", original);

    // A pipe of several reads, the first of them zeros.
    std::string piped(1500000, '\0');
    while (piped.size() < 3000000)
        piped += "abc\n";
    piped.resize(3000000);
    EXPECT_EQ(shell("{ head -c 1500000 /dev/zero; yes abc | head -c 1500000; } | "
                    "GORVPAK replace a.pak one.TEXT /dev/stdin -o out.pak"),
              0);
    EXPECT_TRUE(run({"get", "out.pak", "one.TEXT"}).out == piped);
    EXPECT_TRUE(run({"get", "out.pak", "big.DATA"}).out == std::string(300000, 'x'));

    // Endless: refused at the most an entry holds, without filling the disk.
    Result r = run({"replace", "a.pak", "one.TEXT", "/dev/zero"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "gorvpak: /dev/zero: longer than an entry can hold (4 GiB - 1 bytes)\n");

    // A FIFO that no program writes to gives nothing at once: refused, where
    // it used to hang (the timeout ends such a run with 124).
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    r = e2e::runProgram("timeout 20 " + program(), dir, {"replace", "a.pak", "one.TEXT", "fifo"}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "gorvpak: fifo: no program wrote to it; an entry is emptied with an empty file\n");
    EXPECT_TRUE(read("a.pak") == original);
    EXPECT_EQ(leftovers(), noFiles);
}

TEST_F(Pack, TwoReplacesOfOneArchiveAtOnceBothCount)
{
    if (e2e::windowsTarget())
        GTEST_SKIP() << "Windows takes no lock on the target";
    pakgen::V1Archive a = sample();
    a.entries[1].data = std::string(20 << 20, 'x');  // a write that takes a while
    const std::string original = pakgen::build(a);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        write("a.pak", original);
        write("new1", "first change " + std::to_string(round));
        write("new2", "second change " + std::to_string(round));
        EXPECT_EQ(shell("(GORVPAK replace a.pak one.TEXT new1 2> err1; echo $? > status1) & "
                        "(GORVPAK replace a.pak big.DATA new2 2> err2; echo $? > status2) & wait"),
                  0);
        EXPECT_EQ(read("status1") + read("err1"), "0\n");
        EXPECT_EQ(read("status2") + read("err2"), "0\n");
        EXPECT_EQ(run({"get", "a.pak", "one.TEXT"}).out, read("new1"));
        EXPECT_TRUE(run({"get", "a.pak", "big.DATA"}).out == read("new2"));
    }
    EXPECT_EQ(leftovers(), noFiles);
}

TEST_F(Pack, TargetThatIsALinkStaysALink)
{
    if (e2e::windowsTarget())
        GTEST_SKIP() << "POSIX links and permission bits";
    const std::string original = pakgen::build(sample());
    write("a.pak", original);
    unpack("a.pak", "d");
    ASSERT_EQ(chmod((dir / "a.pak").c_str(), 0640), 0);
    fs::create_symlink("a.pak", dir / "link.pak");
    write("new", "new bytes");

    Result r = run({"replace", "link.pak", "one.TEXT", "new"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run({"get", "a.pak", "one.TEXT"}).out, "new bytes");
    r = run({"pack", "-q", "d", "-o", "link.pak"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read("a.pak") == original);

    EXPECT_TRUE(fs::is_symlink(dir / "link.pak"));
    struct stat st;
    ASSERT_EQ(stat((dir / "a.pak").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(leftovers(), noFiles);
}

TEST_F(Pack, TargetTheUserMayNotWriteIsRefused)
{
    if (e2e::windowsTarget())
        GTEST_SKIP() << "POSIX permission bits";
    if (geteuid() == 0)
        GTEST_SKIP() << "root may write a read-only file (as cp does)";
    const std::string original = pakgen::build(sample());
    write("a.pak", original);
    unpack("a.pak", "d");
    ASSERT_EQ(chmod((dir / "a.pak").c_str(), 0444), 0);
    write("new", "new bytes");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"replace", "a.pak", "one.TEXT", "new"},
                                                 std::vector<std::string>{"pack", "-q", "d", "-o", "a.pak"}}) {
        SCOPED_TRACE(args[0]);
        const Result r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "gorvpak: a.pak: cannot replace it: Permission denied\n");
        EXPECT_TRUE(read("a.pak") == original);
    }
    EXPECT_EQ(leftovers(), noFiles);
}

TEST_F(Pack, OutputInsideTheDirectoryPackedIsRefused)
{
    write("a.pak", pakgen::build(sample()));
    unpack("a.pak", "d");
    const std::map<std::string, std::string> before = e2e::filesIn(dir / "d");
    std::vector<std::string> outputs = {hostPath("d", "gorvpak.json"), hostPath("d", "one.TEXT"),
                                        hostPath("d", "new.pak"), hostPath(hostPath("d", ".."), hostPath("d", "x.pak"))};
    if (!e2e::windowsTarget()) {
        fs::create_directory_symlink("d", dir / "link");
        outputs.push_back("link/new.pak");
    }
    for (const std::string& output : outputs) {
        const Result r = run({"pack", "-q", "d", "-o", output});
        EXPECT_EQ(r.status, 1) << output;
        EXPECT_EQ(r.err, message(output, "lies inside the directory being packed; write the archive elsewhere"));
    }
    EXPECT_TRUE(e2e::filesIn(dir / "d") == before);
}

// A new archive is removed when a signal ends the run, and one that a run
// ended without removing (SIGKILL) is removed by the next run that writes
// the same target; one in use is left alone.
TEST_F(Pack, NewArchivesAreNotLeftBehind)
{
    if (e2e::windowsTarget())
        GTEST_SKIP() << "POSIX signals and locks";
    const std::string original = pakgen::build(sample());
    write("a.pak", original);

    // replace waits for the new bytes from a FIFO whose writer (this test)
    // writes nothing, with its new archive made: the signal comes then.
    const std::string fifo = (dir / "slow").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int writer = open(fifo.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const std::string command = "exec " + program() + " replace a.pak one.TEXT slow > /dev/null 2>&1";
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (chdir(dir.c_str()) == 0)
                execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int wait = 0; wait < 1000 && leftovers().empty(); ++wait)
            usleep(10000);
        EXPECT_EQ(leftovers().size(), 1u);
        kill(child, signal);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_EQ(leftovers(), noFiles);
    }
    close(writer);
    EXPECT_TRUE(read("a.pak") == original);

    write(".a.pak.gorvpak-Stale1", "left by a run that was killed");
    write(".a.pak.gorvpak-InUse1", "held by a run still writing");
    const int held = open((dir / ".a.pak.gorvpak-InUse1").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    write("new", "new bytes");
    const Result r = run({"replace", "a.pak", "one.TEXT", "new"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(leftovers(), std::vector<std::string>{".a.pak.gorvpak-InUse1"});
    close(held);
    fs::remove(dir / ".a.pak.gorvpak-InUse1");
}

// ---------------------------------------------------------------------------
// What no archive or directory can make happen by itself, made to happen by
// a library loaded into gorvpak (tests/support/FileEventShim.cpp): a file
// that changes once pack has planned it, a new archive that does not come
// back from the disk as it was written, and the order of the calls that
// make a new archive last.

// Whether the shim can be loaded into the program under test: a native
// Linux build run as it is, not through an emulator or Wine.
bool shimUsable()
{
#ifdef GORVPAK_SHIM
    const char* launcher = std::getenv("GORVDUMP_LAUNCHER");
    return !e2e::windowsTarget() && !(launcher && *launcher);
#else
    return false;
#endif
}

// Runs gorvpak in `dir` with the shim loaded, `env` (VARIABLE=value
// words, shell-quoted) set for it alone, and its log in dir/shim.log.
Result runShimmed(const fs::path& dir, const std::string& env, const std::vector<std::string>& args)
{
#ifdef GORVPAK_SHIM
    fs::remove(dir / "shim.log");
    const std::string program = "GORVPAK_SHIM_LOG=" + e2e::shellQuote((dir / "shim.log").string()) + " " + env +
                                " LD_PRELOAD=" + e2e::shellQuote(GORVPAK_SHIM) + " " +
                                e2e::commandFor("GORVPAK_BINARY", GORVPAK_BINARY);
    return e2e::runProgram(program, dir, args, "");
#else
    (void)dir, (void)env, (void)args;
    return {};
#endif
}

std::vector<std::string> shimLog(const fs::path& dir)
{
    std::vector<std::string> lines;
    std::istringstream in(fs::exists(dir / "shim.log") ? pakgen::readFile((dir / "shim.log").string()) : "");
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string bigEndian(std::uint32_t v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string hexOf(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        hex += digits[static_cast<unsigned char>(c) >> 4];
        hex += digits[static_cast<unsigned char>(c) & 15];
    }
    return hex;
}

// A new archive that does not read back as it was meant (here: entry 0's
// offset made entry 1's once written, as a wrong offset update would make
// it) is gorvpak's own fault: status 70, and nothing replaced or left. Were
// it let through, entry 0 would give entry 1's bytes.
TEST_F(Pack, ArchiveThatDoesNotReadBackAsMeantIsAFaultAndReplacesNothing)
{
    if (!shimUsable())
        GTEST_SKIP() << "the shim is loaded into a native Linux program only";
    pakgen::V1Archive a;
    a.names = {{"TEXT", 1, "one", {}}, {"MESH", 2, "two", {}}};
    a.entries = {{0, "TEXT", 1, "first", {}, {}}, {0, "MESH", 2, "second", {}, {}}};
    const std::string original = pakgen::build(a);
    write("a.pak", original);
    const std::string replacement = "a replacement longer than the first";
    write("new", replacement);
    unpack("a.pak", "d");

    // Where the archives written hold entry 0's offset (version 1: big
    // endian), and what they hold at entry 1's.
    ASSERT_EQ(run({"replace", "a.pak", "one.TEXT", "new", "-o", "good.pak"}).status, 0);
    const std::string good = read("good.pak");
    ASSERT_EQ(good.substr(good.size() - replacement.size()), replacement);
    ASSERT_EQ(run({"get", "good.pak", "one.TEXT"}).out, replacement);
    fs::remove(dir / "good.pak");
    const std::uint32_t second = static_cast<std::uint32_t>(original.find("second"));
    struct Case {
        std::vector<std::string> args;
        std::string target;
        std::string archive;     // what the target holds before, "(none)" if nothing
        std::string entry0At;    // entry 0's offset as the archive written holds it
        std::string haystack;    // the archive written, unchanged
    };
    const std::string movedTo = bigEndian(static_cast<std::uint32_t>(good.size() - replacement.size()));
    const std::string inPlace = bigEndian(static_cast<std::uint32_t>(original.find("first")));
    const std::vector<Case> cases = {
        {{"replace", "a.pak", "one.TEXT", "new"}, "a.pak", original, movedTo, good},
        {{"replace", "a.pak", "one.TEXT", "new", "-o", "out.pak"}, "out.pak", "(none)", movedTo, good},
        {{"replace", "a.pak", "one.TEXT", "new", "-o", "old.pak"}, "old.pak", "an existing archive", movedTo, good},
        {{"pack", "-q", "d", "-o", "out.pak"}, "out.pak", "(none)", inPlace, original},
        {{"pack", "-q", "d", "-o", "old.pak"}, "old.pak", "an existing archive", inPlace, original},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " into " + c.target);
        fs::remove(dir / "out.pak");
        write("old.pak", "an existing archive");
        const std::size_t at = c.haystack.find(c.entry0At);
        ASSERT_NE(at, std::string::npos);
        ASSERT_EQ(c.haystack.find(c.entry0At, at + 1), std::string::npos);
        const Result r =
            runShimmed(dir, "GORVPAK_SHIM_PATCH=" + std::to_string(at) + ":" + hexOf(bigEndian(second)), c.args);
        ASSERT_FALSE(shimLog(dir).empty()) << "the shim was not loaded";
        EXPECT_TRUE(shimLog(dir)[0].rfind("patched ", 0) == 0 && shimLog(dir)[0].find(".gorvpak-") != std::string::npos)
            << shimLog(dir)[0] << ": the new archive was not patched once written";
        EXPECT_EQ(r.status, 70);
        EXPECT_EQ(r.err, "gorvpak: " + c.target +
                             ": the archive written does not read back as meant: entry record 0 differs from what "
                             "was written\ngorvpak: this is a fault of gorvpak, not of the input: nothing was "
                             "replaced\n");
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(read(c.target) == c.archive);
        EXPECT_TRUE(read("a.pak") == original);
        EXPECT_EQ(leftovers(), noFiles);
    }
}

// The new archive reaches the disk before it is renamed over the old one:
// else a power cut right after the rename could leave an empty archive
// where the old one was.
TEST_F(Pack, NewArchiveIsOnTheDiskBeforeItReplacesTheOld)
{
    if (!shimUsable())
        GTEST_SKIP() << "the shim is loaded into a native Linux program only";
    write("a.pak", pakgen::build(sample()));
    unpack("a.pak", "d");
    write("new", "new bytes");
    const std::vector<std::vector<std::string>> runs = {
        {"replace", "a.pak", "one.TEXT", "new"},
        {"replace", "a.pak", "one.TEXT", "new", "-o", "old.pak"},
        {"pack", "-q", "d", "-o", "old.pak"},
    };
    for (const std::vector<std::string>& args : runs) {
        const std::string target = args[0] == "replace" && args.size() == 4 ? "a.pak" : "old.pak";
        SCOPED_TRACE(args[0] + " over " + target);
        write("old.pak", "an existing archive");
        const Result r = runShimmed(dir, "", args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> log = shimLog(dir);
        // "rename FROM TARGET", with an fsync of FROM before it.
        std::size_t renamed = log.size();
        std::string from;
        for (std::size_t i = 0; i < log.size(); ++i) {
            std::istringstream words(log[i]);
            std::string call, a, b;
            words >> call >> a >> b;
            if (call == "rename" && fs::path(b).filename() == target) {
                renamed = i;
                from = fs::path(a).filename().string();
            }
        }
        ASSERT_LT(renamed, log.size()) << "no rename onto " << target << " seen";
        EXPECT_NE(from.find(".gorvpak-"), std::string::npos) << from;
        bool synced = false;
        for (std::size_t i = 0; i < renamed; ++i)
            synced = synced || (log[i].rfind("fsync ", 0) == 0 && fs::path(log[i].substr(6)).filename() == from);
        EXPECT_TRUE(synced) << "no fsync of " << from << " before its rename";
    }
}

// A new archive has the permissions of the file it replaces, or those of a
// new file under the umask; never those of the private file it was written
// in first.
TEST_F(Pack, NewArchiveHasTheModeOfTheOneItReplaces)
{
    if (e2e::windowsTarget())
        GTEST_SKIP() << "POSIX permission bits";
    write("a.pak", pakgen::build(sample()));
    unpack("a.pak", "d");
    write("new", "new bytes");
    // In octal, as people read modes.
    const auto modeOf = [this](const std::string& name) {
        struct stat st;
        std::ostringstream mode;
        mode << std::oct << (stat((dir / name).c_str(), &st) == 0 ? st.st_mode & 07777 : 0u);
        return mode.str();
    };
    struct Case {
        std::string command;  // run with umask 022
        std::string target;
        mode_t before;        // 0: there is no target before
        std::string after;
    };
    const std::vector<Case> cases = {
        {"GORVPAK replace a.pak one.TEXT new", "a.pak", 0640, "640"},
        {"GORVPAK replace a.pak one.TEXT new -o out.pak", "out.pak", 0, "644"},
        {"GORVPAK replace a.pak one.TEXT new -o out.pak", "out.pak", 0604, "604"},
        {"GORVPAK pack -q d -o out.pak", "out.pak", 0, "644"},
        {"GORVPAK pack -q d -o out.pak", "out.pak", 0640, "640"},
        {"umask 027 && GORVPAK pack -q d -o out.pak", "out.pak", 0, "640"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + (c.before ? " over an existing file" : ""));
        fs::remove(dir / "out.pak");
        if (c.before) {
            if (!exists(c.target))
                write(c.target, "an existing archive");
            ASSERT_EQ(chmod((dir / c.target).c_str(), c.before), 0);
        }
        EXPECT_EQ(shell("umask 022 && " + c.command + " 2>&1"), 0);
        EXPECT_EQ(modeOf(c.target), c.after);
    }
}

// A manifest may come from anyone: a path that leaves the directory is
// refused before any file is read, even where the file it names is there
// with the very size the entry expects.
TEST_F(Pack, ManifestPathsOutsideTheDirectoryAreRefused)
{
    write("a.pak", pakgen::build(sample()));
    write("secret.TEXT", "!#%&(");  // as long as entry 0
    std::vector<std::string> paths = {"../secret.TEXT", "sub/../../secret.TEXT", "./../secret.TEXT",
                                      "sub/../one.TEXT", "..", "sub/.."};
    if (!e2e::windowsTarget())
        paths.push_back((dir / "secret.TEXT").string());
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        unpack("a.pak", "d");
        fs::create_directories(dir / "d" / "sub");  // so that sub/.. leads somewhere
        std::string m = read("d/gorvpak.json");
        const std::string field = "\"path\":\"one.TEXT\"";
        const std::size_t at = m.find(field);
        ASSERT_NE(at, std::string::npos);
        m.replace(at, field.size(), "\"path\":\"" + path + "\"");
        write("d/gorvpak.json", m);
        fs::remove(dir / "out.pak");
        const Result r = run({"pack", "-q", "d", "-o", "out.pak"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, message("d", "entry 0 (" + path +
                                          "): the manifest's path is not a relative path below the directory"));
        EXPECT_FALSE(exists("out.pak"));
        EXPECT_EQ(leftovers(), noFiles);
    }
}

// A small file (read whole, perhaps ahead on another thread) that is cut
// or grown after pack planned it: refused, or packed whole as it now is;
// never a piece of it under status 0.
TEST_F(Pack, SmallFileChangedAfterItWasPlannedIsNotPackedCut)
{
    if (!shimUsable())
        GTEST_SKIP() << "the shim is loaded into a native Linux program only";
    write("a.pak", pakgen::build(sample()));
    for (const std::size_t size : {2u, 0u, 9u, 70000u}) {
        SCOPED_TRACE("one.TEXT made " + std::to_string(size) + " bytes long");
        unpack("a.pak", "d");
        fs::remove(dir / "out.pak");
        const Result r = runShimmed(dir, "GORVPAK_SHIM_RESIZE=one.TEXT:" + std::to_string(size),
                                    {"pack", "-q", "d", "-o", "out.pak"});
        ASSERT_FALSE(shimLog(dir).empty()) << "the shim was not loaded";
        ASSERT_EQ(shimLog(dir)[0], "resized one.TEXT");
        const std::string now = read("d/one.TEXT");
        ASSERT_EQ(now.size(), size);
        if (r.status == 0) {
            EXPECT_TRUE(run({"get", "out.pak", "one.TEXT"}).out == now);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, message("out.pak", hostPath("d", "one.TEXT") + ": changed while the archive was written"));
            EXPECT_FALSE(exists("out.pak"));
        }
        EXPECT_EQ(leftovers(), noFiles);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Nothing dropped in silence.

// A file put into the directory that the manifest does not list is not
// packed: pack says so on standard error, ten files at most by path, then
// how many more, and how to add one. The archive is as the manifest says,
// and the status 0. Links are neither followed nor reported.
TEST_F(Pack, FilesTheManifestDoesNotListAreTold)
{
    const std::string original = v1(plain());
    write("a.pak", original);
    const std::string hint = "gorvpak: to add a file: gorvpak add ARCHIVE FILE --tag TAG --id ID\n";
    struct Case {
        std::string what;
        std::vector<std::string> extra;  // files put into the directory
        std::string err;
    };
    // Each directory's names in byte order: new/f10 to new/f19 are shown;
    // new/f20, notes.txt and ships/extra.MESH are counted.
    std::string tenShown;
    std::vector<std::string> thirteen = {"notes.txt", "ships/extra.MESH"};
    for (int i = 0; i < 11; ++i) {
        thirteen.push_back("new/f" + std::to_string(10 + i));
        if (i < 10)
            tenShown += "gorvpak: " + hostPath("d", hostPath("new", "f" + std::to_string(10 + i))) +
                        ": not listed in gorvpak.json; not packed\n";
    }
    const std::vector<Case> cases = {
        {"none", {}, ""},
        {"one", {"notes.txt"},
         "gorvpak: " + hostPath("d", "notes.txt") + ": not listed in gorvpak.json; not packed\n" + hint},
        {"thirteen", thirteen,
         tenShown + "gorvpak: and 3 more files not listed\n" + hint},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unpack("a.pak", "d");
        for (const std::string& path : c.extra) {
            fs::create_directories((dir / "d" / path).parent_path());
            write("d/" + path, "not in the manifest");
        }
        if (!e2e::windowsTarget()) {
            fs::create_symlink("one.TEXT", dir / "d" / "link");
            fs::create_directory_symlink("ships", dir / "d" / "dirlink");
        }
        fs::remove(dir / "out.pak");
        const Result r = run({"pack", "d", "-o", "out.pak"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, text(c.err));
        EXPECT_TRUE(read("out.pak") == original);
    }
}

// The last progress line gives the totals, also when the entries written
// last are empty (no bytes to put, so no update of their own).
TEST_F(Pack, LastProgressLineGivesTheTotals)
{
    if (e2e::windowsTarget())
        GTEST_SKIP() << "a Windows console is not a POSIX terminal";
    if (std::system("command -v script > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "no script(1) to give the program a terminal";
    const Desc d{threeNames, {{"TEXT", 1, 0, 4}, {"MESH", 2, 4, 0}, {"DDS ", 3, 4, 0}}, letters.substr(0, 4)};
    write("a.pak", v1(d));
    unpack("a.pak", "d");
    const std::string cmd = "cd " + e2e::shellQuote(dir.string()) + " && script -qec " +
                            e2e::shellQuote(program() + " pack d -o out.pak") + " /dev/null > pty";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string progress = read("pty");
    ASSERT_GE(progress.size(), 3u);
    const std::size_t last = progress.rfind('\r', progress.size() - 3);
    ASSERT_NE(last, std::string::npos) << progress;
    EXPECT_EQ(progress.compare(last, 17, "\r3 of 3 entries, "), 0) << progress;
    EXPECT_EQ(progress.substr(progress.size() - 8), " MiB/s\r\n") << progress;
    EXPECT_TRUE(read("out.pak") == v1(d));
}

// "-o -" would write a file named "-": the commands that write an archive
// refuse it as a usage error and write nothing.
TEST_F(Pack, ArchiveToStandardOutputIsRefused)
{
    write("a.pak", v1(plain()));
    write("new", "new bytes");
    unpack("a.pak", "d");
    const std::vector<std::vector<std::string>> commands = {
        {"pack", "d", "-o", "-"},
        {"replace", "a.pak", "one.TEXT", "new", "-o", "-"},
        {"add", "a.pak", "new", "--tag", "TEXT", "--id", "9", "-o", "-"},
        {"rm", "a.pak", "one.TEXT", "--output", "-"},
    };
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args[0]);
        const Result r = run(args);
        EXPECT_EQ(r.status, 64);
        EXPECT_EQ(r.err, text("gorvpak: --output: an archive is not written to standard output; give a file with "
                              "-o FILE (see gorvpak " + args[0] + " --help)\n"));
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(exists("-"));
    }
    EXPECT_TRUE(read("a.pak") == v1(plain()));
}

// A manifest that cannot be written in full (a file size limit stands for
// a full disk) is reported, and the manifest of the unpack before stays as
// it was, not cut short; no new file is left behind.
TEST_F(Pack, ManifestThatCannotBeWrittenLeavesTheOldOne)
{
    if (e2e::windowsTarget())
        GTEST_SKIP() << "the file size limit is a limit of the POSIX process";
    // Small entries, and a manifest well past 100 blocks.
    pakgen::V1Archive a;
    for (std::uint32_t i = 0; i < 1500; ++i) {
        a.names.push_back({"DATA", i, "f" + std::to_string(i), {}});
        a.entries.push_back({0, "DATA", i, "entry " + std::to_string(i), {}, {}});
    }
    write("many.pak", pakgen::build(a));
    unpack("many.pak", "d");
    const std::string before = read("d/gorvpak.json");
    ASSERT_GT(before.size(), 102400u);
    const Result r = runLimited({"unpack", "-q", "many.pak", "-C", "d"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "gorvpak: " + hostPath("d", "gorvpak.json") + ": write failed: File too large\n");
    EXPECT_TRUE(read("d/gorvpak.json") == before);
    std::vector<std::string> left;
    for (const auto& item : fs::directory_iterator(dir / "d")) {
        const std::string name = item.path().filename().string();
        if (name[0] == '.')
            left.push_back(name);
    }
    EXPECT_EQ(left, noFiles);
}
