// The on-disk records of both layouts.
//
// Each struct mirrors the bytes of one record as the file stores them
// (every integer big-endian, no padding): a record is read whole with one
// checked block read and then converted field by field with toDWORD/toWORD
// (GCCommon.h). The reader (Reader.cpp) is the only code that reads them.
//
// Version 1 (header pair 3, 5):
//
//   0   GorvHeader (size must be 0)
//   8   name count, then that many NameEntry heads, each followed by its name
//       entry count, then that many Entry records
//       entry data anywhere, found through each Entry's offset and length
//
// Version 3 (header pair 0, 2):
//
//   0             GorvHeader (size not consulted)
//   8             56 bytes nothing reads
//   64            section count, then that many SectionEntry records
//   128           section 0, the name table: a count, then names, each a
//                 zero-terminated string followed by a NameEntry
//   128 + S0      section 1, the entry table: a count, then Entry records
//   128 + S0 + S1 the data area; Entry offsets count from here
//
// The section table may run past 128 (more than seven sections); the name
// table is at 128 all the same.
#ifndef GORV_PAK_RECORDS_H
#define GORV_PAK_RECORDS_H

#include <cstddef>

#include "GCCommon.h"

namespace gorv {

// The 8-byte header at offset 0 of every archive.
struct GorvHeader {
    u16 version1;
    u16 version2;
    u32 size;
};
static_assert(sizeof(GorvHeader) == 8, "GorvHeader mirrors 8 bytes of the file");

// The count in front of every table (sections, names, entries).
struct TableCount {
    u32 count;
};
static_assert(sizeof(TableCount) == 4, "TableCount mirrors 4 bytes of the file");

namespace v1 {

// Head of a name record; `nameLength` bytes of name follow, unterminated.
struct NameEntry {
    char tag[4];
    u32 id;
    u32 nameLength;
};
static_assert(sizeof(NameEntry) == 12, "NameEntry mirrors 12 bytes of the file");

struct Entry {
    u32 isCompressed;
    char tag[4];
    u32 id;
    u32 length;
    u32 offset;
};
static_assert(sizeof(Entry) == 20, "Entry mirrors 20 bytes of the file");
static_assert(offsetof(Entry, offset) == 16, "Entry fields lie at their file offsets");

} // namespace v1

namespace v3 {

const unsigned sectionTablePos = 64;
const unsigned nameTablePos = 128;

// What lies between the header and the section records: bytes nothing
// reads, then the section count at 64.
struct HeaderTail {
    unsigned char reserved[56];
    TableCount sections;
};
static_assert(sizeof(HeaderTail) == 60, "HeaderTail mirrors the bytes 8..67 of the file");
static_assert(offsetof(HeaderTail, sections) == sectionTablePos - sizeof(GorvHeader),
              "the section count lies at 64");

struct SectionEntry {
    char tag[4];
    u32 dataLength;
};
static_assert(sizeof(SectionEntry) == 8, "SectionEntry mirrors 8 bytes of the file");

// What follows a name's terminating zero byte.
struct NameEntry {
    char tag[4];
    u32 id1;
    u16 id2;
    u16 unused;
};
static_assert(sizeof(NameEntry) == 12, "NameEntry mirrors 12 bytes of the file");

struct Entry {
    u32 comp;
    char tag[4];
    u32 id1;
    u16 id2;
    u16 id3;
    u32 length;
    u32 offset;
};
static_assert(sizeof(Entry) == 24, "Entry mirrors 24 bytes of the file");
static_assert(offsetof(Entry, length) == 16, "Entry fields lie at their file offsets");

} // namespace v3
} // namespace gorv

#endif
