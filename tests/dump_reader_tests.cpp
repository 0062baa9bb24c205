// gorvdump's readers over the library's parser: a name longer than the
// library keeps is listed whole by reading it back from the archive, while
// the entries are copied through the second stream or, without one, through
// the very stream the tables are read from.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include "Main.h"
#include "PakWriter.h"
#include "pak/format/Tables.h"

namespace fs = std::filesystem;
using namespace gorv;

namespace {

// Redirects std::cout into text for the lifetime of the object. The member order matters: text is
// built before old, whose initialiser already hands out text's buffer, and the destructor puts the
// old buffer back before text goes away.
struct CoutCapture {
    std::ostringstream text;
    std::streambuf* old;
    CoutCapture() : old(std::cout.rdbuf(text.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(old); }
};

// Lower-case digits without prefix or padding, the form the listing uses: 52 gives "34".
std::string hex(std::size_t v)
{
    std::ostringstream out;
    out << std::hex << v;
    return out.str();
}

}  // namespace

TEST(DumpReaders, NamesOverTheKeptLimitAreListedWholeWithEitherStream)
{
    const fs::path dir = fs::temp_directory_path() / "gorvdump_dump_readers";
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string longName;
    // The repeating alphabet makes a lost, repeated or shifted piece of the name show up in the
    // comparison.
    for (std::uint64_t i = 0; i < pak::maxKeptName + 3000; ++i)
        longName += static_cast<char>('a' + i % 26);
    const std::string rule(70, '-');

    pakgen::V1Archive a1;
    a1.names = {{"SHRT", 1, "first", {}}, {"LONG", 2, longName, {}}, {"LAST", 3, "last", {}}};
    a1.entries = {{0, "TEXT", 0x1f, "one", {}, {}}, {1, "MESH", 0x20, "two", {}, {}}};
    pakgen::V3Archive a3;
    a3.names = {{"first", "SHRT", 1, 1}, {longName, "LONG", 2, 2}, {"last", "LAST", 3, 3}};
    a3.entries = {{0, "TEXT", 0x1f, 0, 0, "one", {}, {}}, {1, "MESH", 0x20, 1, 2, "two", {}, {}}};
    // Size of the v3 name table: a 4-byte count, then for each name its characters plus 13 bytes
    // (terminating zero, tag and two 4-byte identifiers). "first" takes 18 bytes and "last" 17.
    const std::size_t s0 = 4 + (5 + 13) + (longName.size() + 13) + (4 + 13);

    struct Case {
        const char* what;
        std::string bytes;
        std::string listing;
        std::string file1, file2;
    } cases[] = {
        {"v1", pakgen::build(a1),
         rule + "\n3 name entries: \nSHRT 1 first\nLONG 2 " + longName + "\nLAST 3 last\n" + rule + "\n2 entries: \n\n",
         "0_1f.TEXT", "1_20.MESH"},
        {"v3", pakgen::build(a3),
         rule + "\n2 section entries: \nNAME " + hex(s0) + "\nENTR 34\n" + rule +
             "\n3 name entries: \nSHRT 11 first\nLONG 22 " + longName + "\nLAST 33 last\n" + rule + "\n2 entries: \n\n",
         "0_1f00.TEXT", "1_2012.MESH"},
    };

    // Together these leave only the listing and the final line end on std::cout, with no progress
    // or summary. Both are globals, so they are put back at the end for other tests.
    bQuiet = true;
    bVerbose = true;
    for (const Case& c : cases) {
        for (bool secondStream : {true, false}) {
            const std::string archive = (dir / "a.pak").string();
            pakgen::writeFile(archive, c.bytes);
            std::string out = (dir / "out").string();
            // Start empty, so that files from the previous pass cannot satisfy the checks below.
            fs::remove_all(out);
            fs::create_directories(out);
            numFailures = 0;
            CoutCapture capture;
            {
                // This scope ends the life of both streams before the output files are read and
                // before the next pass rewrites a.pak.
                FilePtr f(openArchive(archive));
                ASSERT_TRUE(f);
                EntryStream entries = openEntryStream(archive);
                // Null makes the entries go through f itself, which has also served to read the
                // long name back.
                const Statistics stats = gorvDump(f.get(), out, secondStream ? entries.file.get() : nullptr);
                EXPECT_EQ(stats.numNames, 3u);
                EXPECT_EQ(stats.numFiles, 2u);
                EXPECT_EQ(stats.numCompressed, 1u);
            }
            const std::string trace = std::string(c.what) + (secondStream ? ", second stream" : ", one stream");
            EXPECT_EQ(capture.text.str(), c.listing) << trace;
            EXPECT_EQ(numFailures, 0u) << trace;
            EXPECT_EQ(pakgen::readFile(out + "/" + c.file1), "one") << trace;
            // This entry is flagged compressed, yet its bytes are expected exactly as stored.
            EXPECT_EQ(pakgen::readFile(out + "/" + c.file2), "two") << trace;
        }
    }
    bQuiet = false;
    bVerbose = false;
    fs::remove_all(dir);
}
