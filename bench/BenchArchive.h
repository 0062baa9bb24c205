// Streaming writer of large benchmark archives. The tables of an archive are
// small and built in memory; the data area is written entry by entry, so an
// archive of several GiB never has to be held at once. The same entries can
// be written as a tar file, so that the unpacker and tar are timed on the
// same files under the same names.
#ifndef GORVDUMP_BENCH_BENCHARCHIVE_H
#define GORVDUMP_BENCH_BENCHARCHIVE_H

#include <cstdint>
#include <string>
#include <vector>

namespace benchgen {

enum class Layout { v1, v3 };

// One entry of a benchmark archive. Its bytes are not stored: they are made
// from `seed` while the archive is written (see fillBytes).
struct Entry {
    std::uint32_t comp = 0;
    std::string tag;  // 4 bytes
    std::uint32_t id1 = 0;  // the identifier (version 1) or its first part
    std::uint16_t id2 = 0;  // version 3 only
    std::uint16_t id3 = 0;  // version 3 only
    std::string name;       // for the name table
    std::uint32_t length = 0;
    std::uint64_t seed = 0;
};

// Everything in front of the data area: header, (sections,) name table and
// entry table, with offsets that place the entries one after the other in
// the order given. Throws std::length_error if the archive would not fit the
// 32-bit offsets.
std::string archiveHead(Layout layout, const std::vector<Entry>& entries);

// The name the unpacker gives the entry's file: `0_1f.TEXT` (version 1),
// `0_ab5c0.TEXT` (version 3).
std::string entryFileName(Layout layout, const Entry& e);

// The path gorvpak unpack gives a named entry whose name needs no cleaning
// (no empty, "." or ".." component, no byte the host refuses, no clash):
// the name with '\\' as '/', then '.' and the four tag bytes
// ("ships\\hull" with tag MESH gives "ships/hull.MESH").
std::string entryPath(const Entry& e);

// A ustar header block for a regular file (type '0') or directory ('5').
std::string tarHeader(const std::string& path, std::uint64_t size, char type);

// Fills `out` with the bytes at `pos` (and on) of the entry made from `seed`.
// `pos` must be a multiple of 8.
void fillBytes(std::uint64_t seed, std::uint64_t pos, char* out, std::size_t size);

}  // namespace benchgen

#endif
