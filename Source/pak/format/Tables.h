// The records of an archive's tables as the reader (Reader.h) hands them
// out one by one, and the header, counts and table extents it fills as it
// goes. The one index that keeps every record of an archive is the Catalog
// (Catalog.h): it holds this struct with the sections and entries, and the
// name records in a compact form of its own.
//
// Both layouts share one record shape per table, so that the commands, the
// path naming and the writer need no second code path: a version-1 record
// leaves the fields it does not have at zero.
#ifndef GORV_PAK_TABLES_H
#define GORV_PAK_TABLES_H

#include <cstdint>
#include <string>
#include <vector>

#include "GCCommon.h"

namespace gorv {
namespace pak {

enum class Layout { unknown, v1, v3 };

// The layout's name wherever gorvpak writes one (info, the manifest): "v1"
// (the layout of version 1) or "v3".
inline const char* layoutName(Layout layout)
{
    switch (layout) {
    case Layout::v1: return "v1";
    case Layout::v3: return "v3";
    case Layout::unknown: break;
    }
    return "unknown";
}

// What a 32-bit field counts: a length or offset stays below it.
const std::uint64_t fourGiB = std::uint64_t(1) << 32;

// A run of bytes in the archive.
struct Extent {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// The 8-byte header, converted.
struct Header {
    u16 version1 = 0;
    u16 version2 = 0;
    u32 size = 0;
};

// Version 3: one record of the section table.
struct Section {
    std::uint64_t recordOffset = 0;
    char tag[4] = {0, 0, 0, 0};
    u32 dataLength = 0;
};

// Names longer than this are not kept: they are listed by position only.
const std::uint64_t maxKeptName = 64 * 1024;

// One record of the name table, as the reader hands it out (the Catalog
// keeps it as a NameRecord).
struct Name {
    std::uint64_t recordOffset = 0;  // first byte of the record
    char tag[4] = {0, 0, 0, 0};
    u32 id1 = 0;                     // version 1: the record's id
    u16 id2 = 0;                     // version 3 only
    u16 extra = 0;                   // version 3: the two bytes after id2, not interpreted
    std::uint64_t nameOffset = 0;    // first byte of the name
    std::uint64_t nameLength = 0;    // without version 3's closing zero byte
    bool kept = false;               // `name` holds the bytes (nameLength <= maxKeptName)
    std::string name;
};

// One record of the entry table.
struct Entry {
    std::uint64_t recordOffset = 0;
    u32 comp = 0;                    // version 1: isCompressed
    char tag[4] = {0, 0, 0, 0};
    u32 id1 = 0;                     // version 1: the record's id
    u16 id2 = 0;                     // version 3 only
    u16 id3 = 0;                     // version 3 only
    u32 length = 0;
    u32 offset = 0;                  // as stored: absolute (v1) or from dataStart (v3)
    std::uint64_t position = 0;      // absolute position of the first data byte (64-bit sum)
};

struct Tables {
    Layout layout = Layout::unknown;
    Header header;
    std::uint64_t fileSize = 0;
    unsigned char reserved[56] = {};  // version 3: the bytes 8..63 as stored
    u32 sectionCount = 0;             // version 3
    u32 nameCount = 0;
    u32 entryCount = 0;
    Extent sectionTable;              // version 3: the count at 64 and its records, as read
    Extent nameTable;                 // v1: count and records as read; v3: 128 and S0 as declared
    Extent entryTable;                // v1: count and records as read; v3: 128 + S0 and S1 as declared
    std::uint64_t namesEnd = 0;       // where the name table as read ends: past its count and
                                      // its last record
    std::uint64_t entriesEnd = 0;     // likewise for the entry table
    std::uint64_t dataStart = 0;      // version 3: 128 + S0 + S1
    // Kept by a Catalog (readCatalog, or a writer building an archive); the
    // reader fills only the fields above, and the counts are there either way.
    std::vector<Section> sections;
    std::vector<Entry> entries;
};

}  // namespace pak
}  // namespace gorv

#endif
