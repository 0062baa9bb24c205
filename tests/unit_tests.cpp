// Unit tests of the byte-order helpers, the layout classification, the entry
// copy and the progress line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "Main.h"
#include "PakWriter.h"

namespace fs = std::filesystem;
using namespace gorv;

namespace {

// A scratch directory of its own for each test.
class Scratch : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / (std::string("gorvdump_unit_") + info->test_suite_name() + "_" + info->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        numFailures = 0;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const std::string& leaf) const { return (dir / leaf).string(); }

    FilePtr archiveOf(const std::string& bytes)
    {
        pakgen::writeFile(path("a.pak"), bytes);
        return FilePtr(std::fopen(path("a.pak").c_str(), "rb"));
    }

    fs::path dir;
};

// Captures what is written to std::cout while it lives.
struct CoutCapture {
    std::ostringstream text;
    std::streambuf* old;
    CoutCapture() : old(std::cout.rdbuf(text.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(old); }
};

}  // namespace

TEST(ByteOrder, HostOrderIsTheCompilersOrder)
{
    // The conversions below are checked on little- and big-endian hosts (CI
    // runs them on s390x too); the detection agrees with the compiler.
#if defined(__BYTE_ORDER__) && defined(__ORDER_BIG_ENDIAN__) && defined(__ORDER_LITTLE_ENDIAN__)
    EXPECT_EQ(hostIsBigEndian(), __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__);
#else
    GTEST_SKIP() << "the compiler does not tell the host's byte order";
#endif
}

TEST(ByteOrder, HeaderBytesConvertFieldByField)
{
    const unsigned char bytes[8] = {0x00, 0x03, 0x00, 0x05, 0x12, 0x34, 0x56, 0x78};
    GorvHeader h;
    std::memcpy(&h, bytes, sizeof h);
    toWORD(h.version1);
    toWORD(h.version2);
    toDWORD(h.size);
    EXPECT_EQ(h.version1, 3u);
    EXPECT_EQ(h.version2, 5u);
    EXPECT_EQ(h.size, 0x12345678u);
}

TEST(ByteOrder, ConversionsAreTheirOwnInverse)
{
    const unsigned char bytes[4] = {0x00, 0x00, 0x01, 0x00};
    u32 d;
    std::memcpy(&d, bytes, 4);
    toDWORD(d);
    EXPECT_EQ(d, 256u);
    toDWORD(d);
    EXPECT_EQ(std::memcmp(&d, bytes, 4), 0);

    const unsigned char wordBytes[2] = {0xab, 0xcd};
    u16 w;
    std::memcpy(&w, wordBytes, 2);
    toWORD(w);
    EXPECT_EQ(w, 0xabcdu);
    toWORD(w);
    EXPECT_EQ(std::memcmp(&w, wordBytes, 2), 0);
}

TEST(Classification, VersionPairsSelectTheLayout)
{
    struct Case {
        u16 v1, v2;
        PakLayout expected;
    } cases[] = {
        {3, 5, layoutV1}, {0, 2, layoutV3}, {5, 3, layoutUnknown}, {2, 0, layoutUnknown},
        {3, 2, layoutUnknown}, {0, 5, layoutUnknown}, {0, 0, layoutUnknown}, {0xffff, 0xffff, layoutUnknown},
    };
    for (const Case& c : cases) {
        GorvHeader h = {c.v1, c.v2, 0xdeadbeef};
        EXPECT_EQ(pakLayout(h), c.expected) << c.v1 << "," << c.v2;
    }
}

TEST_F(Scratch, HeaderShorterThanEightBytesIsNotRead)
{
    const std::string full("\x00\x03\x00\x05\x00\x00\x00\x00", 8);
    for (std::size_t n = 0; n < full.size(); ++n) {
        FilePtr f = archiveOf(full.substr(0, n));
        GorvHeader h;
        EXPECT_FALSE(readHeader(f.get(), h)) << n << " bytes";
    }
    FilePtr f = archiveOf(full);
    GorvHeader h;
    ASSERT_TRUE(readHeader(f.get(), h));
    EXPECT_EQ(pakLayout(h), layoutV1);
}

