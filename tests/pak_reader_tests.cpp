// Tests of the archive library's reader (pak/format/Reader.h) on archives written by
// PakWriter: every field of both layouts lands in the Tables, names too long
// to keep are stepped over, and a broken or cut archive stops with the
// offset of the record that broke, at once and without large allocations.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "AllocationWatch.h"
#include "Host.h"
#include "PakWriter.h"
#include "pak/format/Catalog.h"
#include "pak/format/Reader.h"

namespace fs = std::filesystem;
using namespace gorv;

namespace {

// Gives a test its own directory and the two ways the tests here look at a result: read() for what
// an archive that reads well hands out, brokenBy() for the Error of one that does not. Both go
// through write(), so they share one file in that directory.
class Reader : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The name of the running test goes into the directory name, so a directory left behind
        // can be traced to its test.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // A random part keeps apart the runs of several builds on one machine.
        dir = fs::temp_directory_path() /
              (std::string("gorv_pak_reader_") + info->name() + "_" + std::to_string(std::random_device{}()));
        // Starts from an empty directory even if the path already exists.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    // gtest calls this after the test body has returned, also when an ASSERT ended it early, so
    // the body's local variables are gone before the directory is removed.
    void TearDown() override { fs::remove_all(dir); }

    std::string write(const std::string& bytes)
    {
        // The path is the same on each call, so an archive stays on disk only until the next
        // write. The cut test relies on that replacement, and the long-name test reopens the file
        // under this name after read() has written it.
        const std::string path = (dir / "a.pak").string();
        pakgen::writeFile(path, bytes);
        return path;
    }

    // What the reader fills and hands out for `bytes`.
    pakgen::HandedOut read(const std::string& bytes)
    {
        FilePtr f(std::fopen(write(bytes).c_str(), "rb"));
        // EXPECT and not ASSERT: the ASSERT macros leave by a return without a value, which does
        // not compile in a function that returns one.
        EXPECT_TRUE(f);
        return pakgen::handedOut(f.get());
    }

    // The Error that reading `bytes` throws; a reason of "" if none.
    pak::Error brokenBy(const std::string& bytes, const pak::Handler& handler = pak::Handler())
    {
        FilePtr f(std::fopen(write(bytes).c_str(), "rb"));
        EXPECT_TRUE(f);
        // Lives for this call only. A test that wants to know how far reading came before the
        // break has to learn it from the handler.
        pak::Tables index;
        try {
            pak::readTables(f.get(), index, handler);
        } catch (const pak::Error& b) {
            // Returned as a copy, so the caller can check reason, plain reason and offset after
            // the file and the index are gone.
            return b;
        }
        return pak::Error();
    }

    fs::path dir;
};

// The length is given because four tag bytes carry no closing zero; building the string from the
// pointer alone would read on past them.
std::string tagText(const char tag[4])
{
    return std::string(tag, 4);
}

// The describe() overloads turn a record into one line of text, so a test can compare a whole
// table at once and a failure shows the field that differs.
std::string describe(const pak::Section& s)
{
    std::ostringstream out;
    out << "at " << s.recordOffset << ": " << tagText(s.tag) << " " << s.dataLength;
    return out.str();
}

// Ids and extra print in hex, offsets and lengths in decimal, so std::dec must come before the
// name's offset: id 0x1f shows as "1f" and length 16 as "16". A name marked as not kept that still
// has text gets "but holds bytes", which makes a comparison with the expected line fail.
std::string describe(const pak::Name& n)
{
    std::ostringstream out;
    out << "at " << n.recordOffset << ": " << tagText(n.tag) << std::hex << " id " << n.id1 << "." << n.id2
        << " extra " << n.extra << std::dec << ", name at " << n.nameOffset << " length " << n.nameLength
        << (n.kept ? " kept '" + n.name + "'" : " not kept") << (n.kept || n.name.empty() ? "" : " but holds bytes");
    return out.str();
}

// Shows both the offset as stored in the record and the position worked out from it. They agree in
// a version-1 archive; in version 3 the position is the offset plus the start of the data.
std::string describe(const pak::Entry& e)
{
    std::ostringstream out;
    out << "at " << e.recordOffset << ": comp " << e.comp << " " << tagText(e.tag) << std::hex << " id " << e.id1
        << "." << e.id2 << "." << e.id3 << std::dec << " length " << e.length << " offset " << e.offset
        << " position " << e.position;
    return out.str();
}

