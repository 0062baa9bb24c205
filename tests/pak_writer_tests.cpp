// Tests of the archive library's writer and of where packing places new
// bytes (pak/format/Writer.h, pak/ops/Pack.h): the tables and data of a read archive
// written again give its bytes back, the runs no part covers and the
// entries that share bytes are found, a new length goes where the rules
// say or is refused past 32 bits or where its record would change another
// part, a new archive replaces its target only once it is complete and
// reads back as meant, and replace writes only over the archive it locked.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "PakWriter.h"
#include "pak/files/Copy.h"
#include "pak/files/Output.h"
#include "pak/ops/Pack.h"
#include "pak/ops/Replace.h"
#include "pak/files/PositionalFile.h"
#include "pak/format/Reader.h"
#include "pak/format/Coverage.h"
#include "pak/format/NewArchive.h"
#include "pak/format/Writer.h"

namespace fs = std::filesystem;
using namespace gorv;

namespace {

class Writer : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() /
              (std::string("gorv_pak_writer_") + info->name() + "_" + std::to_string(std::random_device{}()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    pak::Catalog catalogOf(const std::string& bytes)
    {
        const std::string path = (dir / "in.pak").string();
        pakgen::writeFile(path, bytes);
        pak::Catalog catalog;
        pak::Error error;
        EXPECT_TRUE(pak::readIndex(path, catalog, error)) << error.reason();
        return catalog;
    }

    // The records but the names.
    pak::Tables read(const std::string& bytes) { return std::move(catalogOf(bytes).tables); }

    // Everything in `dir` but `keep`.
    std::vector<std::string> othersIn(const std::string& keep)
    {
        std::vector<std::string> others;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename() != keep)
                others.push_back(e.path().filename().string());
        return others;
    }

    fs::path dir;
};

// Entry data and uncovered bytes taken from the archive's own bytes.
class FromBytes : public pak::EntryData {
public:
    explicit FromBytes(const std::string& bytes) : bytes_(bytes) {}
    void put(std::size_t, const pak::Entry& e, pak::Sink& sink) override
    {
        sink.put(e.position, bytes_.data() + e.position, e.length);
    }
    void gap(std::size_t, const pak::Extent& run, pak::Sink& sink) override
    {
        sink.put(run.offset, bytes_.data() + run.offset, static_cast<std::size_t>(run.size));
    }

private:
    const std::string& bytes_;
};

pakgen::V1Archive v1Sample()
{
    pakgen::V1Archive a;
    a.names = {{"TEXT", 0x1f, "readme", {}}, {"MESH", 7, "ships\\hull", {}}};
    a.entries = {{0, "TEXT", 0x1f, "hello", {}, {}}, {1, "MESH", 7, "mesh bytes", {}, {}}};
    return a;
}

pakgen::V3Archive v3Sample()
{
    pakgen::V3Archive a;
    a.names = {{"intro", "TEXT", 0xab, 5}, {"hud", "TXTR", 1, 2}};
    a.entries = {{0, "TEXT", 0xab, 5, 0xc0, "Hello, v3\n", {}, {}}, {1, "TXTR", 1, 2, 3, std::string(300, 'w'), {}, {}}};
    return a;
}

}  // namespace

