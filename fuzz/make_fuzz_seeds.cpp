// Writes the fuzz seed corpora: valid and nearly valid archives of both
// layouts, built with PakWriter.
//
//   make_fuzz_seeds <extract-dir> <info-dir>
//
// Extraction seeds carry the harness's flag byte in front (bit 0 quiet,
// bit 1 verbose, bit 2 no separate entry stream); each archive is written
// with every flag combination.
// Information seeds are the archives as they are, plus a few bare headers.
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "PakWriter.h"

namespace {

using Seeds = std::vector<std::pair<std::string, std::string>>;

std::string repeatAlphabet(std::size_t n, char first)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += static_cast<char>(first + static_cast<char>(i % 26));
    return s;
}

pakgen::V1Archive sampleV1()
{
    pakgen::V1Archive a;
    a.names = {{"TEXT", 0x1f, "readme", {}}, {"MESH", 0xa1b2c3, "ship_hull", {}}};
    a.entries = {
        {0, "TEXT", 0x1f, "Hello, v1\n", {}, {}},
        {1, "MESH", 0xa1b2c3, std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8), {}, {}},
        {0, "WAVE", 0x200, std::string(300, 'w'), {}, {}},
    };
    return a;
}

pakgen::V3Archive sampleV3()
{
    pakgen::V3Archive a;
    a.names = {{"intro_text", "TEXT", 0xab, 0x5}, {"hud", "TXTR", 0x1, 0x2}};
    a.entries = {
        {0, "TEXT", 0xab, 0x5, 0xc0, "Hello, v3\n", {}, {}},
        {1, "TXTR", 0x1, 0x2, 0x3, std::string(300, 't'), {}, {}},
    };
    a.extraSections = {{"MISC", 0x1234}};
    return a;
}

Seeds v1Seeds()
{
    Seeds s;
    s.push_back({"v1-sample", pakgen::build(sampleV1())});
    s.push_back({"v1-empty", pakgen::build(pakgen::V1Archive{})});

    pakgen::V1Archive a = sampleV1();
    a.names.push_back({"LONG", 0x77, repeatAlphabet(2500, 'a'), {}});
    a.names.push_back({"EXAC", 0x78, std::string(1000, 'e'), {}});
    s.push_back({"v1-long-names", pakgen::build(a)});

    a = pakgen::V1Archive{};
    a.entries = {{0, "DUPE", 7, "first", {}, {}}, {0, "DUPE", 7, "second", {}, {}}, {1, "DUPE", 7, "third", {}, {}}};
    s.push_back({"v1-same-path", pakgen::build(a)});

    a = sampleV1();
    a.entries[0].tag = std::string("../x", 4);
    a.entries[1].tag = std::string("A\0BC", 4);
    s.push_back({"v1-odd-tags", pakgen::build(a)});

    a = sampleV1();
    a.entries[0].length = 5000;
    a.entries[1].offset = 0xfffffff0u;
    s.push_back({"v1-past-the-end", pakgen::build(a)});

    a = sampleV1();
    a.size = 1;
    s.push_back({"v1-header-size", pakgen::build(a)});

    a = sampleV1();
    a.entries[1].isCompressed = 2;
    s.push_back({"v1-compression-flag", pakgen::build(a)});

    a = pakgen::V1Archive{};
    a.nameCount = 0xffffffffu;
    s.push_back({"v1-huge-name-count", pakgen::build(a)});

    a = sampleV1();
    a.entryCount = 0x10000;
    s.push_back({"v1-huge-entry-count", pakgen::build(a)});

    a = sampleV1();
    a.names[0].nameLength = 0x7fffffff;
    s.push_back({"v1-huge-name-length", pakgen::build(a)});

    a = pakgen::V1Archive{};
    for (std::uint32_t i = 0; i < 40; ++i)
        a.entries.push_back({i % 2, "DATA", 0x100 + i, std::string(i, static_cast<char>('a' + i % 26)), {}, {}});
    s.push_back({"v1-many", pakgen::build(a)});

    const std::string whole = pakgen::build(sampleV1());
    for (std::size_t cut : {10u, 20u, 50u, 90u})
        s.push_back({"v1-cut-" + std::to_string(cut), whole.substr(0, cut)});
    return s;
}

