// Tests of the copy engine (pak/files/Copy.h) and the positional reads and writes
// under it (pak/files/PositionalFile.h): every way of copying, on runs around the
// window and the kernel-copy threshold, to positions given and to a
// descriptor's own position, from inputs that end early, into outputs that
// refuse the bytes, and from an input cut short while being copied.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Host.h"
#include "PakWriter.h"
#include "pak/files/Copy.h"
#include "pak/files/Output.h"
#include "pak/files/PositionalFile.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <thread>

#include <unistd.h>
#endif

namespace fs = std::filesystem;
using namespace gorv;

namespace {

class Copy : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() /
              (std::string("gorv_pak_copy_") + info->name() + "_" + std::to_string(std::random_device{}()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // `n` random bytes written to `name`; its path.
    std::string randomFile(const std::string& name, std::size_t n, std::string& bytes)
    {
        std::mt19937 rng(11);
        bytes.assign(n, '\0');
        for (char& c : bytes)
            c = static_cast<char>(rng());
        const std::string path = (dir / name).string();
        pakgen::writeFile(path, bytes);
        return path;
    }

    fs::path dir;
};

// The file at `path` open for writing, as it is.
int openForWriting(const std::string& path)
{
#ifdef _WIN32
    return _open(path.c_str(), _O_WRONLY | _O_BINARY);
#else
    return ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
#endif
}

const pak::CopyWay everyWay[] = {pak::CopyWay::bestFitting, pak::CopyWay::buffered};

const char* nameOf(pak::CopyWay way)
{
    return way == pak::CopyWay::buffered ? "buffered" : "best fitting";
}

TEST_F(Copy, EveryWayGivesWhatTheInputHolds)
{
    // Runs of every size around the window and the kernel-copy threshold, in
    // order, out of order, overlapping and running past the end (which lies
    // off a page), starting on a page and off it; copied by one Copier per
    // way into new files from their start, to a position given (the page
    // offset then differs from the input's, or is the same), and by
    // copyToStream behind bytes already in a stream's buffer.
    std::string input;
    const std::string path = randomFile("input.bin", (3u << 20) + 123, input);
    FilePtr f(std::fopen(path.c_str(), "rb"));
    ASSERT_TRUE(f);
    const int in = pak::descriptorOf(f.get());

    struct Run {
        std::uint64_t from, length;
    };
    const std::uint64_t window = pak::Copier::windowSize;
    const std::uint64_t kernel = pak::Copier::kernelCopyFrom;
    const std::uint64_t end = input.size();
    const std::vector<Run> runs = {
        {0, 0},           {0, 1},
        {1, 4095},        {4096, kernel - 1},
        {100, kernel},    {window - 10, 20},
        {window - 1, window + 2},   {3, 2 * window},
        {end - 5, 5},     {end - 5, 10},
        {end - kernel, kernel * 2},
        {end, 7},         {end + 100, 1},
        {17, 3},          {2 * window + 1, 1000},
        {4096, window + 3},          {5, 2 * window + 2},
        {4096, 2 * window + 1},      {1, end},
    };
    for (const pak::CopyWay way : everyWay) {
        pak::Copier copier(in, way);
        for (std::size_t k = 0; k < runs.size(); ++k) {
            const Run& r = runs[k];
            const std::string expected =
                r.from < end ? input.substr(static_cast<std::size_t>(r.from), static_cast<std::size_t>(r.length))
                             : std::string();
            const std::string where = std::string(nameOf(way)) + ", run " + std::to_string(k);

            const std::string out = (dir / ("out" + std::to_string(k))).string();
            const int fd = pak::createOutputDescriptor(out);
            ASSERT_GE(fd, 0);
            const pak::Copied c = copier.copy(r.from, r.length, fd);
            EXPECT_EQ(pak::closeOutputDescriptor(fd), 0);
            EXPECT_FALSE(c.failure) << where;
            EXPECT_EQ(c.bytes, expected.size()) << where;
            EXPECT_TRUE(pakgen::readFile(out) == expected) << where;

            // At a position given, after bytes already there: 4096 + 7
            // lies elsewhere in its page than most runs, r.from % 4096 at
            // the same place.
            for (const std::uint64_t at : {std::uint64_t(4096 + 7), 8192 + r.from % 4096}) {
                const std::string head(static_cast<std::size_t>(at), 'h');
                pakgen::writeFile(out, head);
                pak::PositionalFile file(openForWriting(out));
                ASSERT_GE(file.fd(), 0);
                const pak::Copied p = copier.copy(r.from, r.length, file.fd(), at);
                EXPECT_FALSE(p.failure) << where << " at " << at;
                EXPECT_EQ(p.bytes, expected.size()) << where << " at " << at;
                EXPECT_TRUE(pakgen::readFile(out) == head + expected) << where << " at " << at;
            }
        }
    }
    for (std::size_t k = 0; k < runs.size(); ++k) {
        const Run& r = runs[k];
        const std::string expected =
            r.from < end ? input.substr(static_cast<std::size_t>(r.from), static_cast<std::size_t>(r.length))
                         : std::string();
        const std::string streamed = (dir / ("stream" + std::to_string(k))).string();
        FilePtr o(std::fopen(streamed.c_str(), "wb"));
        ASSERT_TRUE(o);
        std::fputs("ahead", o.get());
        const pak::Copied s = pak::copyToStream(f.get(), r.from, r.length, o.get());
        EXPECT_EQ(std::fclose(o.release()), 0);
        EXPECT_FALSE(s.failure) << k;
        EXPECT_EQ(s.bytes, expected.size()) << k;
        EXPECT_TRUE(pakgen::readFile(streamed) == "ahead" + expected) << k;
    }
}

TEST_F(Copy, PositionalReadsAndWritesTakeWholeRuns)
{
    std::string input;
    const std::string path = randomFile("input.bin", (3u << 20) + 5, input);
    pak::PositionalFile file(path);
    ASSERT_GE(file.fd(), 0);
    EXPECT_EQ(file.size(), static_cast<long long>(input.size()));
    std::string got(2u << 20, '\0');
    int error = -1;
    // Whole, across the most one write takes, and short at the end.
    EXPECT_EQ(file.readAt(12345, &got[0], got.size(), error), got.size());
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(got == input.substr(12345, got.size()));
    EXPECT_EQ(file.readAt(input.size() - 7, &got[0], got.size(), error), 7u);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(got.substr(0, 7), input.substr(input.size() - 7));
    EXPECT_EQ(file.readAt(input.size() + 10, &got[0], got.size(), error), 0u);
    EXPECT_EQ(error, 0);

    // Written at positions past the end and over bytes there, and at the
    // descriptor's own position, which moves on.
    const std::string out = (dir / "out").string();
    pak::PositionalFile written(pak::createOutputDescriptor(out));
    ASSERT_GE(written.fd(), 0);
    const std::string big = input.substr(0, pak::writePieceSize * 3 + 11);
    ASSERT_TRUE(written.writeAt(100, big.data(), big.size()));
    ASSERT_TRUE(written.writeAt(50, "abc", 3));
    ASSERT_TRUE(written.writeAt(pak::atCurrentPosition, "xy", 2));
    ASSERT_TRUE(written.writeAt(pak::atCurrentPosition, "z", 1));
    std::string expected = "xyz" + std::string(47, '\0') + "abc" + std::string(47, '\0') + big;
    EXPECT_TRUE(pakgen::readFile(out) == expected);
    EXPECT_EQ(written.size(), static_cast<long long>(expected.size()));

    // A descriptor open only for writing cannot be read.
    EXPECT_EQ(written.readAt(0, &got[0], 10, error), 0u);
    EXPECT_NE(error, 0);
}

#ifndef _WIN32
TEST_F(Copy, FailedReadsAndWritesAreToldApart)
{
    // Every way, small and large runs, on and off a page: an input that
    // cannot be read is an Error of the read side, an output that takes
    // nothing (a full device, a pipe nobody reads) one of the write side,
    // each with the system's words, and nothing counts as copied.
    const auto sideAndWhy = [](const pak::Copied& c) { return c.failure ? c.failure->reason() : std::string(); };
    std::string input;
    const std::string path = randomFile("input.bin", 3u << 20, input);
    pak::PositionalFile readable(path);
    pak::PositionalFile unreadable(openForWriting(path));
    ASSERT_GE(readable.fd(), 0);
    ASSERT_GE(unreadable.fd(), 0);
    const std::string out = (dir / "out").string();
    pak::PositionalFile sink(pak::createOutputDescriptor(out));
    ASSERT_GE(sink.fd(), 0);

    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    pak::PositionalFile pipeOut(ends[1]);
    ::close(ends[0]);
    const auto before = std::signal(SIGPIPE, SIG_IGN);
    pak::PositionalFile full(openForWriting("/dev/full"));

    const std::uint64_t lengths[] = {100, pak::Copier::kernelCopyFrom, 2u << 20};
    for (const pak::CopyWay way : everyWay) {
        for (const std::uint64_t from : {std::uint64_t(0), std::uint64_t(4096 + 172)}) {
            for (const std::uint64_t length : lengths) {
                const std::string where = std::string(nameOf(way)) + ", " + std::to_string(length) + " at " +
                                          std::to_string(from);
                pak::Copier fromUnreadable(unreadable.fd(), way);
                const pak::Copied r = fromUnreadable.copy(from, length, sink.fd(), from);
                EXPECT_EQ(sideAndWhy(r), std::string("read failed: ") + std::strerror(EBADF)) << where;
                EXPECT_EQ(r.bytes, 0u) << where;

                pak::Copier copier(readable.fd(), way);
                const pak::Copied p = copier.copy(from, length, pipeOut.fd());
                EXPECT_EQ(sideAndWhy(p), std::string("write failed: ") + std::strerror(EPIPE)) << where;
                EXPECT_TRUE(p.writeFailedHere()) << where;
                EXPECT_EQ(p.bytes, 0u) << where;
                if (full.fd() >= 0) {
                    const pak::Copied d = copier.copy(from, length, full.fd());
                    EXPECT_EQ(sideAndWhy(d), std::string("write failed: ") + std::strerror(ENOSPC)) << where;
                    EXPECT_EQ(d.bytes, 0u) << where;
                }
            }
        }
    }
    std::signal(SIGPIPE, before);
}

TEST_F(Copy, AnInputCutShortWhileCopiedEndsTheCopyThere)
{
    // The input is cut to 1.5 MiB once the first bytes have arrived at the
    // other end of a pipe, while the first window is still being written:
    // the copy ends where the input now ends, without an error and without
    // a signal. (No kernel copy goes into a pipe: every way reads through
    // the window here.)
    std::string input;
    const std::string path = randomFile("input.bin", 4u << 20, input);
    const std::uint64_t cut = 3u << 19;
    for (const pak::CopyWay way : everyWay) {
        pakgen::writeFile(path, input);
        pak::PositionalFile file(path);
        ASSERT_GE(file.fd(), 0);
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        pak::PositionalFile readEnd(ends[0]);
        std::string arrived;
        std::thread reader([&] {
            char piece[65536];
            for (;;) {
                const ssize_t n = ::read(readEnd.fd(), piece, sizeof piece);
                if (n <= 0)
                    return;
                if (arrived.empty()) {
                    EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(cut)), 0);
                }
                arrived.append(piece, static_cast<std::size_t>(n));
            }
        });
        pak::Copied r;
        {
            pak::PositionalFile writeEnd(ends[1]);
            pak::Copier copier(file.fd(), way);
            r = copier.copy(0, input.size(), writeEnd.fd());
        }
        reader.join();
        EXPECT_FALSE(r.failure) << nameOf(way);
        EXPECT_EQ(r.bytes, cut) << nameOf(way);
        EXPECT_TRUE(arrived == input.substr(0, static_cast<std::size_t>(cut))) << nameOf(way);
    }
}
#endif

}  // namespace