TEST_F(Writer, ArchivesReadAreWrittenBackByteForByte)
{
    // Data after a gap, out of table order, shared by two entries, over a
    // table; version 3 with extra sections, declared sizes larger than its
    // tables, bytes at 8 and the bytes after each name's id2.
    pakgen::V1Archive scattered;
    scattered.names = v1Sample().names;
    scattered.entries = {{0, "TEXT", 0x1f, "", 5u, 0u},
                         {1, "MESH", 7, "", 10u, 0u},
                         {0, "WAVE", 9, "", 5u, 0u},   // over the header and the name count
                         {1, "MESH", 8, "", 10u, 0u}}; // entry 1's bytes
    const std::uint32_t end = static_cast<std::uint32_t>(pakgen::build(scattered).size());
    scattered.entries[0].offset = end + 50;
    scattered.entries[1].offset = end;
    scattered.entries[3].offset = end;
    std::string v1Bytes = pakgen::build(scattered) + "mesh bytes" + std::string(40, 'g') + "hello" + std::string(17, 'z');

    // Section 0 declares 30 bytes more than its names take.
    pakgen::V3Archive roomy = v3Sample();
    roomy.extraSections = {{"XTRA", 77}, {"MORE", 0}};
    std::string v3Bytes = pakgen::build(roomy);
    const std::uint32_t s0 = static_cast<std::uint32_t>(read(v3Bytes).sections[0].dataLength);
    v3Bytes.insert(128 + s0, std::string(30, 'p'));
    std::string declared;
    pakgen::putU32(declared, s0 + 30);
    v3Bytes.replace(72, 4, declared);
    for (std::size_t i = 8; i < 64; ++i)
        v3Bytes[i] = static_cast<char>(i);
    const std::uint64_t firstName = catalogOf(v3Bytes).names[0].nameOffset;
    v3Bytes[firstName + 5 + 1 + 10] = '\x12';  // the first name's two uninterpreted bytes
    v3Bytes[firstName + 5 + 1 + 11] = '\x34';

    for (const std::string& original : {v1Bytes, v3Bytes}) {
        const pak::Catalog catalog = catalogOf(original);
        const pak::Tables& index = catalog.tables;
        if (index.layout == pak::Layout::v3) {
            EXPECT_EQ(catalog.names[0].extra, 0x1234);
        }
        FromBytes data(original);
        std::string written;
        pak::StringSink sink(written);
        pak::writeArchive(catalog, pak::uncoveredRuns(index), data, sink);
        EXPECT_EQ(written, original);

        // Laid out anew by the layout's rules, the tables read back as the
        // same records.
        pak::Catalog placedCatalog = catalogOf(original);
        pak::Tables& placed = placedCatalog.tables;
        pak::placeTables(placedCatalog, true);
        std::uint64_t at = placed.layout == pak::Layout::v3 ? placed.dataStart : placed.entriesEnd;
        for (pak::Entry& e : placed.entries) {
            e.position = at;
            at += e.length;
        }
        placed.fileSize = at;
        ASSERT_NO_THROW(pak::storeOffsets(placed));
        const std::vector<std::string> zeros(placed.entries.size());
        pak::StringData none(zeros);
        pak::StringSink again(written);
        pak::writeArchive(placedCatalog, {}, none, again);
        const pak::Catalog reread = catalogOf(written);
        const std::optional<pak::Error> problem = pak::readBackProblem(placedCatalog, reread);
        EXPECT_FALSE(problem) << problem->reason();
        EXPECT_EQ(reread.names.size(), catalog.names.size());
    }
}

// The map of `index` from `from` on, a run a word: "e1:4-10" (entry 1),
// "gap:4-10", "x2:2-5" (two parts); positions counted from `from`.
std::string mapFrom(const pak::Tables& index, std::uint64_t from)
{
    std::string out;
    for (const pak::MapRun& r : pak::archiveMap(index)) {
        if (r.begin < from)
            continue;
        out += out.empty() ? "" : " ";
        out += r.part == pak::MapPart::entry     ? "e" + std::to_string(r.entry)
               : r.part == pak::MapPart::gap     ? std::string("gap")
               : r.part == pak::MapPart::overlap ? "x" + std::to_string(r.parts)
                                                 : std::string("table");
        out += ":" + std::to_string(r.begin - from) + "-" + std::to_string(r.end - from);
    }
    return out;
}

