// The one parser of each layout. It walks an archive's tables in file order
// through checked reads and hands every section, name and entry to a
// handler as soon as it is read, filling an Index as it goes. gorvdump's
// handler prints and extracts at once; gorvpak keeps the records.
//
// A table that breaks its layout, or an archive that ends inside its tables,
// throws Broken; records already handed out stay handed out.
#ifndef GORV_PAK_READER_H
#define GORV_PAK_READER_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "pak/Index.h"

namespace gorv {
namespace pak {

// The archive breaks its layout or ends inside its tables. `offset` is the
// position of the record (or count) that broke; `reason` a sentence such as
// "the archive ends inside the name table" or
// "the condition \"h.size == 0\" does not hold".
struct Broken {
    std::uint64_t offset = 0;
    std::string reason;
};

// Called in file order; any member may be left empty. The Index passed along
// is the one being filled: its counts and table positions are set before the
// callbacks that follow them.
struct Handler {
    std::function<void(const Index&)> sectionCount;                   // v3, after the count is checked
    std::function<void(const Index&, u32 i, const Section&)> section; // v3
    std::function<void(const Index&)> nameCount;
    std::function<void(const Index&, u32 i, const Name&)> name;
    std::function<void(const Index&)> entryCount;
    std::function<void(const Index&, u32 i, const Entry&)> entry;    // after the record's rule checks
};

// Reads the 8-byte header at offset 0; false if the file is shorter.
bool readHeader(std::FILE* f, Header& h);

// The one classification table: which layout a version pair names.
Layout layoutOf(const Header& h);

// Reads the tables of the archive open in `f` (any layout but unknown, which
// only fills index.header and index.layout), calling `handler` in file
// order. With `keepRecords` the sections, names and entries are also kept in
// `index`; without, memory stays flat however large the tables are.
void readTables(std::FILE* f, Index& index, const Handler& handler, bool keepRecords);

// Reads the whole index of the archive at `path`; throws Broken, or returns
// an index whose layout is unknown. `error` receives the system's reason when
// the file cannot be opened (the function then returns false).
bool readIndex(const std::string& path, Index& index, std::string& error);

// Hands `length` bytes at `offset` of `f` to `sink` in pieces of at most
// 64 KiB, then puts the read position back; used to list names too long to
// keep. Throws Broken when the archive ends first.
void readBytes(std::FILE* f, std::uint64_t offset, std::uint64_t length,
               const std::function<void(const char*, std::size_t)>& sink);

}  // namespace pak
}  // namespace gorv

#endif