Seeds v3Seeds()
{
    Seeds s;
    s.push_back({"v3-sample", pakgen::build(sampleV3())});
    s.push_back({"v3-empty", pakgen::build(pakgen::V3Archive{})});

    pakgen::V3Archive a = sampleV3();
    a.names.insert(a.names.begin(), {repeatAlphabet(2345, 'A'), "LONG", 0x9, 0xa});
    a.names.push_back({"", "NONE", 0, 0});
    a.names.push_back({std::string(1000, 'k'), "KILO", 1, 1});
    s.push_back({"v3-long-names", pakgen::build(a)});

    a = pakgen::V3Archive{};
    a.size = 0xffffffffu;
    a.entries = {{0, "SAME", 1, 0x23, 0, "first", {}, {}}, {0, "SAME", 0x12, 0x3, 0, "second", {}, {}},
                 {1, "ZERO", 0, 0, 0, "", {}, {}}};
    s.push_back({"v3-same-path", pakgen::build(a)});

    a = sampleV3();
    a.entryTableSize = 0x34 + 16;
    std::string shifted = pakgen::build(a);
    shifted.insert(shifted.size() - 310, std::string(16, '\xee'));
    s.push_back({"v3-shifted-data", shifted});

    a = sampleV3();
    a.entries[0].tag = std::string("a/b\0", 4);
    a.entries[1].length = 100000;
    s.push_back({"v3-odd-tags-past-the-end", pakgen::build(a)});

    a = sampleV3();
    a.entries[1].comp = 7;
    s.push_back({"v3-compression-flag", pakgen::build(a)});

    for (std::uint32_t count : {0u, 1u, 7u, 0x1000u}) {
        a = sampleV3();
        a.sectionCount = count;
        s.push_back({"v3-sections-" + std::to_string(count), pakgen::build(a)});
    }

    a = sampleV3();
    a.nameTableSize = 0x100000;
    s.push_back({"v3-entry-table-past-the-end", pakgen::build(a)});

    a = sampleV3();
    a.nameTableSize = 0;
    s.push_back({"v3-tables-overlap", pakgen::build(a)});

    // An entry table section so large that the entry lies at 4 GiB, far past
    // the archive's end; summed in 32 bits its position would wrap to the
    // archive's first byte.
    a = pakgen::V3Archive{};
    a.entryTableSize = 0xffffff00u;
    const std::uint64_t dataStart = 128 + 4 + std::uint64_t{0xffffff00u};
    a.entries = {{0, "WRAP", 1, 2, 3, "", 8, static_cast<std::uint32_t>(0x100000000u - dataStart % 0x100000000u)}};
    s.push_back({"v3-data-past-4gib", pakgen::build(a)});

    a = pakgen::V3Archive{};
    for (std::uint16_t i = 0; i < 30; ++i)
        a.entries.push_back({static_cast<std::uint32_t>(i % 2), "DATA", i, i, static_cast<std::uint16_t>(i * 3),
                             std::string(i, 'd'), {}, {}});
    s.push_back({"v3-many", pakgen::build(a)});

    const std::string whole = pakgen::build(sampleV3());
    for (std::size_t cut : {40u, 70u, 130u, 160u, 200u})
        s.push_back({"v3-cut-" + std::to_string(cut), whole.substr(0, cut)});
    return s;
}

Seeds headerSeeds()
{
    return {
        {"header-empty", ""},
        {"header-short", std::string("\x00\x03\x00\x05\x00", 5)},
        {"header-v1", std::string("\x00\x03\x00\x05\x00\x00\x00\x00", 8)},
        {"header-v3", std::string("\x00\x00\x00\x02\xff\xff\xff\xff", 8)},
        {"header-swapped", std::string("\x00\x05\x00\x03\x00\x00\x00\x00", 8)},
    };
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: make_fuzz_seeds <extract-dir> <info-dir>\n";
        return 2;
    }
    const std::filesystem::path extractDir = argv[1];
    const std::filesystem::path infoDir = argv[2];
    try {
        std::filesystem::create_directories(extractDir);
        std::filesystem::create_directories(infoDir);
        Seeds all = v1Seeds();
        for (auto& seed : v3Seeds())
            all.push_back(std::move(seed));
        for (auto& seed : headerSeeds())
            all.push_back(std::move(seed));
        for (const auto& seed : all) {
            pakgen::writeFile((infoDir / seed.first).string(), seed.second);
            for (char flags = 0; flags < 8; ++flags)
                pakgen::writeFile((extractDir / (seed.first + "-f" + std::to_string(flags))).string(),
                                  std::string(1, flags) + seed.second);
        }
        std::cout << "wrote " << all.size() << " seeds into " << infoDir.string() << " and " << 8 * all.size()
                  << " into " << extractDir.string() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "make_fuzz_seeds: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