// The describe() overloads have to stand above this template. They are in the unnamed namespace,
// where argument-dependent lookup for a pak type does not search, so one declared further down
// would not be found.
template <typename Record>
std::vector<std::string> described(const std::vector<Record>& records)
{
    std::vector<std::string> out;
    for (const Record& r : records)
        out.push_back(describe(r));
    return out;
}

// Start and size joined by a plus: a table at 8 that takes 34 bytes reads "8+34".
std::string extentText(const pak::Extent& e)
{
    return std::to_string(e.offset) + "+" + std::to_string(e.size);
}

// A handler that writes down each call, with the counts the index holds then.
pak::Handler loggingTo(std::vector<std::string>& log)
{
    // The lambdas hold a reference to the caller's vector, so the log must outlive the handler.
    // Each record is logged as its index over the count in the Tables, as in "name 0/2", which
    // also shows that the count was set before the first record was handed over.
    pak::Handler h;
    h.sectionCount = [&log](const pak::Tables& x) { log.push_back("sections " + std::to_string(x.sectionCount)); };
    h.section = [&log](const pak::Tables& x, u32 i, const pak::Section&) {
        log.push_back("section " + std::to_string(i) + "/" + std::to_string(x.sectionCount));
    };
    h.nameCount = [&log](const pak::Tables& x) { log.push_back("names " + std::to_string(x.nameCount)); };
    h.name = [&log](const pak::Tables& x, u32 i, const pak::Name&) {
        log.push_back("name " + std::to_string(i) + "/" + std::to_string(x.nameCount));
    };
    h.entryCount = [&log](const pak::Tables& x) { log.push_back("entries " + std::to_string(x.entryCount)); };
    h.entry = [&log](const pak::Tables& x, u32 i, const pak::Entry&) {
        log.push_back("entry " + std::to_string(i) + "/" + std::to_string(x.entryCount));
    };
    return h;
}

// Puts " | " between the parts. An empty log gives "", which is what the cases expect that break
// before the first call.
std::string joined(const std::vector<std::string>& parts)
{
    std::string out;
    for (const std::string& p : parts)
        out += (out.empty() ? "" : " | ") + p;
    return out;
}

// Two names, one of them empty, and two entries. Where an optional field is left as {}, the writer
// works the value out, such as length 6 for "readme". The second entry's offset is set by hand to
// 0xfffffff0, far past the end of the file, and still has to be read, since the reader takes in
// the tables and not the data.
pakgen::V1Archive smallV1()
{
    pakgen::V1Archive a;
    a.names = {{"TEXT", 0x1f, "readme", {}}, {"EMPT", 0xfffffffeu, "", {}}};
    a.entries = {{0, "TEXT", 0x1f, "Hello", {}, {}}, {1, "MESH", 0xa1b2c3d4u, "xyz", {}, 0xfffffff0u}};
    return a;
}

// The version-3 counterpart, with an empty name as well. The extra section makes three, one more
// than the name and entry tables need, so that sections beyond the first two are covered.
pakgen::V3Archive smallV3()
{
    pakgen::V3Archive a;
    a.names = {{"intro", "TEXT", 0xab, 0x5}, {"", "NONE", 0, 0}};
    a.entries = {{0, "TEXT", 0xab, 0x5, 0xc0, "Hello", {}, {}}, {1, "TXTR", 0x1, 0x2, 0x3, "wave", {}, {}}};
    a.extraSections = {{"MISC", 0x1234}};
    return a;
}

// One record of an archive: where it lies, and what a cut inside it is
// reported as.
struct Record {
    std::uint64_t start, end;
    const char* what;
};

}  // namespace

