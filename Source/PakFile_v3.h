// Records of the version-3 layout (header pair 0, 2).
//
//   0             GorvHeader (size not consulted)
//   64            section count, then that many SectionEntry records
//   128           section 0, the name table: a count, then names, each a
//                 zero-terminated string followed by a NameEntry
//   128 + S0      section 1, the entry table: a count, then Entry records
//   128 + S0 + S1 the data area; Entry offsets count from here
#ifndef GORVDUMP_PAKFILE_V3_H
#define GORVDUMP_PAKFILE_V3_H

#include <cstddef>

#include "Main.h"

namespace gorv {
namespace v3 {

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
