// Writes the fuzz seed corpora: valid and nearly valid archives of both
// layouts, built with PakWriter, and name sets for the path naming.
//
//   make_fuzz_seeds <extract-dir> <info-dir> [<index-dir> <paths-dir> [<pack-dir> [<manifest-dir>]]]
//
// Extraction seeds carry the harness's flag byte in front (bit 0 quiet,
// bit 1 verbose, bit 2 no separate entry stream); each archive is written
// with every flag combination.
// Information seeds are the archives as they are, plus a few bare headers.
// Tables seeds are the same archives and a few more whose indexes the
// soundness check has something to say about (overlapping and shared data,
// duplicate and orphan names, shared keys, gorvdump name clashes, section
// tables past 128, declared sizes that differ from the tables).
// Path seeds are records in fuzz_paths' format (see there) with hostile,
// clashing and reserved names.
// Pack seeds are the index seeds and archives that are odd but can be
// unpacked and packed again (bytes between and after the entries, shared and
// overlapping data, extra sections, tables that overlap), each also with two
// bytes appended that pick the entry to change and how (see fuzz_pack).
// Manifest seeds are the manifests of the pack seeds that unpack writes
// whole, as unpack writes them (paths, fingerprints of shared entries, long
// names, uncovered runs), and two in fuzz_manifest's expanded form (deep
// nesting, many keys in a record).
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "PakWriter.h"
#include "pak/manifest/Manifest.h"
#include "pak/names/Paths.h"
#include "pak/format/Reader.h"
#include "pak/format/Coverage.h"
#include "pak/format/Writer.h"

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

// Archives whose indexes are readable but not sound.
Seeds indexSeeds()
{
    Seeds s;
    pakgen::V1Archive a;
    a.names = {{"TEXT", 1, "one", {}}, {"TEXT", 1, "one again", {}}, {"GONE", 9, "orphan", {}}};
    a.entries = {
        {0, "TEXT", 1, "first entry", {}, {}},
        {0, "TEXT", 1, "same key", {}, {}},
        {0, "DATA", 2, "", 5, 30},      // inside the name table
        {0, "DATA", 3, "", 11, 0},      // over the header
        {1, "DATA", 4, "x", 4000, {}},  // past the end
        {0, "DATA", 5, "", 4, 10},      // the same bytes as the next one
        {0, "DATA", 6, "", 4, 10},
    };
    s.push_back({"v1-unsound", pakgen::build(a)});

    pakgen::V3Archive b;
    b.names = {{"clash", "TEXT", 0xab, 0x5}, {"dup", "TEXT", 0xab, 0x5}, {"nobody", "NONE", 1, 1}};
    b.entries = {
        {0, "TEXT", 0xab, 0x5, 0xc0, "ab 5 c0", {}, {}},
        {0, "TEXT", 0xa, 0xb5, 0xc0, "a b5 c0", {}, {}},
        {0, "TEXT", 0xab, 0x5, 0xc0, "shared key", {}, {}},
        {1, "DATA", 1, 2, 3, "", 8, 0},
        {1, "DATA", 1, 2, 4, "", 8, 4},
    };
    s.push_back({"v3-unsound", pakgen::build(b)});

    b = pakgen::V3Archive{};
    b.entries = {{0, "TEXT", 1, 2, 3, "x", {}, {}}};
    b.sectionCount = 9;  // the section table runs past 128
    s.push_back({"v3-sections-past-128", pakgen::build(b)});

    b = pakgen::V3Archive{};
    b.names = {{"n", "TEXT", 1, 2}};
    b.entries = {{0, "TEXT", 1, 2, 3, "x", {}, {}}};
    b.nameTableSize = 40;
    b.entryTableSize = 4;
    s.push_back({"v3-declared-sizes", pakgen::build(b)});
    return s;
}