TEST_F(Reader, Version1FieldsLandInTheIndex)
{
    // Header 8, name count at 8, names at 12 (12 + 6) and 30 (12 + 0), entry
    // count at 42, entries at 46 and 66, data from 86.
    const std::string bytes = pakgen::build(smallV1());
    const pakgen::HandedOut x = read(bytes);
    EXPECT_EQ(x.layout, pak::Layout::v1);
    EXPECT_EQ(x.header.version1, 3u);
    EXPECT_EQ(x.header.version2, 5u);
    EXPECT_EQ(x.header.size, 0u);
    EXPECT_EQ(x.fileSize, bytes.size());
    EXPECT_EQ(x.nameCount, 2u);
    EXPECT_EQ(x.entryCount, 2u);
    // A table's extent includes its count: 4 + 18 + 12 = 34 bytes for the names and 4 + 2 * 20 =
    // 44 for the entries.
    EXPECT_EQ(extentText(x.nameTable), "8+34");
    EXPECT_EQ(extentText(x.entryTable), "42+44");
    EXPECT_EQ(x.namesEnd, 42u);
    EXPECT_EQ(x.entriesEnd, 86u);
    EXPECT_EQ(x.sectionCount, 0u);
    EXPECT_TRUE(x.sections.empty());
    // Version 1 has no sections, and its offsets count from the start of the file, so the data
    // start stays 0 and each position below equals its offset.
    EXPECT_EQ(x.dataStart, 0u);
    EXPECT_EQ(described(x.names), (std::vector<std::string>{
                                      "at 12: TEXT id 1f.0 extra 0, name at 24 length 6 kept 'readme'",
                                      "at 30: EMPT id fffffffe.0 extra 0, name at 42 length 0 kept ''",
                                  }));
    EXPECT_EQ(described(x.entries), (std::vector<std::string>{
                                        "at 46: comp 0 TEXT id 1f.0.0 length 5 offset 86 position 86",
                                        "at 66: comp 1 MESH id a1b2c3d4.0.0 length 3 offset 4294967280 "
                                        "position 4294967280",
                                    }));
}

TEST_F(Reader, Version3FieldsLandInTheIndex)
{
    // Sections at 68, 76, 84; name count at 128, names at 132 ("intro", zero,
    // 12 bytes) and 150 ("", zero, 12 bytes); entry count at 163 = 128 + S0,
    // entries at 167 and 191. Section 1 declares far more than the entry
    // table takes, and the last entry's offset is the largest there is: both
    // positions lie past 4 GiB and are 64-bit sums.
    pakgen::V3Archive a = smallV3();
    a.entryTableSize = 0xfffffff0u;
    a.entries[1].offset = 0xffffffffu;
    std::string bytes = pakgen::build(a);
    // Fills the 56 reserved bytes with values that all differ, because 7 is odd: byte 8 gets 57,
    // byte 9 gets 64. A byte shifted or swapped on the way into the header would show.
    for (int i = 8; i < 64; ++i)
        bytes[i] = static_cast<char>(i * 7 + 1);
    bytes[148] = '\xbe';  // the two bytes after the first name's id2
    bytes[149] = '\xef';

    const pakgen::HandedOut x = read(bytes);
    EXPECT_EQ(x.layout, pak::Layout::v3);
    EXPECT_EQ(x.header.version1, 0u);
    EXPECT_EQ(x.header.version2, 2u);
    EXPECT_EQ(x.fileSize, bytes.size());
    for (int i = 8; i < 64; ++i)
        EXPECT_EQ(x.reserved[i - 8], static_cast<unsigned char>(i * 7 + 1)) << i;
    EXPECT_EQ(x.sectionCount, 3u);
    EXPECT_EQ(x.nameCount, 2u);
    EXPECT_EQ(x.entryCount, 2u);
    // 4 bytes of count and three sections of 8 make 28, so this table ends at 92. The name table
    // starts only at 128, leaving a gap that belongs to neither.
    EXPECT_EQ(extentText(x.sectionTable), "64+28");
    EXPECT_EQ(extentText(x.nameTable), "128+35");
    // The extent repeats the size the section declares, while entriesEnd below is where the
    // records really stop: 167 + 2 * 24 = 215.
    EXPECT_EQ(extentText(x.entryTable), "163+4294967280");
    EXPECT_EQ(x.namesEnd, 163u);
    EXPECT_EQ(x.entriesEnd, 215u);
    // The ull suffix makes this a 64-bit sum, 4294967443; in 32 bits it would wrap round to 147.
    // Adding the last entry's offset gives 8589934738.
    const std::uint64_t dataStart = 163 + 0xfffffff0ull;
    EXPECT_EQ(x.dataStart, dataStart);
    EXPECT_EQ(described(x.sections), (std::vector<std::string>{"at 68: NAME 35", "at 76: ENTR 4294967280",
                                                               "at 84: MISC 4660"}));
    EXPECT_EQ(described(x.names), (std::vector<std::string>{
                                      "at 132: TEXT id ab.5 extra beef, name at 132 length 5 kept 'intro'",
                                      "at 150: NONE id 0.0 extra 0, name at 150 length 0 kept ''",
                                  }));
    EXPECT_EQ(described(x.entries),
              (std::vector<std::string>{
                  "at 167: comp 0 TEXT id ab.5.c0 length 5 offset 0 position " + std::to_string(dataStart),
                  "at 191: comp 1 TXTR id 1.2.3 length 4 offset 4294967295 position " +
                      std::to_string(dataStart + 0xffffffffull),
              }));
}