// What every map is: runs from 0 to the end of the file, one after the
// other, never two of one part side by side; its gaps are uncoveredRuns and
// the entries it shows in an overlap are those sharedEntries marks.
void expectMapAgrees(const pak::Tables& index)
{
    const std::vector<pak::MapRun> map = pak::archiveMap(index);
    std::uint64_t at = 0;
    std::vector<pak::Extent> gaps;
    std::vector<bool> overlapped(index.entries.size(), false);
    for (std::size_t k = 0; k < map.size(); ++k) {
        const pak::MapRun& r = map[k];
        EXPECT_EQ(r.begin, at);
        EXPECT_LT(r.begin, r.end);
        const bool likeTheOneBefore =
            k > 0 && map[k - 1].part == r.part && map[k - 1].entry == r.entry && map[k - 1].parts == r.parts;
        EXPECT_FALSE(likeTheOneBefore) << k;
        at = r.end;
        if (r.part == pak::MapPart::gap)
            gaps.push_back({r.begin, r.end - r.begin});
        if (r.part != pak::MapPart::overlap)
            continue;
        for (std::size_t i = 0; i < index.entries.size(); ++i) {
            const pak::Entry& e = index.entries[i];
            if (e.length != 0 && e.position < r.end && e.position + e.length > r.begin)
                overlapped[i] = true;
        }
    }
    EXPECT_EQ(at, index.fileSize);
    const std::vector<pak::Extent> uncovered = pak::uncoveredRuns(index);
    ASSERT_EQ(gaps.size(), uncovered.size());
    for (std::size_t k = 0; k < gaps.size(); ++k) {
        EXPECT_EQ(gaps[k].offset, uncovered[k].offset);
        EXPECT_EQ(gaps[k].size, uncovered[k].size);
    }
    EXPECT_EQ(overlapped, pak::sharedEntries(index));
}

TEST_F(Writer, UncoveredRunsSharedEntriesAndTheMap)
{
    // Version 1 with two names' worth of tables: header 0..8, names from 8,
    // entries after them; the data of each case placed by hand.
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> data;  // offset (from the end of the tables), length
        std::uint32_t tail;                                         // bytes after the last entry
        std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps;  // from the end of the tables
        std::vector<bool> shared;
        std::string map;  // from the end of the tables (mapFrom)
    };
    const std::vector<Case> cases = {
        {"back to back", {{0, 4}, {4, 6}}, 0, {}, {false, false}, "e0:0-4 e1:4-10"},
        {"a gap and a tail", {{0, 4}, {10, 6}}, 3, {{4, 6}, {16, 3}}, {false, false},
         "e0:0-4 gap:4-10 e1:10-16 gap:16-19"},
        {"the same bytes", {{0, 4}, {0, 4}}, 0, {}, {true, true}, "x2:0-4"},
        {"one inside another, one apart", {{0, 10}, {2, 3}, {10, 2}}, 0, {}, {true, true, false},
         "e0:0-2 x2:2-5 e0:5-10 e2:10-12"},
        {"overlap through a long one", {{0, 20}, {2, 2}, {15, 10}}, 0, {}, {true, true, true},
         "e0:0-2 x2:2-4 e0:4-15 x2:15-20 e2:20-25"},
        {"empty entries share nothing", {{0, 4}, {2, 0}, {4, 0}}, 0, {}, {false, false, false}, "e0:0-4"},
        {"past the end, cut there", {{0, 4}, {2, 9}}, 0, {}, {true, true}, "e0:0-2 x2:2-4 e1:4-6"},
    };
    for (const Case& k : cases) {
        pakgen::V1Archive a;
        for (std::size_t i = 0; i < k.data.size(); ++i)
            a.entries.push_back({0, "DATA", static_cast<std::uint32_t>(i), "", {}, {}});
        const std::uint32_t tables = static_cast<std::uint32_t>(pakgen::build(a).size());
        std::uint32_t end = tables;
        for (std::size_t i = 0; i < k.data.size(); ++i) {
            a.entries[i].offset = tables + k.data[i].first;
            a.entries[i].length = k.data[i].second;
            end = std::max(end, tables + k.data[i].first + k.data[i].second);
        }
        std::string bytes = pakgen::build(a);
        bytes.resize(k.what == std::string("past the end, cut there") ? tables + 6 : end + k.tail, 'x');
        const pak::Tables index = read(bytes);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps;
        for (const pak::Extent& g : pak::uncoveredRuns(index))
            gaps.push_back({g.offset - tables, g.size});
        EXPECT_EQ(gaps, k.gaps) << k.what;
        EXPECT_EQ(pak::sharedEntries(index), k.shared) << k.what;
        EXPECT_EQ(mapFrom(index, tables), k.map) << k.what;
        EXPECT_EQ(mapFrom(index, 0).rfind("table:0-", 0), 0u) << k.what;
        expectMapAgrees(index);
    }

    // Data over the header or a table is shared with it.
    pakgen::V1Archive over = v1Sample();
    over.entries[1].offset = 4;
    over.entries[1].length = 8;
    const pak::Tables index = read(pakgen::build(over));
    EXPECT_EQ(pak::sharedEntries(index), (std::vector<bool>{false, true}));
    EXPECT_EQ(mapFrom(index, 0).substr(0, 18), "table:0-4 x2:4-12 ");
    expectMapAgrees(index);
}

