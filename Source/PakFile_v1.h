// Records of the version-1 layout (header pair 3, 5).
//
//   0   GorvHeader (size must be 0)
//   8   name count, then that many NameEntry heads, each followed by its name
//       entry count, then that many Entry records
//       entry data anywhere, found through each Entry's offset and length
#ifndef GORVDUMP_PAKFILE_V1_H
#define GORVDUMP_PAKFILE_V1_H

#include <cstddef>

#include "Main.h"

namespace gorv {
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
} // namespace gorv

#endif