TEST_F(Reader, NamesLongerThanTheLimitAreSteppedOverAndReadBack)
{
    const std::string atLimit(pak::maxKeptName, 'k');
    std::string over;
    // The loop runs up to and including the limit, so this name is one byte too long to keep. Its
    // letters go round from a to z, so pieces put together in the wrong order would hardly match.
    for (std::uint64_t i = 0; i <= pak::maxKeptName; ++i)
        over += static_cast<char>('a' + i % 26);

    pakgen::V1Archive a1;
    a1.names = {{"KEPT", 1, atLimit, {}}, {"LONG", 2, over, {}}, {"NEXT", 3, "after", {}}};
    a1.entries = {{0, "DATA", 4, "x", {}, {}}};
    pakgen::V3Archive a3;
    a3.names = {{atLimit, "KEPT", 1, 0}, {over, "LONG", 2, 0}, {"after", "NEXT", 3, 0}};
    a3.entries = {{0, "DATA", 4, 0, 0, "x", {}, {}}};
    const std::string archives[] = {pakgen::build(a1), pakgen::build(a3)};

    // Both layouts go through the same checks, although version 1 stores a name's length ahead of
    // it and version 3 ends the name with a zero byte.
    for (const std::string& bytes : archives) {
        const pakgen::HandedOut x = read(bytes);
        SCOPED_TRACE(x.layout == pak::Layout::v1 ? "v1" : "v3");
        // ASSERT, since the lines below index into the vector.
        ASSERT_EQ(x.names.size(), 3u);
        EXPECT_TRUE(x.names[0].kept);
        EXPECT_EQ(x.names[0].name, atLimit);
        const pak::Name& longName = x.names[1];
        EXPECT_FALSE(longName.kept);
        EXPECT_EQ(longName.name, "");
        EXPECT_EQ(longName.nameLength, over.size());
        // The text was dropped, but offset and length are still recorded, and they have to point
        // at exactly these bytes of the archive.
        EXPECT_EQ(bytes.substr(longName.nameOffset, over.size()), over);
        EXPECT_EQ(tagText(longName.tag), "LONG");
        EXPECT_EQ(longName.id1, 2u);
        // The records after it are read from where it ends.
        EXPECT_EQ(x.names[2].name, "after");
        EXPECT_EQ(x.names[2].id1, 3u);
        ASSERT_EQ(x.entries.size(), 1u);
        EXPECT_EQ(x.entries[0].id1, 4u);

        // Listed by reading it back, in pieces, the read position kept.
        FilePtr f(std::fopen((dir / "a.pak").string().c_str(), "rb"));
        ASSERT_TRUE(f);
        // An arbitrary position, away from the name, to show that readBytes puts the file back
        // where it found it.
        ASSERT_EQ(std::fseek(f.get(), 77, SEEK_SET), 0);
        std::string back;
        std::size_t pieces = 0;
        pak::readBytes(f.get(), longName.nameOffset, longName.nameLength, "the name table", [&](const char* p, std::size_t n) {
            back.append(p, n);
            ++pieces;
        });
        EXPECT_EQ(back, over);
        // One byte over the limit is enough to need a second call, so a callback has to append
        // what it gets and cannot count on the whole name at once.
        EXPECT_EQ(pieces, 2u);
        EXPECT_EQ(std::ftell(f.get()), 77);
        // Past the end, the message names what was read: a name, or an
        // entry's data.
        for (const std::string what : {"the name table", "entry 0's data"}) {
            try {
                // Asks for 4 bytes where 3 are left. The error carries the offset at which the
                // range starts, not the end of the file.
                pak::readBytes(f.get(), bytes.size() - 3, 4, what, [](const char*, std::size_t) {});
                ADD_FAILURE() << "readBytes past the end did not throw";
            } catch (const pak::Error& b) {
                EXPECT_EQ(b.where, pak::Error::Where::atOffset);
                EXPECT_EQ(b.offset, bytes.size() - 3);
                EXPECT_EQ(b.reason(), "the archive ends inside " + what);
            }
        }
    }
}