TEST_F(Writer, NewLengthsArePlacedByTheRulesOrRefusedPast32Bits)
{
    struct Case {
        const char* what;
        bool shareWithNext;
        std::uint64_t length;  // entry 0's new length (old: 5)
        pak::Placement placement;
    };
    const std::vector<Case> cases = {
        {"same length", false, 5, pak::Placement::kept},
        {"shorter", false, 2, pak::Placement::inPlace},
        {"empty", false, 0, pak::Placement::inPlace},
        {"longer", false, 6, pak::Placement::moved},
        {"same length, shared", true, 5, pak::Placement::moved},
        {"shorter, shared", true, 1, pak::Placement::moved},
    };
    for (const Case& k : cases) {
        pakgen::V1Archive a = v1Sample();
        if (k.shareWithNext)
            a.entries[1] = {0, "MESH", 7, "hello", {}, {}};
        const std::string bytes = pakgen::build(a);
        pak::Tables index = read(bytes);
        if (k.shareWithNext) {
            index.entries[1].position = index.entries[0].position;
            index.entries[1].offset = index.entries[0].offset;
        }
        const pak::Tables old = index;
        EXPECT_EQ(pak::placeReplacement(index, 0, k.length), k.placement) << k.what;
        const pak::Entry& e = index.entries[0];
        EXPECT_EQ(e.length, k.length) << k.what;
        if (k.placement == pak::Placement::moved) {
            EXPECT_EQ(e.position, old.fileSize) << k.what;
            EXPECT_EQ(index.fileSize, old.fileSize + k.length) << k.what;
        } else {
            EXPECT_EQ(e.position, old.entries[0].position) << k.what;
            EXPECT_EQ(index.fileSize, old.fileSize) << k.what;
        }
        EXPECT_EQ(e.offset, e.position) << k.what;
        EXPECT_EQ(index.entries[1].position, old.entries[1].position) << k.what;
    }

    // Data that would start at 4 GiB: version 1 counts from the start of the
    // archive, version 3 from the start of its data area.
    pak::Tables v1 = read(pakgen::build(v1Sample()));
    v1.fileSize = (std::uint64_t(1) << 32) - 3;
    EXPECT_EQ(pak::placeReplacement(v1, 0, 2), pak::Placement::inPlace);
    EXPECT_EQ(pak::placeReplacement(v1, 0, 100), pak::Placement::moved);  // starts at 4 GiB - 3
    try {
        pak::placeReplacement(v1, 1, 100);  // would start at 4 GiB + 97
        ADD_FAILURE() << "data past 4 GiB was placed";
    } catch (const pak::Error& e) {
        EXPECT_NE(e.reason().find("past the 4 GiB that version-1 offsets reach"), std::string::npos) << e.reason();
    }
    pak::Tables v3 = read(pakgen::build(v3Sample()));
    v3.fileSize = v3.dataStart + (std::uint64_t(1) << 32) - 1;
    EXPECT_EQ(pak::placeReplacement(v3, 0, 50), pak::Placement::moved);
    EXPECT_THROW(pak::placeReplacement(v3, 1, 400), pak::Error);
}

