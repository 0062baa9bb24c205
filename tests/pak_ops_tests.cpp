// Tests of the library's operations that gorvpak's reading commands run
// (pak/ops): load says why an archive cannot be loaded; a selection tells
// which patterns and tags picked nothing, and a selector finds its entries
// by path, then name, then id form; unpack returns every entry that could
// not be written, hands each to the caller in table order before the
// progress that counts it (on one thread and on two), and says when a side
// file could not be written; diff tells each difference and each entry it
// cannot compare in the order of the lines, settles on the first difference
// when asked, and stops when its caller says so.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "PakWriter.h"
#include "pak/files/Output.h"
#include "pak/ops/Diff.h"
#include "pak/ops/Load.h"
#include "pak/ops/Select.h"
#include "pak/ops/Unpack.h"

namespace fs = std::filesystem;
using namespace gorv;

namespace {

class Ops : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() /
              (std::string("gorv_pak_ops_") + info->name() + "_" + std::to_string(std::random_device{}()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string write(const std::string& name, const std::string& bytes)
    {
        const std::string path = (dir / name).string();
        pakgen::writeFile(path, bytes);
        return path;
    }

    pak::LoadResult load(const std::string& path, pak::LoadedArchive& a, pak::Naming naming = pak::Naming::names)
    {
        return pak::load(path, naming, "shrunk\n", a);
    }

    fs::path dir;
};

// Three named entries in two directories and one without a name.
pakgen::V3Archive namedArchive()
{
    pakgen::V3Archive a;
    a.names = {{"a\\x", "TEXT", 1, 0}, {"a\\y", "TEXT", 2, 0}, {"b\\x", "SND ", 3, 0}};
    a.entries = {{0, "TEXT", 1, 0, 0, "one", {}, {}},
                 {0, "TEXT", 2, 0, 0, "two", {}, {}},
                 {0, "SND ", 3, 0, 0, "three", {}, {}},
                 {0, "TEXT", 4, 0, 0, "four", {}, {}}};
    return a;
}

TEST_F(Ops, LoadSaysWhyAnArchiveCannotBeLoaded)
{
    pakgen::V1Archive lying;
    lying.entries = {{0, "TEXT", 1, "one", {}, {}}};
    lying.entryCount = 1000;  // more records than the archive holds
    struct Case {
        const char* what;
        std::string path;
        pak::LoadStatus status;
    };
    const Case cases[] = {
        {"missing", (dir / "missing.pak").string(), pak::LoadStatus::cannotOpen},
        {"a directory", dir.string(), pak::LoadStatus::cannotOpen},
        {"no known layout", write("text.pak", "neither layout, only text"), pak::LoadStatus::unknownLayout},
        {"broken", write("lying.pak", pakgen::build(lying)), pak::LoadStatus::broken},
        {"sound", write("sound.pak", pakgen::build(namedArchive())), pak::LoadStatus::loaded},
    };
    for (const Case& c : cases) {
        pak::LoadedArchive a;
        const pak::LoadResult r = load(c.path, a);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.error.why.empty(),
                  c.status == pak::LoadStatus::loaded || c.status == pak::LoadStatus::unknownLayout)
            << c.what << ": " << r.error.reason();
        EXPECT_EQ(a.path, c.path) << c.what;
        if (c.status == pak::LoadStatus::cannotOpen) {
            EXPECT_EQ(r.error.where, pak::Error::Where::atPath) << c.what;
            EXPECT_EQ(r.error.path, c.path) << c.what;
        }
        if (c.status == pak::LoadStatus::broken) {
            EXPECT_EQ(r.error.where, pak::Error::Where::atOffset) << c.what;
            EXPECT_GT(r.error.offset, 0u) << c.what;
        }
        if (c.status == pak::LoadStatus::loaded) {
            // The padding of the tag "SND " is no part of the extension.
            ASSERT_EQ(a.paths.strings(), (std::vector<std::string>{"a/x.TEXT", "a/y.TEXT", "b/x.SND", "0_400.TEXT"}))
                << c.what;
            std::string name;
            ASSERT_TRUE(pak::nameBytes(a, a.nameOf[1], name));
            EXPECT_EQ(name, "a\\y");
            EXPECT_EQ(a.nameOf[3], pak::noName);
        }
    }
}

TEST_F(Ops, ASelectionTellsWhatPickedNothing)
{
    pak::LoadedArchive a;
    ASSERT_EQ(load(write("in.pak", pakgen::build(namedArchive())), a).status, pak::LoadStatus::loaded);
    struct Case {
        std::vector<std::string> patterns;
        std::vector<std::string> tags;
        std::vector<bool> picked;
        std::vector<std::size_t> unmatched;
        bool noTagMatch;
    };
    const Case cases[] = {
        {{}, {}, {true, true, true, true}, {}, false},
        {{"a/*"}, {}, {true, true, false, false}, {}, false},
        {{"zz*", "b/**", "nothing"}, {}, {false, false, true, false}, {0, 2}, false},
        {{}, {"TEXT"}, {true, true, false, true}, {}, false},
        {{}, {"NONE"}, {false, false, false, false}, {}, true},
        // A tag that leaves a pattern nothing: the pattern is named, not the tag.
        {{"b/*"}, {"TEXT"}, {false, false, false, false}, {0}, false},
    };
    for (const Case& c : cases) {
        const pak::Selection s = pak::selectEntries(a, c.patterns, c.tags);
        const std::string what = ::testing::PrintToString(c.patterns) + " " + ::testing::PrintToString(c.tags);
        EXPECT_EQ(s.picked, c.picked) << what;
        EXPECT_EQ(s.unmatched, c.unmatched) << what;
        EXPECT_EQ(s.noTagMatch, c.noTagMatch) << what;
    }
}

TEST_F(Ops, ASelectorFindsItsEntriesByPathThenNameThenIdForm)
{
    pakgen::V3Archive twice = namedArchive();
    // Two entries of one name: the name picks both; the second's path is its
    // id form (the first took the name's path), and as a path it is found
    // before entry 0, whose id form it is too.
    twice.entries.push_back({0, "TEXT", 1, 0, 0, "again", {}, {}});
    pak::LoadedArchive a;
    ASSERT_EQ(load(write("in.pak", pakgen::build(twice)), a).status, pak::LoadStatus::loaded);
    struct Case {
        std::string selector;
        std::vector<std::size_t> found;
    };
    const Case cases[] = {
        {"a/y.TEXT", {1}}, {"a\\x", {0, 4}}, {"0_200.TEXT", {1}}, {"0_100.TEXT", {4}}, {"a/y", {}}, {"", {}},
        // A padded tag's id form, with the padding typed or not; no other
        // padding or part of it will do.
        {"0_300.SND ", {2}}, {"0_300.SND", {2}}, {"0_300.SND  ", {}}, {"0_300.SN", {}}, {"0_300", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pak::entriesNamed(a, c.selector), c.found) << c.selector;
}

// What an unpack told its caller, in order: "started E B", "failed I",
// "progressed E B", "done".
struct Told {
    std::vector<std::string> events;
    std::vector<std::size_t> failed;

    pak::UnpackEvents events_()
    {
        pak::UnpackEvents e;
        e.started = [this](std::uint64_t n, std::uint64_t b) {
            events.push_back("started " + std::to_string(n) + " " + std::to_string(b));
        };
        e.progressed = [this](std::uint64_t n, std::uint64_t b) {
            events.push_back("progressed " + std::to_string(n) + " " + std::to_string(b));
        };
        e.entryFailed = [this](const pak::FileProblem& p) {
            events.push_back("failed " + std::to_string(p.entry));
            failed.push_back(p.entry);
        };
        e.entriesDone = [this] { events.push_back("done"); };
        return e;
    }
};

TEST_F(Ops, UnpackReturnsEveryFailureInTableOrderBeforeTheProgressThatCountsIt)
{
    // On one thread (few entries) and on two (from 256 on, runs of 32):
    // entry 10 runs past the end of the archive (its file is created but
    // cannot be filled), entry 12's file cannot be created (a directory
    // stands at its path), both in one run; entry 40 is not picked.
    for (const std::size_t count : {std::size_t(20), std::size_t(300)}) {
        pakgen::V3Archive in;
        for (std::size_t i = 0; i < count; ++i)
            in.entries.push_back({0, "DATA", static_cast<std::uint32_t>(i), 0, 0, std::string(1 + i % 7, 'x'), {}, {}});
        in.entries[10].length = 1u << 20;
        const std::string path = write("in" + std::to_string(count) + ".pak", pakgen::build(in));
        pak::LoadedArchive a;
        ASSERT_EQ(load(path, a).status, pak::LoadStatus::loaded);
        const fs::path out = dir / ("out" + std::to_string(count));
        fs::create_directories(out / std::string(a.paths[12]));
        std::vector<bool> picked(count, true);
        std::uint64_t bytes = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (count > 40 && i == 40)
                picked[i] = false;
            else
                bytes += a.entries()[i].length;
        }
        const std::size_t pickedCount = count > 40 ? count - 1 : count;

        Told told;
        const pak::UnpackResult r = pak::unpack(a, picked, out.string(), told.events_());
        const std::string what = std::to_string(count) + " entries";
        ASSERT_TRUE(r.directoryMade) << what << ": " << r.directoryProblem.reason();
        EXPECT_FALSE(r.sideFileFailed) << what << ": " << r.sideFile.problem.reason();
        EXPECT_EQ(told.failed, (std::vector<std::size_t>{10, 12})) << what;
        ASSERT_EQ(r.failed.size(), 2u) << what;
        EXPECT_EQ(r.failed[0].entry, 10u);
        EXPECT_EQ(r.failed[0].file, pak::hostPath(out.string(), a.paths[10]));
        EXPECT_EQ(r.failed[0].problem.what, "incomplete");
        EXPECT_NE(r.failed[0].problem.why.find("the archive ends inside the entry"), std::string::npos)
            << r.failed[0].problem.reason();
        EXPECT_EQ(r.failed[1].entry, 12u);
        for (std::size_t i = 0; i < count; ++i)
            EXPECT_EQ(r.written[i], picked[i] && i != 10 && i != 12) << what << ", entry " << i;
        EXPECT_TRUE(fs::is_regular_file(out / "gorvpak.json")) << what;
        if (count > 40) {
            EXPECT_FALSE(fs::exists(out / std::string(a.paths[40]))) << what;
        }

        // Started with the totals, each failure before the progress that
        // counts its entry, the last progress at the totals, then done.
        ASSERT_GE(told.events.size(), 4u) << what;
        EXPECT_EQ(told.events.front(), "started " + std::to_string(pickedCount) + " " + std::to_string(bytes));
        EXPECT_EQ(told.events.back(), "done") << what;
        EXPECT_EQ(told.events[told.events.size() - 2],
                  "progressed " + std::to_string(pickedCount) + " " + std::to_string(bytes))
            << what;
        std::uint64_t counted = 0;
        for (const std::string& e : told.events) {
            if (e.rfind("progressed ", 0) == 0)
                counted = std::stoull(e.substr(11));
            if (e.rfind("failed ", 0) == 0) {
                EXPECT_LE(counted, std::stoull(e.substr(7))) << what << ": " << e << " after " << counted;
            }
        }
    }
}

TEST_F(Ops, UnpackSaysWhichSideFileCouldNotBeWritten)
{
    pakgen::V3Archive in = namedArchive();
    in.entries[1].offset = 2;  // an entry over the header: the bytes between the tables and the data are a gap
    const std::string path = write("in.pak", pakgen::build(in));
    pak::LoadedArchive a;
    ASSERT_EQ(load(path, a).status, pak::LoadStatus::loaded);
    for (const char* blocked : {"gorvpak.gaps", "gorvpak.json"}) {
        const fs::path out = dir / (std::string("out_") + blocked);
        fs::create_directories(out / blocked / "x");
        const pak::UnpackResult r = pak::unpack(a, std::vector<bool>(4, true), out.string());
        ASSERT_TRUE(r.directoryMade);
        EXPECT_TRUE(r.failed.empty());
        EXPECT_TRUE(r.sideFileFailed) << blocked;
        EXPECT_EQ(r.sideFile.file, pak::hostPath(out.string(), blocked));
        EXPECT_FALSE(r.sideFile.problem.why.empty());
    }
    // Where the directory cannot be made, nothing is written.
    pakgen::writeFile((dir / "file").string(), "x");
    const pak::UnpackResult r = pak::unpack(a, std::vector<bool>(4, true), (dir / "file" / "sub").string());
    EXPECT_FALSE(r.directoryMade);
    EXPECT_FALSE(r.directoryProblem.why.empty());
    EXPECT_EQ(r.directory, (dir / "file" / "sub").string());
}

}  // namespace