TEST_F(Reader, CutAtEveryLengthBreaksAtTheFirstRecordNotHeldWhole)
{
    // Record by record, what the sample archives hold; a cut inside the
    // tables breaks the archive at the first record that does not fit,
    // whatever lies after; a cut inside the data does not concern the reader.
    struct Case {
        std::string bytes;
        std::vector<Record> records;
    } cases[2];
    cases[0].bytes = pakgen::build(smallV1());
    // One line per record, not per table, with the end exclusive. Both names report "name table"
    // but start at 12 and 30, and it is the start of the broken one that the error must give.
    cases[0].records = {{8, 12, "name count"},   {12, 30, "name table"},  {30, 42, "name table"},
                        {42, 46, "entry count"}, {46, 66, "entry table"}, {66, 86, "entry table"}};
    cases[1].bytes = pakgen::build(smallV3());
    cases[1].records = {{8, 64, "header"},          {64, 68, "section count"}, {68, 76, "section table"},
                        {76, 84, "section table"},  {84, 92, "section table"}, {128, 132, "name count"},
                        {132, 150, "name table"},   {150, 163, "name table"},  {163, 167, "entry count"},
                        {167, 191, "entry table"},  {191, 215, "entry table"}};

    for (const Case& c : cases) {
        // 86 for the version-1 sample and 215 for version 3. From this length on a cut falls into
        // the data, and reading must succeed.
        const std::uint64_t tablesEnd = c.records.back().end;
        for (std::size_t n = 0; n <= c.bytes.size(); ++n) {
            const std::string cut = c.bytes.substr(0, n);
            SCOPED_TRACE(std::to_string(n) + " of " + std::to_string(c.bytes.size()) + " bytes");
            pak::Catalog catalog;
            const pak::Tables& x = catalog.tables;
            pak::Error error;
            try {
                ASSERT_TRUE(pak::readIndex(write(cut), catalog, error)) << error.reason();
            } catch (const pak::Error& b) {
                // A file too short for the first 8 header bytes is not broken but of unknown
                // layout, so nothing may be thrown for it.
                ASSERT_GE(n, 8u);
                ASSERT_LT(n, tablesEnd) << b.reason();
                const Record* first = nullptr;
                for (const Record& r : c.records) {
                    // A record that ends exactly at the cut is whole. With 30 bytes of the
                    // version-1 sample the name at 12 to 30 fits and the one at 30 is reported;
                    // with 35 it is still the one at 30. A cut at 100 in version 3, in the gap
                    // after the sections, is reported at 128 as the name count.
                    if (r.end > n) {
                        first = &r;
                        break;
                    }
                }
                ASSERT_NE(first, nullptr);
                EXPECT_EQ(b.offset, first->start);
                EXPECT_EQ(b.reason(), std::string("the archive ends inside the ") + first->what);
                continue;
            }
            if (n < 8) {
                EXPECT_EQ(x.layout, pak::Layout::unknown);
                // Includes the empty file, where n is 0.
                EXPECT_EQ(x.fileSize, n);
                continue;
            }
            EXPECT_GE(n, tablesEnd) << "a cut inside the tables was read";
            EXPECT_EQ(x.entries.size(), 2u);
            EXPECT_EQ(x.entriesEnd, tablesEnd);
        }
    }
}