// Parts are painted by position: an entry record whose new bytes lie in
// another entry's data would change that data (or be painted over by it),
// so such a change is refused; a record that only shares bytes which stay
// as they are is not.
TEST_F(Writer, ARecordChangeWhereAnotherEntrysDataLiesIsRefused)
{
    // No names: the entry table at 12, entry 1's record at 36, its length
    // at 48 and its offset at 52; the data from 56.
    struct Case {
        const char* what;
        std::uint32_t overLength, overOffset;  // entry 0's data: from, to
        std::uint64_t length;                  // entry 1's new length (old: 5)
        bool refused;
    };
    const std::vector<Case> cases = {
        {"over the length, shorter", 48, 56, 3, true},
        {"over the length, longer", 48, 56, 9, true},
        {"over the length, same length", 48, 56, 5, false},
        {"over the offset only, shorter", 52, 56, 3, false},
        {"over the offset only, longer (it ends the data and stays)", 52, 56, 9, false},
    };
    for (const Case& k : cases) {
        pakgen::V1Archive a;
        a.entries = {{0, "OVER", 1, "", k.overOffset - k.overLength, k.overLength}, {0, "DATA", 2, "hello", {}, {}}};
        pak::Tables index = read(pakgen::build(a));
        try {
            pak::placeReplacement(index, 1, k.length);
            EXPECT_FALSE(k.refused) << k.what;
        } catch (const pak::Error& e) {
            EXPECT_TRUE(k.refused) << k.what << ": " << e.reason();
            EXPECT_NE(e.reason().find("entry 1's record lies in bytes that entry 0's data holds too"), std::string::npos)
                << e.reason();
        }
    }
}

// Offsets of version 3 count from the data area: in an archive that ends
// before it (its entries all empty), data that moves goes there.
TEST_F(Writer, MovedDataOfAnArchiveEndingBeforeItsDataAreaGoesThere)
{
    pakgen::V3Archive a;
    a.entries = {{0, "TEXT", 1, 2, 3, "", {}, {}}};
    a.entryTableSize = 28 + 100;  // declares 100 bytes more than the file holds
    pak::Tables index = read(pakgen::build(a));
    ASSERT_LT(index.fileSize, index.dataStart);
    EXPECT_EQ(pak::placeReplacement(index, 0, 4), pak::Placement::moved);
    EXPECT_EQ(index.entries[0].position, index.dataStart);
    EXPECT_EQ(index.entries[0].offset, 0u);
    EXPECT_EQ(index.fileSize, index.dataStart + 4);
}

// The entry whose data ends the archive's data takes any new length where
// it stands: the archive ends where the new bytes end, or keeps a tail of
// bytes nobody covers that the new bytes do not reach.
TEST_F(Writer, TheEntryThatEndsTheDataStaysWhereItStands)
{
    struct Case {
        const char* what;
        std::uint64_t tail;    // bytes nobody covers after entry 1's data (10 bytes)
        std::uint64_t length;  // entry 1's new length
        std::int64_t grows;    // how much longer the archive gets
    };
    const std::vector<Case> cases = {
        {"longer", 0, 25, 15},
        {"shorter", 0, 4, -6},
        {"longer, into the tail", 8, 14, 0},
        {"longer, past the tail", 8, 25, 7},
        {"shorter, the tail kept", 8, 4, 0},
    };
    for (const Case& k : cases) {
        pak::Tables index = read(pakgen::build(v1Sample()));
        index.fileSize += k.tail;
        const pak::Tables old = index;
        EXPECT_EQ(pak::placeReplacement(index, 1, k.length), pak::Placement::inPlace) << k.what;
        EXPECT_EQ(index.entries[1].position, old.entries[1].position) << k.what;
        EXPECT_EQ(static_cast<std::int64_t>(index.fileSize - old.fileSize), k.grows) << k.what;
    }
    // Shared with another entry, it moves all the same.
    pak::Tables index = read(pakgen::build(v1Sample()));
    index.entries[0].position = index.entries[1].position;
    index.entries[0].length = index.entries[1].length;
    const std::uint64_t size = index.fileSize;
    EXPECT_EQ(pak::placeReplacement(index, 1, 25), pak::Placement::moved);
    EXPECT_EQ(index.entries[1].position, size);
    // Starting past the end of the archive (a broken offset), it is not
    // taken to end the data: kept there, it is refused as before.
    index = read(pakgen::build(v1Sample()));
    index.entries[1].position = index.fileSize + 1000;
    EXPECT_THROW(pak::placeReplacement(index, 1, 4), pak::Error);
}

