// Tests of what gorvpak holds and writes for archives of millions of
// entries: the index (pak/format/Catalog.h) against the records the reader hands
// out, the names of the entries found block by block, and the manifest
// written record by record against its whole text.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "Host.h"
#include "PakWriter.h"
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif
#include "pak/base/ByteStore.h"
#include "pak/files/MappedFile.h"
#include "pak/format/Catalog.h"
#include "pak/format/EntryKey.h"
#include "pak/manifest/Manifest.h"
#include "pak/names/Paths.h"
#include "pak/format/Reader.h"

namespace fs = std::filesystem;
using namespace gorv;

namespace {

class Catalog : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() /
              (std::string("gorv_pak_catalog_") + info->name() + "_" + std::to_string(std::random_device{}()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string write(const std::string& bytes, const std::string& name = "a.pak")
    {
        const std::string path = (dir / name).string();
        pakgen::writeFile(path, bytes);
        return path;
    }

    static std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The records of the archive at `path` as the reader hands them out
    // through the stream, each name with its bytes when kept.
    static pakgen::HandedOut handedOut(const std::string& path)
    {
        FilePtr f(std::fopen(path.c_str(), "rb"));
        EXPECT_TRUE(f);
        return pakgen::handedOut(f.get());
    }

    fs::path dir;
};

// Names that clash, lead out of the directory, need cleaning, are too long
// for a component or to be kept, and entries named by no record.
std::string nameFor(std::mt19937& rng, std::size_t i)
{
    static const char* const parts[] = {"a", "B", "dir", "..", ".", "", "CON", "x.y", "trail. ", "c:", "\xe9t\xe9",
                                        "gorvpak.json", "A", "b", "0_1.TEXT", "sub\\deep", "nul\x01"};
    std::string name;
    const int n = static_cast<int>(rng() % 4);
    for (int k = 0; k < n; ++k) {
        if (k > 0)
            name += rng() % 2 ? "/" : "\\";
        name += parts[rng() % (sizeof parts / sizeof parts[0])];
    }
    if (i % 97 == 5)
        name += std::string(300, 'l');
    return name;
}

// A random index of `count` entries and about as many names, with keys that
// repeat.
void randomIndex(unsigned seed, std::size_t count, pak::Layout layout, pak::Catalog& catalog)
{
    std::mt19937 rng(seed);
    static const char* const tags[] = {"TEXT", "MESH", "DDS ", "a<b\x01"};
    catalog = pak::Catalog();
    pak::Tables& index = catalog.tables;
    index.layout = layout;
    for (std::size_t i = 0; i < count; ++i) {
        pak::Entry e;
        std::memcpy(e.tag, tags[rng() % 4], 4);
        e.comp = rng() % 2;
        e.id1 = static_cast<u32>(rng() % (count / 2 + 1));
        e.id2 = static_cast<u16>(rng() % 3);
        e.id3 = static_cast<u16>(rng() % 3);
        index.entries.push_back(e);
        if (rng() % 5 != 0) {
            pak::Name n;
            std::memcpy(n.tag, e.tag, 4);
            n.id1 = rng() % 7 == 0 ? static_cast<u32>(rng()) : e.id1;
            n.id2 = e.id2;
            n.name = nameFor(rng, i);
            n.nameLength = n.name.size();
            n.kept = true;
            n.nameOffset = 1000 + i;
            if (rng() % 50 == 0) {
                n.kept = false;
                n.nameLength = pak::maxKeptName + 1;
                n.name.clear();
            }
            catalog.addName(n);
        }
    }
}

}  // namespace

TEST(PakByteStore, StringsComeBackAcrossBlocks)
{
    pak::ByteStore store;
    std::vector<std::string> kept;
    std::vector<pak::ByteStore::Ref> refs;
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; ++i) {
        std::string s(rng() % 2000, '\0');
        for (char& c : s)
            c = static_cast<char>(rng());
        if (i == 100)
            s.assign(pak::ByteStore::maxLength, 'm');
        refs.push_back(store.add(s));
        kept.push_back(s);
    }
    for (std::size_t i = 0; i < kept.size(); ++i) {
        ASSERT_EQ(store.view(refs[i]), kept[i]) << i;
        EXPECT_EQ(pak::ByteStore::length(refs[i]), kept[i].size());
    }
    EXPECT_THROW(store.add(std::string(pak::ByteStore::maxLength + 1, 'x')), std::length_error);
}