TEST_F(Reader, LayoutRulesBreakAtTheirRecordAfterTheRecordsBefore)
{
    struct Case {
        std::string what;
        std::string bytes;
        std::uint64_t offset;
        std::string reason;  // "" when the archive is sound
        std::string calls;
        std::string inWords = "";  // the rule in words, where `reason` quotes a condition
    };
    // The expected calls tell how far reading came: records before the broken one are handed over,
    // the broken one is not.
    std::vector<Case> cases;
    {
        pakgen::V1Archive a = smallV1();
        cases.push_back({"v1 sound", pakgen::build(a), 0, "",
                         "names 2 | name 0/2 | name 1/2 | entries 2 | entry 0/2 | entry 1/2"});
        a.size = 1;
        cases.push_back({"v1 header size", pakgen::build(a), 0, "the condition \"h.size == 0\" does not hold", "",
                         "the header's size field is 1; a version-1 archive has 0 there"});
        // Built afresh, so that the header size set above does not break the archive first.
        a = smallV1();
        a.entries[1].isCompressed = 2;
        // 66 is the second entry, 46 + 20. Entry 0 was already handed over by then.
        cases.push_back({"v1 compression flag", pakgen::build(a), 66,
                         "the condition \"e.isCompressed == 0 || e.isCompressed == 1\" does not hold",
                         "names 2 | name 0/2 | name 1/2 | entries 2 | entry 0/2",
                         "entry 1's compressed flag is 2, not 0 or 1"});
    }
    {
        pakgen::V3Archive a = smallV3();
        const std::string v3Calls = "sections 3 | section 0/3 | section 1/3 | section 2/3 | names 2 | name 0/2 | "
                                    "name 1/2 | entries 2";
        cases.push_back({"v3 sound", pakgen::build(a), 0, "", v3Calls + " | entry 0/2 | entry 1/2"});
        // Changes the count written to the archive and nothing else. The rule is checked on the
        // count itself, at 64, before a section is handed over.
        a.sectionCount = 1;
        cases.push_back({"v3 one section", pakgen::build(a), 64, "the condition \"section count >= 2\" does not hold", "",
                         "the section count is 1; a version-3 archive has at least 2 sections, for its name and "
                         "entry tables"});
        a.sectionCount = 0;
        cases.push_back({"v3 no section", pakgen::build(a), 64, "the condition \"section count >= 2\" does not hold", "",
                         "the section count is 0; a version-3 archive has at least 2 sections, for its name and "
                         "entry tables"});
        a = smallV3();
        a.entries[1].comp = 7;
        cases.push_back({"v3 compression flag", pakgen::build(a), 191,
                         "the condition \"e.comp == 0 || e.comp == 1\" does not hold", v3Calls + " | entry 0/2",
                         "entry 1's compressed flag is 7, not 0 or 1"});
        a = smallV3();
        // The names are found by their count and still read well. The entry table is looked for at
        // the declared size, 128 + 1048576 = 1048704, far past the end, and the error gives that
        // offset although the file is much shorter.
        a.nameTableSize = 0x100000;
        cases.push_back({"v3 entry table past the end", pakgen::build(a), 128 + 0x100000,
                         "the archive ends inside the entry count",
                         "sections 3 | section 0/3 | section 1/3 | section 2/3 | names 2 | name 0/2 | name 1/2"});
    }

    for (const Case& c : cases) {
        std::vector<std::string> log;
        const pak::Error b = brokenBy(c.bytes, loggingTo(log));
        EXPECT_EQ(b.reason(), c.reason) << c.what;
        // When no wording is given, both texts must be the same, as for an archive that ends too
        // early or one that is sound.
        EXPECT_EQ(b.plainReason(), c.inWords.empty() ? c.reason : c.inWords) << c.what;
        EXPECT_EQ(b.offset, c.offset) << c.what;
        EXPECT_EQ(joined(log), c.calls) << c.what;
    }

    // The reader keeps no records: the handler sees them all, and the index
    // keeps only counts and positions.
    FilePtr f(std::fopen(write(pakgen::build(smallV3())).c_str(), "rb"));
    ASSERT_TRUE(f);
    pak::Tables x;
    std::vector<std::string> log;
    pak::readTables(f.get(), x, loggingTo(log));
    // Three counts, three sections, two names and two entries.
    EXPECT_EQ(log.size(), 10u);
    EXPECT_TRUE(x.sections.empty() && x.entries.empty());
    EXPECT_EQ(x.entryCount, 2u);
    EXPECT_EQ(x.entriesEnd, 215u);
}