// One record of fuzz_paths' input.
std::string pathRecord(unsigned flags, const std::string& tag, unsigned char id, const std::string& name)
{
    std::string r(1, static_cast<char>(flags));
    pakgen::putTag(r, tag);
    r += static_cast<char>(id);
    r += static_cast<char>((name.size() >> 8) & 0xff);
    r += static_cast<char>(name.size() & 0xff);
    return r + name;
}

Seeds pathSeeds()
{
    const unsigned named = 2, notKept = 4, comp = 1;
    std::string hostile;
    const char* const names[] = {"..\\..\\x", "/abs", "C:\\x", "a/./b", "CON", "nul.txt", "Com1 .a",
                                 "lpt\xb9", "x.TEXT/under", "", "a//b", "trailing. ", "gorvpak",
                                 "q\"<>|?*:", "ctl\x01\x1f", "Caf\xc9", "caf\xe9", "README", "readme"};
    unsigned char id = 1;
    for (const char* n : names)
        hostile += pathRecord(named, "TEXT", id++, n);
    hostile += pathRecord(named, "json", 0x10, "gorvpak");
    hostile += pathRecord(named, ". . ", 0x11, "dots");
    hostile += pathRecord(named, "A/B\\", 0x12, "tagged");
    hostile += pathRecord(named, std::string("\0\0\0\0", 4), 0x13, "zero");

    std::string clashing;
    for (unsigned k = 0; k < 6; ++k)
        clashing += pathRecord(k % 2 ? named : 0, k % 3 ? "TEXT" : "text", 7, "same");
    clashing += pathRecord(named, "TEXT", 8, "0_7");
    clashing += pathRecord(named, "TEXT", 9, "0_7~2");
    clashing += pathRecord(named | comp, "TEXT", 7, "dir/file");
    clashing += pathRecord(named, "TEXT", 10, "dir/file.TEXT/deeper");
    clashing += pathRecord(named | notKept, "LONG", 11, "");
    clashing += pathRecord(named, "TEXT", 12, std::string(300, 'n'));
    clashing += pathRecord(named, "TEXT", 13, std::string(255, 'a') + "/b");
    clashing += pathRecord(named, "TEXT", 14, std::string(250, 'c'));  // 255 bytes with the tag
    clashing += pathRecord(named, "TEXT", 15, std::string(251, 'd'));  // 256
    clashing += pathRecord(named, "TEXT", 0x90, "long id");

    std::string v3;
    for (unsigned k = 0; k < 8; ++k)
        v3 += pathRecord(named | (k << 3), "MESH", static_cast<unsigned char>(k % 3), "ships\\hull");

    // Flags: bit 0 version 3, bit 1 create the files, bit 2 by ids.
    return {
        {"paths-hostile-v1", std::string(1, '\0') + hostile},
        {"paths-hostile-v1-create", std::string(1, '\2') + hostile},
        {"paths-hostile-v1-ids", std::string(1, '\4') + hostile},
        {"paths-clashing-v1", std::string(1, '\0') + clashing},
        {"paths-clashing-v1-ids", std::string(1, '\4') + clashing},
        {"paths-clashing-v3-create", std::string(1, '\3') + clashing},
        {"paths-v3", std::string(1, '\1') + v3},
        {"paths-v3-ids-create", std::string(1, '\7') + v3},
        {"paths-empty", std::string(1, '\2')},
    };
}