TEST_F(Catalog, HoldsWhatTheReaderHandsOut)
{
    const std::string over(pak::maxKeptName + 1, 'o');
    pakgen::V1Archive a1;
    a1.names = {{"TEXT", 0x1f, "readme", {}}, {"LONG", 2, over, {}}, {"EMPT", 3, "", {}}};
    a1.entries = {{0, "TEXT", 0x1f, "Hello", {}, {}}, {1, "MESH", 0xa1b2c3d4u, "xyz", {}, 0xfffffff0u}};
    pakgen::V3Archive a3;
    a3.names = {{"intro", "TEXT", 0xab, 0x5}, {over, "LONG", 2, 0}, {"", "NONE", 0, 0}};
    a3.entries = {{0, "TEXT", 0xab, 0x5, 0xc0, "Hello", {}, {}}, {1, "TXTR", 0x1, 0x2, 0x3, "wave", {}, {}}};
    a3.extraSections = {{"MISC", 0x1234}};

    // Read through the stream (readCatalog, and readIndex by path), and read
    // from the file mapped into memory (where the host maps files), the
    // names then kept where it holds them.
    enum Way { streamed, byPath, mapped };
    for (const Way way : {streamed, byPath, mapped})
    for (const std::string& bytes : {pakgen::build(a1), pakgen::build(a3)}) {
        SCOPED_TRACE(way);
        const std::string path = write(bytes);
        const pakgen::HandedOut index = handedOut(path);
        pak::Catalog c;
        if (way == byPath) {
            pak::Error error;
            ASSERT_TRUE(pak::readIndex(path, c, error)) << error.reason();
        } else {
            FilePtr f(std::fopen(path.c_str(), "rb"));
            ASSERT_TRUE(f);
            pak::CatalogReading reading;
            if (way == mapped)
                reading.shrunkMessage = "cut short\n";
            pak::readCatalog(f.get(), c, reading);
        }
#ifndef _WIN32
        EXPECT_EQ(c.mapping.data() != nullptr, way == mapped);
        EXPECT_EQ(c.mapping.holds(c.tables.nameTable.offset, c.tables.namesEnd - c.tables.nameTable.offset),
                  way == mapped);
#endif

        EXPECT_EQ(c.tables.layout, index.layout);
        EXPECT_EQ(c.tables.fileSize, index.fileSize);
        EXPECT_EQ(c.tables.nameCount, index.nameCount);
        EXPECT_EQ(c.tables.dataStart, index.dataStart);
        EXPECT_EQ(c.tables.namesEnd, index.namesEnd);
        ASSERT_EQ(c.tables.sections.size(), index.sections.size());
        for (std::size_t i = 0; i < index.sections.size(); ++i) {
            EXPECT_EQ(c.tables.sections[i].recordOffset, index.sections[i].recordOffset);
            EXPECT_EQ(c.tables.sections[i].dataLength, index.sections[i].dataLength);
        }
        ASSERT_EQ(c.tables.entries.size(), index.entries.size());
        for (std::size_t i = 0; i < index.entries.size(); ++i) {
            EXPECT_EQ(c.tables.entries[i].recordOffset, index.entries[i].recordOffset);
            EXPECT_EQ(c.tables.entries[i].position, index.entries[i].position);
            EXPECT_EQ(std::memcmp(c.tables.entries[i].tag, index.entries[i].tag, 4), 0);
        }
        ASSERT_EQ(c.names.size(), index.names.size());
        for (std::size_t i = 0; i < index.names.size(); ++i) {
            const pak::Name& a = index.names[i];
            const pak::NameRecord& b = c.names[i];
            EXPECT_EQ(c.recordOffset(i), a.recordOffset) << i;
            EXPECT_EQ(std::memcmp(b.tag, a.tag, 4), 0) << i;
            EXPECT_EQ(b.id1, a.id1) << i;
            EXPECT_EQ(b.id2, a.id2) << i;
            EXPECT_EQ(b.extra, a.extra) << i;
            EXPECT_EQ(b.nameOffset, a.nameOffset) << i;
            EXPECT_EQ(c.nameLength(i), a.nameLength) << i;
            EXPECT_EQ(b.kept(), a.kept) << i;
            EXPECT_EQ(c.name(i), a.name) << i;
            EXPECT_EQ(c.nameToWrite(i), a.name) << i;  // none for the long one: nothing gave its bytes
        }
    }
}