TEST(OutputDirectory, DerivedFromTheArchivePath)
{
    struct Case {
        const char* fname;
        const char* expected;
    } cases[] = {
        {"x.pak", "x"},           {"a.b", "a"},
        {"x.pakfile", "xfile"},
        // Only the file name's own last '.' counts; a dot in a directory
        // name is left alone.
        {"my.dir/x", "my.dir/x_files"}, {"x.d/level", "x.d/level_files"},
        {"./level", "./level_files"},   {"home/.pak", "home/.pak_files"},
        {"my.dir/x.pak", "my.dir/x"},   {"up/...", "up/..._files"},
        {"data/level1.pak", "data/level1"},
        {"noextension", "noextension_files"},
        {"-q", "-q_files"},
        {".pak", ".pak_files"},
        {"x.", "x"},
        {"a.b.pak", "a.b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outputDirectory(c.fname), c.expected) << c.fname;
}

TEST(Progress, LineTextAndConsoleStateKept)
{
    struct Case {
        u32 index, count;
        const char* expected;
    } cases[] = {
        {0, 3, "\rFile 1 of 3 33.33% Complete"},
        {1, 3, "\rFile 2 of 3 66.67% Complete"},
        {0, 1, "\rFile 1 of 1 100.00% Complete"},
        {99, 1000, "\rFile 100 of 1000 10.00% Complete"},
        {15, 16, "\rFile 16 of 16 100.00% Complete"},
        // 146200 / 1491 is 98.054996... in double; rounded to float first it
        // is 98.055000305... and shows 98.06.
        {1461, 1491, "\rFile 1462 of 1491 98.06% Complete"},
    };
    for (const Case& c : cases) {
        CoutCapture capture;
        std::cout << std::hex;
        showProgress(c.index, c.count);
        std::cout << 255;  // the reader's own integers stay in hex
        std::cout << std::dec;
        EXPECT_EQ(capture.text.str(), std::string(c.expected) + "ff");
    }
}

TEST_F(Scratch, DumpFileCopiesTheRangeAndRestoresThePosition)
{
    std::string bytes;
    for (int i = 0; i < 5000; ++i)
        bytes += static_cast<char>(i * 7);
    FilePtr f = archiveOf(bytes);
    ASSERT_TRUE(f);
    ASSERT_EQ(std::fseek(f.get(), 123, SEEK_SET), 0);

    struct Case {
        u32 offset, length;
    } cases[] = {{0, 0}, {10, 1}, {100, 1024}, {7, 3000}, {0, 5000}};
    for (const Case& c : cases) {
        std::string out = path("out.bin");
        dumpFile(out, f.get(), c.offset, c.length);
        EXPECT_EQ(std::ftell(f.get()), 123);
        EXPECT_EQ(pakgen::readFile(out), bytes.substr(c.offset, c.length));
    }
    EXPECT_EQ(numFailures, 0u);

    // A file that cannot be created: reported, position restored.
    std::string bad = path("missing/out.bin");
    dumpFile(bad, f.get(), 0, 10);
    EXPECT_EQ(std::ftell(f.get()), 123);
    EXPECT_EQ(numFailures, 1u);
    EXPECT_FALSE(fs::exists(bad));
}

TEST_F(Scratch, DumpFileStopsWhereTheArchiveEnds)
{
    FilePtr f = archiveOf(std::string(3000, 'x'));
    std::string out = path("out.bin");
    ::testing::internal::CaptureStderr();
    dumpFile(out, f.get(), 2000, 4096);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(pakgen::readFile(out), std::string(1000, 'x'));
    EXPECT_EQ(numFailures, 1u);
    EXPECT_NE(err.find("wrote 1000 of 4096 bytes"), std::string::npos) << err;
    EXPECT_NE(err.find(out), std::string::npos) << err;

    // An offset past the end: an empty file, reported.
    dumpFile(out, f.get(), 0xfffffff0u, 16);
    EXPECT_EQ(pakgen::readFile(out), "");
    EXPECT_EQ(numFailures, 2u);
}

#if defined(__GLIBC__)
namespace {

// The stream whose freads are recorded, and the bytes each fread on it asked for.
std::FILE* watchedStream = nullptr;
std::vector<std::size_t> watchedReads;

}  // namespace

// Every fread of this test program, the copy's included, comes here: a
// definition in the program itself stands in front of the C library's. Only
// here can the piece the copy asks for each time be seen; below fread, the
// stream's buffer gathers and splits the pieces (a stream over a counting
// read function sees reads of its buffer's size, whatever fread was asked).
// The test program is single-threaded, so the stream need not be locked.
extern "C" size_t fread(void* ptr, size_t size, size_t n, FILE* stream)
{
    if (stream == watchedStream)
        watchedReads.push_back(size * n);
    return fread_unlocked(ptr, size, n, stream);
}

TEST_F(Scratch, DumpFileReadsAMultipleOf1024InExactlyThatManyChunks)
{
    FilePtr f = archiveOf(std::string(100, 'a') + std::string(8192, 'z'));
    ASSERT_TRUE(f);
    std::string out = path("out.bin");
    watchedStream = f.get();
    watchedReads.clear();
    dumpFile(out, f.get(), 100, 8192);
    watchedStream = nullptr;
    EXPECT_EQ(pakgen::readFile(out), std::string(8192, 'z'));
    EXPECT_EQ(numFailures, 0u);
    // A build with _FORTIFY_SOURCE may read into a buffer of known size
    // through __fread_chk, past the definition above.
    if (watchedReads.empty())
        GTEST_SKIP() << "the copy's freads do not pass through fread here";
    EXPECT_EQ(watchedReads, std::vector<std::size_t>(8, 1024));
}
#endif