TEST_F(Writer, NewArchiveReplacesItsTargetOnlyWhenCompleteAndReadBack)
{
    const std::string target = (dir / "level.pak").string();
    const std::string old = "the archive that was there";
    const std::string bytes = pakgen::build(v1Sample());
    const pak::Catalog catalog = catalogOf(bytes);
    const pak::Tables& index = catalog.tables;
    pak::Catalog other = catalogOf(bytes);
    fs::remove(dir / "in.pak");

    auto write = [&](const pak::Catalog& expected, bool commit) {
        pakgen::writeFile(target, old);
        pak::NewArchive archive(target);
        EXPECT_EQ(fs::path(archive.path()).parent_path(), dir);
        pak::FileSink sink(archive.fd());
        FromBytes data(bytes);
        pak::writeArchive(catalog, pak::uncoveredRuns(index), data, sink);
        if (commit)
            archive.commit(expected);
    };

    // Abandoned: the new file goes, the target stays.
    write(catalog, false);
    EXPECT_EQ(pakgen::readFile(target), old);
    EXPECT_TRUE(othersIn("level.pak").empty());

    // Not as meant: a fault of the writer, the target untouched.
    other.tables.entries[1].length += 1;
    try {
        write(other, true);
        ADD_FAILURE() << "a wrong archive was committed";
    } catch (const pak::Error& e) {
        EXPECT_TRUE(e.fault);
        EXPECT_NE(e.reason().find("entry record 1"), std::string::npos) << e.reason();
    }
    EXPECT_EQ(pakgen::readFile(target), old);
    EXPECT_TRUE(othersIn("level.pak").empty());

    // Complete and as meant: renamed over the target.
    write(catalog, true);
    EXPECT_EQ(pakgen::readFile(target), bytes);
    EXPECT_TRUE(othersIn("level.pak").empty());

    // Never over something that is not a regular file.
    fs::create_directories(dir / "adir");
    EXPECT_THROW(pak::NewArchive((dir / "adir").string()), pak::Error);
    EXPECT_THROW(pak::NewArchive((dir / "missing" / "x.pak").string()), pak::Error);
}

// replaceEntry writes over the archive it read only when that is the file
// whose lock it holds: one that another program put at the path after the
// lock was taken is left as it is (and a replace waiting on the lock in
// the meantime would have lost this one's change); the archive it locked,
// read, gets the new bytes. Windows locks no archive that replace reads.
#ifndef _WIN32
TEST_F(Writer, ReplaceEntryWritesOnlyOverTheArchiveItLocked)
{
    const std::string target = (dir / "level.pak").string();
    const std::string newBytes = (dir / "new.bin").string();
    const std::string bytes = pakgen::build(v1Sample());
    pakgen::writeFile(newBytes, "NEW");
    const pak::ReplaceRequest request{target, "", newBytes};
    const auto replace = [&](pak::NewArchive& out) {
        pak::Catalog catalog;
        pak::Error error;
        EXPECT_TRUE(pak::readIndex(target, catalog, error)) << error.reason();
        FilePtr archive(std::fopen(target.c_str(), "rb"));
        EXPECT_TRUE(archive);
        return pak::replaceEntry(request, out, catalog, std::move(archive), 1);
    };

    pakgen::writeFile(target, bytes);
    {
        pak::NewArchive out(target);
        const std::string other = bytes + "another program's";
        pakgen::writeFile((dir / "other.pak").string(), other);
        fs::rename(dir / "other.pak", target);
        const pak::WriteResult result = replace(out);
        EXPECT_FALSE(result.written);
        EXPECT_EQ(result.subject, target);
        EXPECT_EQ(result.problem.reason(), "replaced by another program while being read; nothing was replaced");
        EXPECT_FALSE(result.problem.fault);
        EXPECT_EQ(pakgen::readFile(target), other);
    }
    EXPECT_EQ(othersIn("level.pak"), std::vector<std::string>{"new.bin"});

    pakgen::writeFile(target, bytes);
    {
        pak::NewArchive out(target);
        const pak::WriteResult result = replace(out);
        EXPECT_TRUE(result.written) << result.subject << ": " << result.problem.reason();
    }
    const pak::Catalog replaced = catalogOf(pakgen::readFile(target));
    const pak::Entry& e = replaced.tables.entries[1];
    ASSERT_EQ(e.length, 3u);
    EXPECT_EQ(pakgen::readFile(target).substr(static_cast<std::size_t>(e.position), 3), "NEW");
}
#endif