#ifndef _WIN32
// With names read in place, a name the mapping holds is left there and any
// other is copied: mappings that end before, inside and after each name.
TEST_F(Catalog, NamesAreReadInPlaceOnlyWhereTheMappingHoldsThem)
{
    pakgen::V1Archive a1;
    a1.names = {{"TEXT", 1, "first/name", {}}, {"TEXT", 2, "", {}}, {"MESH", 3, "third", {}}};
    pakgen::V3Archive a3;
    a3.names = {{"first/name", "TEXT", 1, 0}, {"", "TEXT", 2, 0}, {"third", "MESH", 3, 0}};
    for (const std::string& bytes : {pakgen::build(a1), pakgen::build(a3)}) {
        const std::string path = write(bytes);
        const pakgen::HandedOut index = handedOut(path);
        ASSERT_EQ(index.names.size(), 3u);
        FilePtr f(std::fopen(path.c_str(), "rb"));
        ASSERT_TRUE(f);
        for (std::uint64_t cut = index.nameTable.offset; cut <= index.namesEnd + 1; ++cut) {
            SCOPED_TRACE(cut);
            const pak::MappedFile mapping(f.get(), cut, "cut short\n", 2);
            ASSERT_TRUE(mapping.data());
            std::vector<std::string> names;
            pak::Handler h;
            h.namesInPlace = true;
            h.name = [&](const pak::Tables& x, gorv::u32, const pak::Name& n) {
                const bool held = mapping.holds(n.nameOffset, n.nameLength);
                // Version 3's name is left in place with the zero after it.
                const std::uint64_t zero = x.layout == pak::Layout::v3 ? 1 : 0;
                if (mapping.holds(n.nameOffset, n.nameLength + zero)) {
                    EXPECT_TRUE(n.name.empty()) << n.nameOffset;
                }
                names.push_back(held ? std::string(mapping.data() + n.nameOffset, n.nameLength) : n.name);
            };
            pak::Tables read;
            pak::readTables(f.get(), read, h, &mapping);
            ASSERT_EQ(names.size(), 3u);
            for (std::size_t i = 0; i < names.size(); ++i)
                EXPECT_EQ(names[i], index.names[i].name) << i;
        }
    }
}
#endif

#ifndef _WIN32
// Pages given back (a server that keeps an archive open for long) are read
// from the file again when touched: the bytes stay as they are.
TEST_F(Catalog, MappedPagesGivenBackAreReadAgain)
{
    std::string bytes(3 * 65536, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 4096);
    const std::string path = write(bytes);
    FilePtr f(std::fopen(path.c_str(), "rb"));
    ASSERT_TRUE(f);
    pak::MappedFile mapping(f.get(), bytes.size(), "cut short\n", 2);
    ASSERT_TRUE(mapping.data());
    EXPECT_TRUE(std::string(mapping.data(), bytes.size()) == bytes);
    mapping.forgetPages();
    EXPECT_TRUE(std::string(mapping.data(), bytes.size()) == bytes);
    mapping.keepOnly(70000, 70100);
    mapping.forgetPages();
    EXPECT_EQ(std::string(mapping.data() + 70000, 100), bytes.substr(70000, 100));
}

