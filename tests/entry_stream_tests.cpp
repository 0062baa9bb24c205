// Unit tests of the entry stream: a second stream on the archive through
// which the entries are copied, so that the table stream never moves and
// entries that lie one after the other are read without a seek.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "Host.h"
#include "Main.h"
#include "PakWriter.h"
#include "pak/format/Tables.h"

namespace fs = std::filesystem;
using namespace gorv;

namespace {

class EntryStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / (std::string("gorvdump_entry_stream_") + info->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        numFailures = 0;
        for (int i = 0; i < 10000; ++i)
            bytes += static_cast<char>(i * 13 + i / 256);
        archive = (dir / "a.pak").string();
        pakgen::writeFile(archive, bytes);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const std::string& leaf) const { return (dir / leaf).string(); }

    fs::path dir;
    std::string bytes;
    std::string archive;
};

#if defined(__GLIBC__)
// A stream over a string that counts the seeks that move it.
struct SeekCounter {
    std::string bytes;
    long pos = 0;
    int seeks = 0;
};

ssize_t counterRead(void* cookie, char* buf, size_t size)
{
    auto* s = static_cast<SeekCounter*>(cookie);
    const long left = static_cast<long>(s->bytes.size()) - s->pos;
    const size_t n = left <= 0 ? 0 : std::min(size, static_cast<size_t>(left));
    std::memcpy(buf, s->bytes.data() + s->pos, n);
    s->pos += static_cast<long>(n);
    return static_cast<ssize_t>(n);
}

int counterSeek(void* cookie, off64_t* offset, int whence)
{
    auto* s = static_cast<SeekCounter*>(cookie);
    // A cookie stream asks for its position this way on every ftell (a file
    // stream knows it); only the seeks that move the stream are counted.
    if (whence != SEEK_CUR || *offset != 0)
        ++s->seeks;
    const long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->pos : static_cast<long>(s->bytes.size());
    s->pos = base + static_cast<long>(*offset);
    *offset = s->pos;
    return 0;
}
#endif

}  // namespace

TEST_F(EntryStreamTest, WithoutKeepingThePositionTheStreamIsLeftPastTheEntry)
{
    EntryStream entries = openEntryStream(archive);
    ASSERT_NE(entries.file.get(), nullptr);
    std::string out = path("out.bin");
    dumpFile(out, entries.file.get(), 100, 3000, false);
    EXPECT_EQ(tellPos(entries.file.get()), 3100);
    EXPECT_EQ(pakgen::readFile(out), bytes.substr(100, 3000));
    // The next entry, wherever it lies, is read from its own offset.
    dumpFile(out, entries.file.get(), 50, 20, false);
    EXPECT_EQ(pakgen::readFile(out), bytes.substr(50, 20));
    dumpFile(out, entries.file.get(), 9000, 1000, false);
    EXPECT_EQ(pakgen::readFile(out), bytes.substr(9000, 1000));
    EXPECT_EQ(numFailures, 0u);
}

TEST_F(EntryStreamTest, AnEntryRunningPastTheEndDoesNotSpoilTheNext)
{
    EntryStream entries = openEntryStream(archive);
    ASSERT_NE(entries.file.get(), nullptr);
    std::string out = path("out.bin");
    ::testing::internal::CaptureStderr();
    dumpFile(out, entries.file.get(), 9990, 100, false);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(numFailures, 1u);
    EXPECT_EQ(pakgen::readFile(out), bytes.substr(9990));
    // The stream stands at the end of the archive, with the end seen.
    dumpFile(out, entries.file.get(), 10, 10, false);
    EXPECT_EQ(pakgen::readFile(out), bytes.substr(10, 10));
    EXPECT_EQ(numFailures, 1u);
}

TEST_F(EntryStreamTest, ExtractEntryLeavesTheTableStreamAlone)
{
    FilePtr tables(openArchive(archive));
    EntryStream entries = openEntryStream(archive);
    ASSERT_TRUE(tables);
    ASSERT_NE(entries.file.get(), nullptr);
    ASSERT_TRUE(seekTo(tables.get(), 40));
    pak::Entry e;
    std::memcpy(e.tag, "DATA", 4);
    e.id1 = 0x1f;
    e.position = 500;
    e.length = 1500;
    extractEntry(dir.string(), pak::Layout::v1, e, tables.get(), entries.file.get());
    EXPECT_EQ(tellPos(tables.get()), 40);
    EXPECT_EQ(pakgen::readFile(path("0_1f.DATA")), bytes.substr(500, 1500));
    // Without an entry stream the table stream is used and put back.
    e.comp = 1;
    e.id1 = 0x20;
    e.position = 700;
    e.length = 10;
    extractEntry(dir.string(), pak::Layout::v1, e, tables.get(), nullptr);
    EXPECT_EQ(tellPos(tables.get()), 40);
    EXPECT_EQ(pakgen::readFile(path("1_20.DATA")), bytes.substr(700, 10));
    EXPECT_EQ(numFailures, 0u);
}

#if defined(__GLIBC__)
TEST_F(EntryStreamTest, EntriesInTheOrderTheyLieNeedNoSeek)
{
    SeekCounter source;
    source.bytes = bytes;
    cookie_io_functions_t io = {counterRead, nullptr, counterSeek, nullptr};
    FilePtr f(fopencookie(&source, "r", io));
    ASSERT_TRUE(f);
    std::string out = path("out.bin");
    dumpFile(out, f.get(), 0, 1000, false);
    dumpFile(out, f.get(), 1000, 2500, false);
    dumpFile(out, f.get(), 3500, 0, false);
    dumpFile(out, f.get(), 3500, 6500, false);
    EXPECT_EQ(source.seeks, 0);
    EXPECT_EQ(pakgen::readFile(out), bytes.substr(3500));
    dumpFile(out, f.get(), 20, 30, false);  // out of order: the stream seeks
    EXPECT_GT(source.seeks, 0);
    EXPECT_EQ(pakgen::readFile(out), bytes.substr(20, 30));
    EXPECT_EQ(numFailures, 0u);
}
#endif