namespace {

TEST_F(Ops, DiffTellsEachDifferenceAndTroubleInOrder)
{
    pakgen::V3Archive inA;
    inA.names = {{"a\\x", "TEXT", 1, 0}};
    inA.entries = {{0, "TEXT", 1, 0, 0, "one", {}, {}},
                   {0, "TEXT", 2, 0, 0, "two", {}, {}},
                   {0, "TEXT", 3, 0, 0, "x", {}, {}},
                   {0, "DATA", 9, 0, 0, "abc", {}, {}}};
    pakgen::V3Archive inB;
    inB.names = {{"a\\z", "TEXT", 1, 0}};
    inB.entries = {{0, "TEXT", 2, 0, 0, "TWO", {}, {}},
                   {0, "TEXT", 1, 0, 0, "one", {}, {}},
                   {0, "DATA", 9, 0, 0, "abc", {}, 1u << 20},  // past the end: cannot be compared
                   {0, "SND ", 4, 0, 0, "y", {}, {}}};
    pak::LoadedArchive a, b;
    ASSERT_EQ(load(write("a.pak", pakgen::build(inA)), a).status, pak::LoadStatus::loaded);
    ASSERT_EQ(load(write("b.pak", pakgen::build(inB)), b).status, pak::LoadStatus::loaded);

    struct Case {
        bool settleOnFirst;
        std::size_t stopAfter;  // differences told before the caller stops it
        std::vector<std::string> told;
        bool stopped;
        std::uint64_t differences;
    };
    const std::string n = std::to_string(pak::noEntry);
    const std::string past = "trouble 1 2 past " + std::to_string(b.entries()[2].position + 3);
    const Case cases[] = {
        {false, 99, {"name 0 1", "bytes 1 0", "onlyA 2 " + n, past, "onlyB " + n + " 3"}, false, 4},
        // Settled by the first difference: no more bytes or names compared,
        // and the checks without reading go on.
        {true, 99, {"name 0 1", "onlyA 2 " + n, past, "onlyB " + n + " 3"}, false, 3},
        {false, 1, {"name 0 1"}, true, 1},
    };
    const char* kinds[] = {"onlyA", "onlyB", "bytes", "name"};
    for (const Case& c : cases) {
        std::vector<std::string> told;
        pak::DiffEvents events;
        events.difference = [&](pak::DiffKind kind, std::size_t i, std::size_t j) {
            told.push_back(std::string(kinds[static_cast<int>(kind)]) + " " + std::to_string(i) + " " +
                           std::to_string(j));
            return told.size() < c.stopAfter;
        };
        events.trouble = [&](const pak::DiffTrouble& t) {
            told.push_back("trouble " + std::to_string(t.side) + " " + std::to_string(t.entry) +
                           (t.pastEnd ? " past " : " unreadable ") + std::to_string(t.at));
        };
        const pak::DiffCounts counts = pak::diffArchives(a, b, c.settleOnFirst, events);
        const std::string what = std::string(c.settleOnFirst ? "settled" : "all") + ", stop after " +
                                 std::to_string(c.stopAfter);
        EXPECT_EQ(told, c.told) << what;
        EXPECT_EQ(counts.stopped, c.stopped) << what;
        EXPECT_EQ(counts.differences(), c.differences) << what;
        EXPECT_EQ(counts.trouble, !c.stopped) << what;
    }
}

}  // namespace