// A mapped page that the file no longer holds ends the program with the
// message and status given, not with a bus error; a bus error elsewhere
// still kills as it would have.
TEST_F(Catalog, AMappedFileCutShortEndsTheProgramWithItsMessage)
{
    std::string bytes(3 * 65536, 'b');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 4096);
    const std::string path = write(bytes);
    FilePtr f(std::fopen(path.c_str(), "rb"));
    ASSERT_TRUE(f);
    {
        pak::MappedFile whole(f.get(), bytes.size(), "gone\n", 3);
        ASSERT_NE(whole.data(), nullptr);
        EXPECT_EQ(std::string(whole.data(), bytes.size()), bytes);
        // Only the pages around what is kept stay mapped; the bytes are the same.
        whole.keepOnly(70000, 140000);
        EXPECT_TRUE(whole.holds(70000, 70000));
        EXPECT_FALSE(whole.holds(69999, 2));
        EXPECT_FALSE(whole.holds(139999, 2));
        EXPECT_EQ(std::string(whole.data() + 70000, 70000), bytes.substr(70000, 70000));
    }
    pak::MappedFile mapping(f.get(), bytes.size(), "gorvpak: a.pak: the archive became shorter\n", 2);
    ASSERT_NE(mapping.data(), nullptr);
    EXPECT_EXIT(
        {
            if (truncate(path.c_str(), 1000) == 0)
                std::printf("%d", mapping.data()[2 * 65536 + 5]);
            std::exit(0);
        },
        ::testing::ExitedWithCode(2), "^gorvpak: a.pak: the archive became shorter\n$");
    // (Killed by the signal; a sanitizer reports it and then aborts or
    // exits with a status of its own, never the guard's.)
    const auto notSwallowed = [](int status) {
        return (WIFSIGNALED(status) && (WTERMSIG(status) == SIGBUS || WTERMSIG(status) == SIGABRT)) ||
               (WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 2);
    };
    EXPECT_EXIT(std::raise(SIGBUS), notSwallowed, "");
}
#endif

// A name record holds a 32-bit length; the lengths of names of 4 GiB - 1
// bytes or more (a version-3 name runs to its zero byte) are kept beside.
TEST(PakCatalogNames, EveryLengthIsKept)
{
    const std::uint64_t lengths[] = {5, 0xfffffffeull, 0xffffffffull, 5000000000ull, 0, 7, 0x100000000ull};
    pak::Catalog c;
    for (std::size_t i = 0; i < sizeof lengths / sizeof lengths[0]; ++i) {
        pak::Name n;
        n.nameOffset = 100 * i;
        n.nameLength = lengths[i];
        n.kept = lengths[i] <= pak::maxKeptName;
        if (n.kept)
            n.name = std::string(static_cast<std::size_t>(lengths[i]), static_cast<char>('a' + i));
        n.id1 = static_cast<u32>(i);
        c.addName(n);
    }
    for (std::size_t i = 0; i < sizeof lengths / sizeof lengths[0]; ++i) {
        EXPECT_EQ(c.nameLength(i), lengths[i]) << i;
        EXPECT_EQ(c.names[i].kept(), lengths[i] <= pak::maxKeptName) << i;
        EXPECT_EQ(c.names[i].id1, i);
        if (c.names[i].kept()) {
            EXPECT_EQ(c.name(i), std::string(static_cast<std::size_t>(lengths[i]), static_cast<char>('a' + i)));
        }
    }
}