TEST_F(Reader, HugeCountsAndLengthsEndAtOnceWithoutLargeAllocations)
{
    struct Case {
        std::string what;
        std::string bytes;
        std::string reason;
    };
    std::vector<Case> cases;
    {
        pakgen::V1Archive a;
        a.nameCount = 0xffffffffu;
        cases.push_back({"v1 name count", pakgen::build(a), "the archive ends inside the name table"});
        a = pakgen::V1Archive();
        a.entryCount = 0xffffffffu;
        cases.push_back({"v1 entry count", pakgen::build(a), "the archive ends inside the entry table"});
        a = smallV1();
        // Here the count is sound and a single length is not: the name would run from 24 to over 4
        // GiB.
        a.names[0].nameLength = 0xffffffffu;
        cases.push_back({"v1 name length", pakgen::build(a), "the archive ends inside the name table"});
    }
    {
        pakgen::V3Archive a = smallV3();
        a.sectionCount = 0xffffffffu;
        cases.push_back({"v3 section count", pakgen::build(a), "the archive ends inside the section table"});
        a = smallV3();
        std::string bytes = pakgen::build(a);
        // Overwrites the name count in the finished bytes, so the sections keep declaring the true
        // table sizes. The entry count at 163 is treated the same way, after a new build that
        // undoes this change.
        bytes.replace(128, 4, "\xff\xff\xff\xff");
        cases.push_back({"v3 name count", bytes, "the archive ends inside the name table"});
        bytes = pakgen::build(a);
        bytes.replace(163, 4, "\xff\xff\xff\xff");
        cases.push_back({"v3 entry count", bytes, "the archive ends inside the entry table"});
        bytes = pakgen::build(pakgen::V3Archive());
        // Keeps just what lies before the name count. The new count says one name, and 3000
        // letters follow without the zero that would end it. The count needs its explicit length,
        // since the literal begins with a zero byte.
        bytes.resize(128);
        bytes += std::string("\0\0\0\1", 4) + std::string(3000, 'n');  // a name that never ends
        cases.push_back({"v3 unterminated name", bytes, "the archive ends inside the name table"});
    }

    for (const Case& c : cases) {
        const std::string path = write(c.bytes);
        pak::Catalog x;
        pak::Error error;
        pak::Error broken;
        // Made after the archive is written and stopped before the checks, so that neither the
        // test's own file nor gtest's messages count towards the largest allocation.
        allocwatch::AllocationWatch watch;
        try {
            pak::readIndex(path, x, error);
        } catch (const pak::Error& b) {
            // Kept for after the watch. If nothing is thrown, the reason stays empty and matches
            // none of the cases.
            broken = b;
        }
        watch.stop();
        EXPECT_EQ(broken.reason(), c.reason) << c.what;
        EXPECT_LE(broken.offset, c.bytes.size()) << c.what;
        // Nothing larger than a kept name or a read buffer.
        EXPECT_LE(watch.largest(), 256u * 1024) << c.what;
    }
}

TEST_F(Reader, UnknownLayoutsAndUnopenableFilesAreToldApart)
{
    pak::Catalog catalog;
    const pak::Tables& x = catalog.tables;
    pak::Error error;
    // An unknown layout is still a successful read: the call returns true and the header fields
    // are filled, high byte first. The versions 5 and 3 are those of the version-1 sample the
    // other way round. The length of 8 is given because the literal starts with a zero byte.
    ASSERT_TRUE(pak::readIndex(write(std::string("\x00\x05\x00\x03\x12\x34\x56\x78", 8)), catalog, error));
    EXPECT_EQ(x.layout, pak::Layout::unknown);
    EXPECT_EQ(x.header.version1, 5u);
    EXPECT_EQ(x.header.version2, 3u);
    EXPECT_EQ(x.header.size, 0x12345678u);
    EXPECT_EQ(x.fileSize, 8u);

    // The failure to open is about the file, by its path.
    for (const std::string& path : {(dir / "missing.pak").string(), dir.string()}) {
        // Cleared, so that the text left by the first path cannot pass for the second.
        error = pak::Error();
        EXPECT_FALSE(pak::readIndex(path, catalog, error));
        EXPECT_NE(error.reason(), "");
        EXPECT_EQ(error.where, pak::Error::Where::atPath);
        EXPECT_EQ(error.path, path);
    }
}