// Readable archives whose entries all lie inside the file, with what
// packing must carry over: gaps, shared and overlapping data, sections past
// the first two, tables that overlap each other.
Seeds packSeeds()
{
    Seeds s;
    pakgen::V1Archive a;
    a.names = {{"TEXT", 1, "one", {}}, {"DATA", 2, "two", {}}};
    a.entries = {
        {0, "TEXT", 1, "first entry and bytes after it", 11, {}},  // 19 bytes nobody reads
        {1, "DATA", 2, "second", {}, {}},
        {0, "DATA", 3, "", 6, 8},  // over the name table
    };
    s.push_back({"v1-gaps-and-table-data", pakgen::build(a) + "trailing bytes"});

    // The data from 116, after the empty name table and five entry records.
    a = pakgen::V1Archive{};
    a.entries = {
        {0, "SAME", 1, "shared bytes", {}, {}},
        {0, "SAME", 2, "", 12, 116},   // the same bytes as entry 0
        {0, "PART", 3, "", 6, 122},    // the second half of them
        {1, "ZERO", 4, "", 0, 1000},   // empty, past the end
        {0, "LAST", 5, "tail", {}, {}},
    };
    s.push_back({"v1-shared-and-overlapping", pakgen::build(a)});

    pakgen::V3Archive b;
    b.names = {{"hud", "TXTR", 1, 2}, {"intro", "TEXT", 3, 4}};
    b.entries = {
        {0, "TXTR", 1, 2, 3, "texture bytes", {}, {}},
        {1, "TEXT", 3, 4, 5, "", 7, 2},  // inside the first entry's data
        {0, "TEXT", 3, 4, 6, "text", {}, {}},
    };
    b.extraSections = {{"MISC", 0x1234}, {"MORE", 7}, {"LAST", 0}};
    s.push_back({"v3-extra-sections-overlapping", pakgen::build(b)});

    b = pakgen::V3Archive{};
    b.names = {{"n", "TEXT", 1, 2}};
    b.entries = {{0, "TEXT", 1, 2, 3, "abc", {}, {}}, {0, "TEXT", 1, 2, 4, "defgh", 2, {}}};
    // Sections 0 and 1 declare room after the tables (18 and 52 bytes):
    // filled with bytes nobody reads, as is the end of the archive.
    b.nameTableSize = 18 + 7;
    b.entryTableSize = 52 + 5;
    std::string roomy = pakgen::build(b);
    roomy.insert(128 + 18 + 52, "room1");
    roomy.insert(128 + 18, "room0..");
    s.push_back({"v3-declared-room", roomy + std::string(5, '\x7f')});

    b = pakgen::V3Archive{};
    b.entries = {{0, "TEXT", 1, 2, 3, "x", {}, {}}, {0, "DATA", 1, 2, 4, "yz", {}, {}}};
    b.sectionCount = 8;  // runs into the name table: not laid out anew
    s.push_back({"v3-eight-sections", pakgen::build(b)});
    return s;
}