// A file sink gathers small puts, writes large ones in pieces and copies
// from other files, by the kernel or through a buffer: whatever the mix and
// the way of copying, the file must hold what a string sink holds after the
// same calls.
TEST_F(Writer, FileSinkWritesWhatItIsGiven)
{
    std::mt19937 random(7);
    const auto bytesOf = [&random](std::size_t n) {
        std::string s(n, '\0');
        for (char& c : s)
            c = static_cast<char>(random());
        return s;
    };
    const std::size_t manyWindows = 3 * pak::Copier::windowSize;
    const std::string source = bytesOf(manyWindows + (1u << 20));
    const std::string sourcePath = (dir / "source").string();
    pakgen::writeFile(sourcePath, source);
    const std::string small = bytesOf(5000);
    const std::string large = bytesOf((1u << 20) + 5);

    const auto fill = [&](pak::Sink& sink, int sourceFd) {
        sink.put(0, small.data(), small.size());
        sink.put(small.size(), small.data(), 100);   // continues the buffer
        sink.put(9000, large.data(), large.size());  // larger than any buffer
        sink.copyFrom(sourceFd, 12345, 700000, 2000000, "source");          // not page for page
        sink.copyFrom(sourceFd, 4096, (1u << 20) + 4096, 3u << 20, "source");  // page for page
        sink.copyFrom(sourceFd, 77, 300, 5000000, "source");                 // small, buffered
        sink.put(5000300, small.data(), 10);
        sink.copyFrom(sourceFd, 1000, manyWindows + 5000, 6000000, "source");  // many windows
        sink.finish(16000000);
    };
    std::string expected;
    pak::PositionalFile in(sourcePath);
    ASSERT_GE(in.fd(), 0);
    {
        pak::StringSink sink(expected);
        fill(sink, in.fd());
    }
    EXPECT_EQ(expected.substr(2000000, 700000), source.substr(12345, 700000));
    for (const pak::CopyWay way : {pak::CopyWay::bestFitting, pak::CopyWay::buffered}) {
        const std::string outPath = (dir / "out").string();
        const int out = pak::createOutputDescriptor(outPath);
        ASSERT_GE(out, 0);
        {
            pak::FileSink sink(out, way);
            fill(sink, in.fd());
        }
        ASSERT_EQ(pak::closeOutputDescriptor(out), 0);
        const std::string written = pakgen::readFile(outPath);
        ASSERT_EQ(written.size(), expected.size());
        EXPECT_TRUE(written == expected) << static_cast<int>(way);

        // A file shorter than the copy asks for, at another place within a
        // page and at the same place.
        const std::uint64_t from = source.size() - 100000;
        const int shortOut = pak::createOutputDescriptor((dir / "short").string());
        ASSERT_GE(shortOut, 0);
        for (const std::uint64_t at : {std::uint64_t(3), from % 4096}) {
            pak::FileSink sink(shortOut, way);
            try {
                sink.copyFrom(in.fd(), from, 100001, at, "source");
                ADD_FAILURE() << "no error at " << at;
            } catch (const pak::Error& e) {
                EXPECT_EQ(e.reason(), "source: the file ended early (changed while being read?)") << at;
            }
        }
        EXPECT_EQ(pak::closeOutputDescriptor(shortOut), 0);
    }
}
