// The soundness check (pak/format/Verify.h): each kind of finding from one small
// archive built to show it, a clean archive of each layout without any, and
// tables too large or too tangled to report pair by pair.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "PakWriter.h"
#include "pak/format/Catalog.h"
#include "pak/format/Reader.h"
#include "pak/format/Verify.h"

namespace fs = std::filesystem;
using namespace gorv::pak;

namespace {

// What a finding is about, in one comparable line: "past-end e0", "overlap
// e1 o0", "orphan-name n0", "uncovered @100+2".
std::string summary(const Finding& f)
{
    std::string s = kindCode(f.kind);
    if (f.entry >= 0)
        s += " e" + std::to_string(f.entry);
    if (f.name >= 0)
        s += " n" + std::to_string(f.name);
    if (f.other >= 0)
        s += " o" + std::to_string(f.other);
    if (f.kind == Kind::uncovered)
        s += " @" + std::to_string(f.range.offset) + "+" + std::to_string(f.range.size);
    return s;
}

// An archive made of `bytes`, read as gorvpak verify reads it, and its findings.
struct Verified {
    Catalog catalog;
    std::vector<Finding> findings;
};

Verified verified(const std::string& bytes)
{
    const fs::path file = fs::temp_directory_path() / ("gorv_verify_" + std::to_string(getpid()) + ".pak");
    pakgen::writeFile(file.string(), bytes);
    Verified v;
    Error error;
    try {
        if (!readIndex(file.string(), v.catalog, error))
            throw std::runtime_error("cannot open " + error.path + ": " + error.reason());
        v.findings = verify(v.catalog);
    } catch (const Error& broken) {
        v.findings = {brokenFinding(broken)};
    }
    fs::remove(file);
    return v;
}

std::vector<Finding> findingsOf(const std::string& bytes)
{
    return verified(bytes).findings;
}

std::vector<std::string> summaries(const std::vector<Finding>& findings)
{
    std::vector<std::string> out;
    for (const Finding& f : findings)
        out.push_back(summary(f));
    return out;
}

// Where PakWriter puts the first data byte of a version-1 archive.
std::uint32_t v1DataStart(const pakgen::V1Archive& a)
{
    std::uint32_t pos = 8 + 4 + 4 + 20 * static_cast<std::uint32_t>(a.entries.size());
    for (const pakgen::V1Name& n : a.names)
        pos += 12 + static_cast<std::uint32_t>(n.name.size());
    return pos;
}

// Two named entries stored one after the other: sound.
pakgen::V1Archive cleanV1()
{
    pakgen::V1Archive a;
    a.names = {{"TEXT", 0x1f, "readme", {}}, {"MESH", 0x20, "hull", {}}};
    a.entries = {{0, "TEXT", 0x1f, "abcd", {}, {}}, {1, "MESH", 0x20, "wxyz", {}, {}}};
    return a;
}

pakgen::V3Archive cleanV3()
{
    pakgen::V3Archive a;
    a.names = {{"intro", "TEXT", 0xab, 0x5}, {"hud", "TXTR", 0x1, 0x2}};
    a.entries = {{0, "TEXT", 0xab, 0x5, 0xc0, "abcd", {}, {}}, {1, "TXTR", 0x1, 0x2, 0x3, "wxyz", {}, {}}};
    a.extraSections = {{"MISC", 0x1234}};
    return a;
}

std::string v1(const std::function<void(pakgen::V1Archive&)>& change)
{
    pakgen::V1Archive a = cleanV1();
    change(a);
    return pakgen::build(a);
}

std::string v3(const std::function<void(pakgen::V3Archive&)>& change)
{
    pakgen::V3Archive a = cleanV3();
    change(a);
    return pakgen::build(a);
}

}  // namespace

