// Builds pak archives of both layouts from a description, for the tests, the
// sample archives and the fuzz seeds. The description becomes an index laid
// out by the library's rules (pak::placeTables), with the entries' data one
// after another behind the entry table; then the overrides change the
// index's fields, and the library's writer (pak::writeArchive) writes every
// field as it is. So every field can be overridden, and a test can break one
// rule at a time: a count, a length or an offset that lies, a declared
// section length that differs from its table (the tables stay where their
// real lengths put them).
#ifndef GORVDUMP_TESTS_PAKWRITER_H
#define GORVDUMP_TESTS_PAKWRITER_H

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "pak/format/Tables.h"

namespace pakgen {

// Version-1 layout (header pair 3, 5).
struct V1Name {
    std::string tag;  // 4 bytes
    std::uint32_t id = 0;
    std::string name;
    std::optional<std::uint32_t> nameLength;  // default: name.size()
};

struct V1Entry {
    std::uint32_t isCompressed = 0;
    std::string tag;  // 4 bytes
    std::uint32_t id = 0;
    std::string data;                      // stored in the data area
    std::optional<std::uint32_t> length;   // default: data.size()
    std::optional<std::uint32_t> offset;   // default: where data was placed
};

struct V1Archive {
    std::uint16_t version1 = 3;
    std::uint16_t version2 = 5;
    std::uint32_t size = 0;
    std::vector<V1Name> names;
    std::vector<V1Entry> entries;
    std::optional<std::uint32_t> nameCount;   // default: names.size()
    std::optional<std::uint32_t> entryCount;  // default: entries.size()
};

// Version-3 layout (header pair 0, 2).
struct V3Section {
    std::string tag;  // 4 bytes
    std::uint32_t dataLength = 0;
};

struct V3Name {
    std::string name;  // written followed by a zero byte
    std::string tag;
    std::uint32_t id1 = 0;
    std::uint16_t id2 = 0;
};

struct V3Entry {
    std::uint32_t comp = 0;
    std::string tag;
    std::uint32_t id1 = 0;
    std::uint16_t id2 = 0;
    std::uint16_t id3 = 0;
    std::string data;
    std::optional<std::uint32_t> length;  // default: data.size()
    std::optional<std::uint32_t> offset;  // default: relative to the data area
};

struct V3Archive {
    std::uint32_t size = 0;
    std::vector<V3Name> names;
    std::vector<V3Entry> entries;
    // Sections after the first two (listed only). At most 5 fit in front of
    // position 128.
    std::vector<V3Section> extraSections;
    std::optional<std::uint32_t> sectionCount;  // default: 2 + extraSections.size()
    std::optional<std::uint32_t> nameTableSize;  // default: the real size (S0)
    std::optional<std::uint32_t> entryTableSize; // default: the real size (S1)
    std::string nameTag = "NAME";
    std::string entryTag = "ENTR";
};

std::string build(const V1Archive& a);
std::string build(const V3Archive& a);

// Appends a four-byte tag, padded with spaces or cut to length.
void putTag(std::string& out, const std::string& tag);
// Sets a record's tag likewise.
void setTag(char (&out)[4], const std::string& tag);
void putU16(std::string& out, std::uint16_t v);
void putU32(std::string& out, std::uint32_t v);

// What the reader fills and hands out for the archive open as `f`, every
// record kept here in file order, each name with its bytes when kept (the
// reader itself keeps none): what the tests hold the library's index
// against. A broken archive throws the reader's pak::Error (pak::brokenAt).
struct HandedOut : gorv::pak::Tables {
    std::vector<gorv::pak::Name> names;
};
HandedOut handedOut(std::FILE* f);

// Writes `bytes` to `path`; throws std::runtime_error on failure.
void writeFile(const std::string& path, const std::string& bytes);
// Reads the whole file; throws std::runtime_error on failure.
std::string readFile(const std::string& path);

}  // namespace pakgen

#endif