TEST(PakCatalogPaths, EachEntryGetsTheFirstNameOfItsKey)
{
    // The last seed gives enough entries for their names to be looked up,
    // block by block, on two threads.
    for (unsigned seed = 1; seed <= 41; ++seed) {
        for (pak::Layout layout : {pak::Layout::v1, pak::Layout::v3}) {
            pak::Catalog catalog;
            randomIndex(seed, seed == 41 ? 30000 : 20 + seed * 13, layout, catalog);
            const std::vector<u32> byCatalog = pak::nameOfEntries(catalog);
            // The first record of each key (tag, id1, id2; version 1 reads
            // its id2 as 0), the slow way.
            std::map<std::tuple<std::string, u32, u16>, u32> first;
            for (std::size_t k = 0; k < catalog.names.size(); ++k) {
                const pak::NameRecord& r = catalog.names[k];
                first.emplace(std::make_tuple(std::string(r.tag, 4), r.id1, r.id2), static_cast<u32>(k));
            }
            for (std::size_t i = 0; i < catalog.tables.entries.size(); ++i) {
                const pak::Entry& e = catalog.tables.entries[i];
                const auto found = first.find(std::make_tuple(std::string(e.tag, 4), e.id1, e.id2));
                ASSERT_EQ(byCatalog[i], found == first.end() ? pak::noName : found->second) << seed << " " << i;
            }
            const pak::NameKeys keys(catalog.names);
            // The same table when the keys are added as the records are
            // read, some at a time (later records with the key of an
            // earlier one fall into other steps).
            pak::NameKeys added(catalog.names, catalog.names.size());
            for (std::size_t upTo = 0; upTo < catalog.names.size();) {
                upTo = std::min(catalog.names.size(), upTo + 1 + (upTo * seed) % 97);
                added.add(upTo);
            }
            std::vector<u32> addedOf(catalog.tables.entries.size());
            added.find(catalog.tables.entries, 0, addedOf.size(), addedOf.data());
            EXPECT_EQ(addedOf, byCatalog) << seed;
            for (pak::NameRules rules : {pak::NameRules::posix, pak::NameRules::windows}) {
                std::vector<u32> nameOf;
                const std::vector<std::string> named =
                    pak::assignPaths(catalog, keys, pak::Naming::names, rules, nameOf).strings();
                EXPECT_EQ(nameOf, byCatalog) << seed;
                nameOf.clear();
                const std::vector<std::string> ids =
                    pak::assignPaths(catalog, keys, pak::Naming::ids, rules, nameOf).strings();
                EXPECT_EQ(nameOf, byCatalog) << seed;  // named by id form, the names are still found
                // Every path is taken once; by id form, each starts with it.
                for (const std::vector<std::string>* paths : {&named, &ids}) {
                    ASSERT_EQ(paths->size(), catalog.tables.entries.size());
                    std::vector<std::string> sorted = *paths;
                    std::sort(sorted.begin(), sorted.end());
                    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << seed;
                }
                for (std::size_t i = 0; i < ids.size(); ++i) {
                    const std::string form = pak::cleanComponent(pak::idForm(layout, catalog.tables.entries[i]), rules);
                    const std::string stem = form.substr(0, form.rfind('.'));
                    ASSERT_EQ(ids[i].compare(0, stem.size(), stem), 0) << seed << " " << ids[i] << " " << form;
                }
            }
        }
    }
}

