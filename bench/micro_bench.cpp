// Micro-benchmarks of the two things the unpacker does per entry: the copy
// of one entry into a file of its own (gorv::dumpFile) and the progress line
// (gorv::showProgress). They report times; nothing here judges them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include "Main.h"

#if defined(__GLIBCXX__)
#include <ext/stdio_sync_filebuf.h>
#endif

namespace fs = std::filesystem;

namespace {

const std::size_t archiveSize = 9u << 20;

// A scratch archive of pseudo-random bytes, written once per process.
const std::string& scratchArchive()
{
    static const std::string path = [] {
        const fs::path dir = fs::temp_directory_path() / "gorvdump_micro_bench";
        fs::create_directories(dir);
        const std::string p = (dir / "source.pak").string();
        std::vector<char> bytes(archiveSize);
        unsigned x = 12345;
        for (char& c : bytes) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 24);
        }
        std::FILE* f = std::fopen(p.c_str(), "wb");
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
            std::cerr << "micro_bench: cannot write " << p << "\n";
        return p;
    }();
    return path;
}

// Copies one entry of the given length as the program does: through an
// entry stream, entry after entry in the order they lie.
void BM_DumpFile(benchmark::State& state)
{
    const gorv::u32 length = static_cast<gorv::u32>(state.range(0));
    gorv::EntryStream archive = gorv::openEntryStream(scratchArchive());
    if (!archive.file) {
        state.SkipWithError("cannot open the scratch archive");
        return;
    }
    std::string out = (fs::path(scratchArchive()).parent_path() / "entry.bin").string();
    const gorv::u32 span = static_cast<gorv::u32>(archiveSize) - length;
    gorv::u32 offset = 0;
    for (auto _ : state) {
        // Each entry goes into a new file, as in a fresh output directory
        // (ext4 writes out a file that is truncated and written again at once).
        state.PauseTiming();
        std::remove(out.c_str());
        state.ResumeTiming();
        gorv::dumpFile(out, archive.file.get(), offset, length, false);
        offset = span == 0 ? 0 : (offset + length) % span;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * length);
    if (gorv::numFailures != 0)
        state.SkipWithError("an entry was not written in full");
}
BENCHMARK(BM_DumpFile)->Arg(0)->Arg(1024)->Arg(4096)->Arg(64 << 10)->Arg(1 << 20)->Arg(8 << 20);

// The same through a single archive stream whose position is put back after
// every entry (what the readers do without an entry stream).
void BM_DumpFileKeepPosition(benchmark::State& state)
{
    const gorv::u32 length = static_cast<gorv::u32>(state.range(0));
    gorv::FilePtr archive(gorv::openArchive(scratchArchive()));
    if (!archive) {
        state.SkipWithError("cannot open the scratch archive");
        return;
    }
    std::string out = (fs::path(scratchArchive()).parent_path() / "entry.bin").string();
    const gorv::u32 span = static_cast<gorv::u32>(archiveSize) - length;
    gorv::u32 offset = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::remove(out.c_str());
        state.ResumeTiming();
        gorv::dumpFile(out, archive.get(), offset, length);
        offset = span == 0 ? 0 : (offset + length) % span;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * length);
    if (gorv::numFailures != 0)
        state.SkipWithError("an entry was not written in full");
}
BENCHMARK(BM_DumpFileKeepPosition)->Arg(1024)->Arg(4096)->Arg(1 << 20);

// A stream buffer that discards everything, standing in for the console.
class NullBuffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

void BM_ShowProgress(benchmark::State& state)
{
    NullBuffer null;
    std::streambuf* const old = std::cout.rdbuf(&null);
    const gorv::u32 count = 100000;
    gorv::u32 index = 0;
    for (auto _ : state) {
        gorv::showProgress(index, count);
        index = index + 1 == count ? 0 : index + 1;
    }
    std::cout.rdbuf(old);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ShowProgress);

#if defined(__GLIBCXX__)
// The line as the program writes it: std::cout synchronised with a C stream
// (here one on /dev/null), so every piece goes through stdio.
void BM_ShowProgressThroughStdio(benchmark::State& state)
{
    std::FILE* sink = std::fopen("/dev/null", "w");
    if (!sink) {
        state.SkipWithError("cannot open /dev/null");
        return;
    }
    {
        __gnu_cxx::stdio_sync_filebuf<char> synced(sink);
        std::streambuf* const old = std::cout.rdbuf(&synced);
        const gorv::u32 count = 100000;
        gorv::u32 index = 0;
        for (auto _ : state) {
            gorv::showProgress(index, count);
            index = index + 1 == count ? 0 : index + 1;
        }
        std::cout.rdbuf(old);
    }
    std::fclose(sink);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ShowProgressThroughStdio);
#endif

}  // namespace

BENCHMARK_MAIN();
