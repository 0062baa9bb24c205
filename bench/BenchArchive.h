// Large benchmark archives, written by the library's writer: the index is
// laid out by the layout's rules with the entries' data one after another
// behind the entry table, and the data is made from seeds while it is
// written, a piece at a time, so an archive of several GiB never has to be
// held at once. The same entries can be written as a tar file, so that the
// unpacker and tar are timed on the same files under the same names.
#ifndef GORVDUMP_BENCH_BENCHARCHIVE_H
#define GORVDUMP_BENCH_BENCHARCHIVE_H

#include <cstdint>
#include <string>
#include <vector>

#include "pak/format/Catalog.h"
#include "pak/format/Tables.h"
#include "pak/format/Writer.h"

namespace benchgen {

// v1 or v3.
using Layout = gorv::pak::Layout;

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

// The archive's index: a name record and an entry record per entry, the
// tables placed by the layout's rules (pak::placeTables) and the entries'
// data one after the other in the order given, right behind the entry
// table. Throws std::length_error if an entry would lie past what the
// 32-bit offsets reach.
gorv::pak::Catalog archiveIndex(Layout layout, const std::vector<Entry>& entries);

// The entries' bytes (index i is entries[i]), made from their seeds a piece
// of 1 MiB at a time while they are written.
class GeneratedData : public gorv::pak::EntryData {
public:
    explicit GeneratedData(const std::vector<Entry>& entries);
    // The entries are not copied: they must outlive the writing.
    explicit GeneratedData(std::vector<Entry>&&) = delete;
    void put(std::size_t i, const gorv::pak::Entry& e, gorv::pak::Sink& sink) override;

private:
    const std::vector<Entry>& entries_;
    std::vector<char> piece_;
};

// Writes the whole archive of `entries` into `sink` (pak::writeArchive).
void writeArchive(Layout layout, const std::vector<Entry>& entries, gorv::pak::Sink& sink);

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