TEST(Verify, EachKindFromOneArchive)
{
    const pakgen::V1Archive clean1 = cleanV1();
    const std::uint32_t data1 = v1DataStart(clean1);
    const std::size_t size1 = pakgen::build(clean1).size();
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> expected;
    } cases[] = {
        {"clean v1", pakgen::build(clean1), {}},
        {"clean v3", pakgen::build(cleanV3()), {}},
        {"v1 header size not zero", v1([](pakgen::V1Archive& a) { a.size = 1; }), {"broken"}},
        {"v3 tables cut short", pakgen::build(cleanV3()).substr(0, 140), {"broken"}},
        {"unknown version pair", v1([](pakgen::V1Archive& a) { a.version2 = 4; }), {"unknown-layout"}},
        {"shorter than a header", std::string("\0\3\0\5", 4), {"unknown-layout"}},
        // Entry 0 claims two bytes of entry 1.
        {"partial overlap", v1([](pakgen::V1Archive& a) { a.entries[0].length = 6; }), {"overlap e1 o0"}},
        // Entry 1 is entry 0's bytes again: a note, and no overlap.
        {"identical ranges",
         v1([&](pakgen::V1Archive& a) {
             a.entries[1].data = "";
             a.entries[1].length = 4;
             a.entries[1].offset = data1;
         }),
         {"shared-data e1 o0"}},
        {"entry into the header",
         v1([](pakgen::V1Archive& a) {
             a.entries.push_back({0, "HEAD", 0x21, "", 8u, 0u});
             a.names.push_back({"HEAD", 0x21, "h", {}});
         }),
         {"overlap e2"}},
        {"past the end", v1([](pakgen::V1Archive& a) { a.entries[1].length = 6; }), {"past-end e1"}},
        // Entry 1 stops two bytes short of its data.
        {"bytes nobody holds", v1([](pakgen::V1Archive& a) { a.entries[1].length = 2; }),
         {"uncovered @" + std::to_string(size1 - 2) + "+2"}},
        {"gap between entries",
         v1([&](pakgen::V1Archive& a) {
             a.entries[1].data = "..wxyz";
             a.entries[1].length = 4;
             a.entries[1].offset = data1 + 6;
         }),
         {"uncovered @" + std::to_string(data1 + 4) + "+2"}},
        {"unnamed entry and orphan name", v1([](pakgen::V1Archive& a) { a.names[1].id = 0x99; }),
         {"orphan-name n1", "unnamed-entry e1"}},
        {"two names for one key", v1([](pakgen::V1Archive& a) { a.names.push_back(a.names[0]); }),
         {"duplicate-name n2 o0"}},
        {"v1 shared key",
         v1([](pakgen::V1Archive& a) {
             a.entries[1].tag = "TEXT";
             a.entries[1].id = 0x1f;
             a.names.pop_back();
         }),
         {"shared-key e1 o0"}},
        {"name not kept",
         v1([](pakgen::V1Archive& a) { a.names[0].name = std::string(maxKeptName + 1, 'n'); }),
         {"name-not-kept n0"}},
        // id3 belongs to the key: these two are different entries.
        {"v3 keys differ in id3 only",
         v3([](pakgen::V3Archive& a) {
             a.entries[1] = a.entries[0];
             a.entries[1].id3 = 0xc1;
             a.names.pop_back();
         }),
         {}},
        {"v3 shared key",
         v3([](pakgen::V3Archive& a) {
             a.entries[1] = a.entries[0];
             a.names.pop_back();
         }),
         {"shared-key e1 o0"}},
        // ab,5,c0 and a,b5,c0 both unpack to 0_ab5c0.TEXT.
        {"gorvdump file names clash",
         v3([](pakgen::V3Archive& a) {
             a.entries[1] = {0, "TEXT", 0xa, 0xb5, 0xc0, "wxyz", {}, {}};
             a.names[1] = {"other", "TEXT", 0xa, 0xb5};
         }),
         {"dump-name-clash e1 o0"}},
        {"data at 4 GiB",
         v3([](pakgen::V3Archive& a) {
             a.entries.push_back({0, "NULL", 0x1, 0x2, 0x3, "", 0u, 0xffffffffu});
             a.names.push_back({"null", "NULL", 0x1, 0x2});
         }),
         {"position-over-32bit e2"}},
        {"eight sections",
         v3([](pakgen::V3Archive& a) {
             a.extraSections.resize(5, {"MISC", 1});
             a.sectionCount = 8;
         }),
         {"table-overlap"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(summaries(findingsOf(c.bytes)), c.expected) << c.what;
}

TEST(Verify, DeclaredSectionLengthsAgainstTheRecords)
{
    // Section 0 declares four bytes more than the names take, and the four
    // bytes are there: the entry table is still found, only the length is off.
    pakgen::V3Archive a = cleanV3();
    const std::string exact = pakgen::build(a);
    const std::uint32_t s0 = static_cast<std::uint32_t>(exact.size()) - 128 - (4 + 2 * 24) - 8;
    a.nameTableSize = s0 + 4;
    std::string bytes = pakgen::build(a);
    bytes.insert(128 + s0, 4, '\0');
    const std::vector<Finding> findings = findingsOf(bytes);
    ASSERT_EQ(summaries(findings), std::vector<std::string>{"v3-declared-size-mismatch"});
    EXPECT_EQ(findings[0].offset, 68u);  // section 0's record
    EXPECT_EQ(findings[0].severity, Severity::warning);

    // Section 1 declares four bytes fewer than its records: the data area
    // starts inside the entry table, where entry 0's data now begins.
    a = cleanV3();
    a.entryTableSize = 4 + 2 * 24 - 4;
    EXPECT_EQ(summaries(findingsOf(pakgen::build(a))),
              (std::vector<std::string>{"v3-declared-size-mismatch", "overlap e0", "uncovered @" +
                                            std::to_string(exact.size() - 4) + "+4"}));
}

TEST(Verify, FindingsCarryOffsetRangeSeverityAndSentence)
{
    pakgen::V1Archive a = cleanV1();
    a.entries[1].length = 10;
    const std::uint32_t data = v1DataStart(a);
    const Verified v = verified(pakgen::build(a));
    ASSERT_EQ(v.findings.size(), 1u);
    const Finding& f = v.findings[0];
    EXPECT_EQ(f.kind, Kind::pastEnd);
    EXPECT_EQ(f.severity, Severity::warning);
    // The second entry record: header, name table, entry count, one record.
    EXPECT_EQ(f.offset, data - 20);
    EXPECT_TRUE(f.hasRange);
    EXPECT_EQ(f.range.offset, data + 4);
    EXPECT_EQ(f.range.size, 10u);
    EXPECT_EQ(describe(f, v.catalog), "entry 1 (MESH 20) holds bytes " + std::to_string(data + 4) + ".." +
                             std::to_string(data + 14) + ", past the end of the archive at " +
                             std::to_string(data + 8));

    // A broken archive: the record that broke and the reader's reason.
    a = cleanV1();
    a.entries[1].isCompressed = 2;
    const std::vector<Finding> broken = findingsOf(pakgen::build(a));
    ASSERT_EQ(broken.size(), 1u);
    EXPECT_EQ(broken[0].severity, Severity::broken);
    EXPECT_EQ(broken[0].offset, data - 20);
    EXPECT_EQ(describe(broken[0], Catalog()), "entry 1's compressed flag is 2, not 0 or 1");
    EXPECT_EQ(worst(broken), Severity::broken);

    // Version 3: the identifier as list shows it; a name by its tag, id1 and id2.
    const Verified three = verified(v3([](pakgen::V3Archive& x) {
        x.names[1].id2 = 9;  // names no entry, and leaves entry 1 unnamed
    }));
    std::vector<std::string> sentences;
    for (const Finding& f : three.findings)
        sentences.push_back(describe(f, three.catalog));
    EXPECT_EQ(sentences, (std::vector<std::string>{"name 1 (TXTR 1:9) names no entry",
                                                   "entry 1 (TXTR 1:2:3) has no name"}));

    // Uncovered bytes: how many, and where, in words.
    Finding gap;
    gap.kind = Kind::uncovered;
    gap.severity = Severity::note;
    gap.hasRange = true;
    gap.range = {134, 13};
    EXPECT_EQ(describe(gap, Catalog()), "13 bytes, 134..147, belong to no table and no entry");
    gap.range = {154, 1};
    EXPECT_EQ(describe(gap, Catalog()), "the byte at 154 belongs to no table and no entry");
}

TEST(Verify, TangledTablesGiveAFindingPerEntryAtMost)
{
    // Entries that all start at the same byte, each one longer than the
    // last: every pair overlaps, yet each entry is reported once; and half of
    // them share one key, reported once each against the first.
    const std::uint32_t n = 200000;
    Catalog catalog;
    Tables& index = catalog.tables;
    index.layout = Layout::v1;
    index.nameTable = {8, 4};
    index.namesEnd = 12;
    index.entryTable = {12, 4 + 20ull * n};
    index.entriesEnd = 16 + 20ull * n;
    index.entryCount = n;
    index.fileSize = index.entriesEnd + n;
    index.entries.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        Entry& e = index.entries[i];
        e.recordOffset = 16 + 20ull * i;
        std::memcpy(e.tag, "DATA", 4);
        e.id1 = i % 2 == 0 ? i : 0;
        e.length = i + 1;
        e.position = e.offset = static_cast<gorv::u32>(index.entriesEnd);
    }
    const std::vector<Finding> findings = verify(catalog);
    std::size_t overlaps = 0, sharedKeys = 0, unnamed = 0;
    for (const Finding& f : findings) {
        overlaps += f.kind == Kind::overlap;
        sharedKeys += f.kind == Kind::sharedKey;
        unnamed += f.kind == Kind::unnamedEntry;
    }
    EXPECT_EQ(overlaps, n - 1);    // all but the shortest
    EXPECT_EQ(sharedKeys, n / 2);  // the odd ones, against entry 0
    EXPECT_EQ(unnamed, std::size_t(n));
    EXPECT_EQ(findings.size(), overlaps + sharedKeys + unnamed);
}
