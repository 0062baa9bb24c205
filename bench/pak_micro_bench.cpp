// Micro-benchmarks of what gorvpak's JSON listing does for every entry:
// numbers in decimal and byte strings as JSON strings (pak/text/TextWriter.h).
// They report times; nothing here judges them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "pak/text/TextWriter.h"

namespace {

// The numbers of a listing line: an index, a flag, an offset and a length.
void BM_WriteDecimal(benchmark::State& state)
{
    std::mt19937_64 rng(7);
    std::vector<std::uint64_t> numbers;
    for (int i = 0; i < 4096; ++i) {
        const int digits = static_cast<int>(rng() % 10) + 1;
        std::uint64_t limit = 1;
        for (int d = 0; d < digits; ++d)
            limit *= 10;
        numbers.push_back(rng() % limit);
    }
    char out[20 * 4096];
    for (auto _ : state) {
        char* p = out;
        for (const std::uint64_t n : numbers)
            p = gorv::pak::writeDecimal(p, n);
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(numbers.size()));
}
BENCHMARK(BM_WriteDecimal);

// Paths and names of some 30 bytes, plain (as most are) or with a byte to
// escape every 8 (range(0)).
void BM_WriteJsonString(benchmark::State& state)
{
    std::string text;
    for (int i = 0; i < 32; ++i)
        text += state.range(0) != 0 && i % 8 == 7 ? '\\' : static_cast<char>('a' + i % 26);
    std::vector<char> out(gorv::pak::jsonStringRoom(text.size()));
    for (auto _ : state) {
        char* end = gorv::pak::writeJsonString(out.data(), text.data(), text.size());
        benchmark::DoNotOptimize(end);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_WriteJsonString)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