// Name tables in the entries' order, in part, out of it, and with keys that
// repeat: each entry gets the first record of its key, however the records
// are added and however the entries are split into the ranges asked for.
TEST(PakNameKeys, FindTheFirstRecordOfEachKey)
{
    enum Order { same, gaps, shifted, reversed, shuffled, repeatEarly, repeatLate };
    for (Order order : {same, gaps, shifted, reversed, shuffled, repeatEarly, repeatLate}) {
        SCOPED_TRACE(order);
        std::mt19937 rng(order + 1);
        const std::size_t count = 5000;
        std::vector<pak::Entry> entries(count);
        for (std::size_t i = 0; i < count; ++i) {
            std::memcpy(entries[i].tag, i % 3 ? "TEXT" : "MESH", 4);
            entries[i].id1 = static_cast<u32>(i * 7919 % 100003);
            entries[i].id2 = static_cast<u16>(i % 5);
        }
        std::vector<std::size_t> of;  // the entry each record names
        for (std::size_t i = 0; i < count; ++i) {
            if (order != gaps || rng() % 4 != 0)
                of.push_back(i);
            if (order == gaps && rng() % 9 == 0)
                of.push_back(count);  // a record that names no entry
        }
        if (order == shifted)
            std::rotate(of.begin(), of.begin() + 1234, of.end());
        if (order == reversed)
            std::reverse(of.begin(), of.end());
        if (order == shuffled)
            std::shuffle(of.begin(), of.end(), rng);
        // A record of entry 3000 early in the table, so that the record
        // beside that of entry 2999 is not its first; and a record that
        // repeats the key of entry 10 late in the table.
        if (order == repeatEarly)
            of.insert(of.begin() + 10, 3000);
        if (order == repeatLate)
            of.insert(of.begin() + 3001, 10);

        std::vector<pak::NameRecord> records;
        records.reserve(of.size());
        std::map<std::tuple<std::string, u32, u16>, u32> first;
        for (std::size_t k = 0; k < of.size(); ++k) {
            pak::NameRecord r{};
            if (of[k] == count) {
                std::memcpy(r.tag, "NONE", 4);
                r.id1 = static_cast<u32>(k);
            } else {
                std::memcpy(r.tag, entries[of[k]].tag, 4);
                r.id1 = entries[of[k]].id1;
                r.id2 = entries[of[k]].id2;
            }
            records.push_back(r);
            first.emplace(std::make_tuple(std::string(r.tag, 4), r.id1, r.id2), static_cast<u32>(k));
        }
        std::vector<u32> expected;
        for (const pak::Entry& e : entries) {
            const auto found = first.find(std::make_tuple(std::string(e.tag, 4), e.id1, e.id2));
            expected.push_back(found == first.end() ? pak::noName : found->second);
        }

        const pak::NameKeys whole(records);
        pak::NameKeys added(records, records.size());
        for (std::size_t upTo = 0; upTo < records.size();)
            added.add(upTo = std::min(records.size(), upTo + 777));
        for (const pak::NameKeys* keys : std::initializer_list<const pak::NameKeys*>{&whole, &added}) {
            for (std::size_t step : {count, std::size_t(2048), std::size_t(1)}) {
                std::vector<u32> found(count);
                for (std::size_t from = 0; from < count; from += step)
                    keys->find(entries, from, std::min(count, from + step), found.data() + from);
                EXPECT_EQ(found, expected) << "ranges of " << step;
            }
        }
    }
}

TEST_F(Catalog, ManifestWrittenIntoAFileIsTheWholeText)
{
    pak::Manifest m;
    randomIndex(3, 30000, pak::Layout::v3, m.catalog);
    std::vector<u32> nameOf;
    m.paths = pak::assignPaths(m.catalog, pak::NameKeys(m.catalog.names), pak::Naming::names, pak::NameRules::posix,
                               nameOf)
                  .strings();
    for (std::size_t i = 0; i < m.paths.size(); ++i)
        m.written.push_back(i % 3 != 0);
    m.catalog.longNames[0] = "long";
    const std::string text = pak::manifestText(m);
    ASSERT_GT(text.size(), 3u << 20);  // more than a few of the writer's pieces

    const std::string path = (dir / "gorvpak.json").string();
    FilePtr f(std::fopen(path.c_str(), "wb"));
    ASSERT_TRUE(f);
    pak::ManifestWriter w(f.get());
    const pak::Catalog& c = m.catalog;
    w.begin(c.tables);
    for (const pak::Section& s : c.tables.sections)
        w.section(s);
    for (std::size_t i = 0; i < c.names.size(); ++i) {
        std::string_view bytes = c.name(i);
        if (!c.names[i].kept() && i == 0)
            bytes = "long";
        w.name(c, i, c.names[i].kept() || i == 0 ? &bytes : nullptr);
    }
    for (std::size_t i = 0; i < c.tables.entries.size(); ++i) {
        const std::string_view p = m.paths[i];
        w.entry(i, c.tables.entries[i], &p, m.written[i]);
    }
    ASSERT_TRUE(w.finish());
    ASSERT_EQ(std::fclose(f.release()), 0);
    EXPECT_EQ(read(path), text);
}