// The manifest unpack writes for the archive `bytes` stored at `path`; ""
// when unpack would not write it whole.
std::string manifestOf(const std::string& path, const std::string& bytes)
{
    namespace pak = gorv::pak;
    pak::Manifest m;
    pak::Error error;
    try {
        if (!pak::readIndex(path, m.catalog, error) || m.catalog.tables.layout == pak::Layout::unknown)
            return "";
    } catch (const pak::Error&) {
        return "";
    }
    const pak::Catalog& c = m.catalog;
    const pak::Tables& x = c.tables;
    for (const pak::Entry& e : x.entries)
        if (e.length != 0 && (e.position > bytes.size() || bytes.size() - e.position < e.length))
            return "";
    const std::vector<bool> shared = pak::sharedEntries(x);
    std::vector<gorv::u32> nameOf;
    m.paths = pak::assignPaths(c, pak::NameKeys(c.names), pak::Naming::names, pak::NameRules::posix, nameOf).strings();
    for (std::size_t i = 0; i < x.entries.size(); ++i) {
        const pak::Entry& e = x.entries[i];
        m.written.push_back(true);
        if (shared[i])
            m.sums[static_cast<gorv::u32>(i)] = pak::addToFingerprint(
                pak::fingerprintStart, bytes.data() + (e.length != 0 ? e.position : 0), e.length);
    }
    for (std::size_t i = 0; i < c.names.size(); ++i) {
        const pak::NameRecord& n = c.names[i];
        const std::uint64_t length = c.nameLength(i);
        if (!n.kept() && n.nameOffset <= bytes.size() && bytes.size() - n.nameOffset >= length)
            m.catalog.longNames[static_cast<gorv::u32>(i)] = bytes.substr(n.nameOffset, length);
    }
    m.gaps = pak::uncoveredRuns(x);
    return pak::manifestText(m);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 7 || argc == 4) {
        std::cerr << "usage: make_fuzz_seeds <extract-dir> <info-dir> [<index-dir> <paths-dir> [<pack-dir> "
                     "[<manifest-dir>]]]\n";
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
        if (argc >= 5) {
            const std::filesystem::path indexDir = argv[3];
            const std::filesystem::path pathsDir = argv[4];
            std::filesystem::create_directories(indexDir);
            std::filesystem::create_directories(pathsDir);
            for (auto& seed : indexSeeds())
                all.push_back(std::move(seed));
            for (const auto& seed : all)
                pakgen::writeFile((indexDir / seed.first).string(), seed.second);
            const Seeds paths = pathSeeds();
            for (const auto& seed : paths)
                pakgen::writeFile((pathsDir / seed.first).string(), seed.second);
            std::cout << "wrote " << all.size() << " seeds into " << indexDir.string() << " and " << paths.size()
                      << " into " << pathsDir.string() << "\n";
        }
        if (argc >= 6) {
            // Each archive as it is (the change its last bytes happen to
            // pick), and with two bytes appended that pick one (fuzz_pack):
            // entry k given its old bytes again; a shorter prefix, compact;
            // 4 bytes more; new bytes of the same length; 1 byte more,
            // compact.
            const std::filesystem::path packDir = argv[5];
            std::filesystem::create_directories(packDir);
            for (auto& seed : packSeeds())
                all.push_back(std::move(seed));
            std::size_t written = 0;
            for (const auto& seed : all) {
                pakgen::writeFile((packDir / seed.first).string(), seed.second);
                ++written;
                const unsigned hows[] = {0x40, 0x80 | 0x04 | 1, 0x0c | 2, 0, 0x80 | 0x40 | 2};
                for (unsigned k = 0; k < 5; ++k) {
                    const unsigned how = hows[k];
                    std::string changed = seed.second;
                    changed += static_cast<char>(how);
                    changed += static_cast<char>(k);
                    pakgen::writeFile((packDir / (seed.first + "-change" + std::to_string(k))).string(), changed);
                    ++written;
                }
            }
            std::cout << "wrote " << written << " seeds into " << packDir.string() << "\n";
            if (argc == 7) {
                const std::filesystem::path manifestDir = argv[6];
                std::filesystem::create_directories(manifestDir);
                std::size_t manifests = 0;
                std::string withEntries;
                for (const auto& seed : all) {
                    const std::string text = manifestOf((packDir / seed.first).string(), seed.second);
                    if (text.empty())
                        continue;
                    pakgen::writeFile((manifestDir / (seed.first + ".json")).string(), text);
                    ++manifests;
                    if (withEntries.empty() && text.find("{\"index\":0,") != std::string::npos)
                        withEntries = text;
                }
                // In fuzz_manifest's expanded form (a count, then pieces
                // separated by the byte 1): a manifest with a field of
                // 131,070 nested arrays, and one whose first entry has
                // 65,535 distinct keys.
                if (!withEntries.empty()) {
                    const std::string count("\x01\xff\xff", 3);
                    const std::size_t top = withEntries.find('{') + 1;
                    const std::size_t entry = withEntries.find("{\"index\":0,") + 1;
                    const std::pair<const char*, std::string> expanded[] = {
                        {"expanded-nesting", count + withEntries.substr(0, top) + "\"x\":\x01[[\x01\x01]]\x01," +
                                                 withEntries.substr(top)},
                        {"expanded-keys", count + withEntries.substr(0, entry) + "\x01\"k\x02\":0,\x01\x01\x01" +
                                              withEntries.substr(entry)},
                    };
                    for (const auto& e : expanded) {
                        pakgen::writeFile((manifestDir / e.first).string(), e.second);
                        ++manifests;
                    }
                }
                std::cout << "wrote " << manifests << " seeds into " << manifestDir.string() << "\n";
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "make_fuzz_seeds: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
