// The streaming benchmark writer must produce the same bytes as the test
// suite's PakWriter for the same entries (the one with data made a piece at
// a time, the other with each entry's data whole), and tar headers that tar
// accepts.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "BenchArchive.h"
#include "PakWriter.h"

namespace {

// The lengths cover an empty entry, one that fits in a single piece, and one that needs two pieces
// and ends inside a word (4099 = 512 * 8 + 3). The seeds differ, so data put under the wrong entry
// would show.
std::vector<benchgen::Entry> sampleEntries()
{
    std::vector<benchgen::Entry> entries(3);
    const char* tags[] = {"DATA", "TXTR", "MESH"};
    // The last one longer than the 1 MiB pieces the data is made in.
    const std::uint32_t lengths[] = {0, 1000, (1u << 20) + 4099};
    for (int i = 0; i < 3; ++i) {
        entries[i].comp = static_cast<std::uint32_t>(i % 2);
        entries[i].tag = tags[i];
        entries[i].id1 = 0x10000000u + static_cast<std::uint32_t>(i);
        entries[i].id2 = 1;
        entries[i].id3 = 2;
        entries[i].name = "asset_" + std::to_string(i);
        entries[i].length = lengths[i];
        entries[i].seed = static_cast<std::uint64_t>(i) + 1;
    }
    return entries;
}

// Makes the whole entry in one call from position 0, where the streaming side makes it in pieces.
// For the empty entry fillBytes gets size 0 and writes nothing.
std::string bytesOf(const benchgen::Entry& e)
{
    std::string bytes(e.length, '\0');
    benchgen::fillBytes(e.seed, 0, &bytes[0], bytes.size());
    return bytes;
}

std::string streamed(benchgen::Layout layout, const std::vector<benchgen::Entry>& entries)
{
    std::string out;
    gorv::pak::StringSink sink(out);
    benchgen::writeArchive(layout, entries, sink);
    return out;
}

}  // namespace

// Comparing whole archives checks the tables and the placing of the data as well as the data
// itself. The samples' second and third identifier parts are not passed on here, as archiveIndex
// ignores them for this layout.
TEST(BenchArchive, Version1MatchesPakWriter)
{
    const auto entries = sampleEntries();
    pakgen::V1Archive a;
    for (const auto& e : entries) {
        a.names.push_back({e.tag, e.id1, e.name, {}});
        a.entries.push_back({e.comp, e.tag, e.id1, bytesOf(e), {}, {}});
    }
    EXPECT_EQ(streamed(benchgen::Layout::v1, entries), pakgen::build(a));
}

// The name records take two identifier parts and the entry records three, the same split
// archiveIndex makes.
TEST(BenchArchive, Version3MatchesPakWriter)
{
    const auto entries = sampleEntries();
    pakgen::V3Archive a;
    for (const auto& e : entries) {
        a.names.push_back({e.name, e.tag, e.id1, e.id2});
        a.entries.push_back({e.comp, e.tag, e.id1, e.id2, e.id3, bytesOf(e), {}, {}});
    }
    EXPECT_EQ(streamed(benchgen::Layout::v3, entries), pakgen::build(a));
}

TEST(BenchArchive, DataPastWhatOffsetsReachIsRefused)
{
    // Only the index is made: no byte of the 8 GiB is generated.
    auto entries = sampleEntries();
    // With two entries of 0xffffffff bytes in front, the third begins 0x1fffffffe bytes into the
    // data, more than 32 bits hold.
    entries[0].length = 0xffffffffu;
    entries[1].length = 0xffffffffu;
    for (benchgen::Layout layout : {benchgen::Layout::v1, benchgen::Layout::v3})
        EXPECT_THROW(benchgen::archiveIndex(layout, entries), std::length_error);
    // Now the third entry begins exactly 0xffffffff bytes into the data, the largest offset that
    // fits. Only where an entry starts is limited: its data may run on past that point, which is
    // why fileSize is compared as a larger sum.
    entries[1].length = 0;
    const gorv::pak::Catalog catalog = benchgen::archiveIndex(benchgen::Layout::v3, entries);
    const gorv::pak::Tables& index = catalog.tables;
    EXPECT_EQ(index.entries[2].offset, 0xffffffffu);
    EXPECT_EQ(index.fileSize, index.dataStart + 0xffffffffu + entries[2].length);
}

TEST(BenchArchive, FileNamesFollowTheUnpacker)
{
    const auto entries = sampleEntries();
    EXPECT_EQ(benchgen::entryFileName(benchgen::Layout::v1, entries[1]), "1_10000001.TXTR");
    // The three parts are joined as hex without padding or separators: 10000002, 1 and 2 give
    // 1000000212.
    EXPECT_EQ(benchgen::entryFileName(benchgen::Layout::v3, entries[2]), "0_1000000212.MESH");
}

TEST(BenchArchive, PathsFollowGorvpakUnpack)
{
    benchgen::Entry e;
    e.tag = "MESH";
    e.name = "group_1\\set_2\\asset_12345";
    EXPECT_EQ(benchgen::entryPath(e), "group_1/set_2/asset_12345.MESH");
    // A tag of three bytes is padded with a space to four, so the path ends in one.
    e.tag = "DDS";
    e.name = "asset_0";
    EXPECT_EQ(benchgen::entryPath(e), "asset_0.DDS ");
}

TEST(BenchArchive, BytesDoNotDependOnTheChunking)
{
    std::string whole(4096, '\0'), pieces(4096, '\0');
    benchgen::fillBytes(7, 0, &whole[0], whole.size());
    benchgen::fillBytes(7, 0, &pieces[0], 1024);
    // The second call resumes at byte 1024, which is word 128, and must continue as the single
    // call did. The start has to stay a multiple of 8, since fillBytes begins at a whole word.
    benchgen::fillBytes(7, 1024, &pieces[1024], 3072);
    EXPECT_EQ(whole, pieces);
}

TEST(BenchArchive, TarHeaderChecksum)
{
    const std::string h = benchgen::tarHeader("dir/0_1.DATA", 1234, '0');
    ASSERT_EQ(h.size(), 512u);
    // Adds up the block afresh with the eight checksum bytes counted as spaces, since the stored
    // digits were not there yet when the header's sum was taken. The casts to unsigned char keep
    // bytes above 127 from counting as negative.
    unsigned sum = 0;
    for (int i = 0; i < 512; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
    // Reads only the six octal digits, leaving out the NUL and space behind them; the size field
    // below likewise has eleven digits before its NUL.
    EXPECT_EQ(std::stoul(h.substr(148, 6), nullptr, 8), sum);
    EXPECT_EQ(std::stoul(h.substr(124, 11), nullptr, 8), 1234u);
    EXPECT_EQ(h.substr(257, 5), "ustar");
}
