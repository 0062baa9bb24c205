// The one parser of each layout. It walks an archive's tables in file order
// through checked reads and hands every section, name and entry to a
// handler as soon as it is read, filling a Tables record as it goes. gorvdump's
// handler prints and extracts at once; gorvpak keeps the records in a
// Catalog (Catalog.h).
//
// A table that breaks its layout, or an archive that ends inside its tables,
// throws an Error at the offset where it breaks (brokenAt); records
// already handed out stay handed out.
#ifndef GORV_PAK_READER_H
#define GORV_PAK_READER_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "pak/base/Error.h"
#include "pak/format/Tables.h"
#include "pak/files/MappedFile.h"

namespace gorv {
namespace pak {

// The archive breaks its layout or ends inside its tables: an Error
// (base/Error.h) at an offset, made by brokenAt. The offset is the
// start of the record (or count) that broke: the first one, in file order,
// that the archive does not hold whole (a version-1 name record is its head
// and its name; a version-3 one its name, zero byte and NameEntry; a
// version-3 archive that ends before its section count breaks at 8, where
// the bytes in front of the count begin), or the record whose rule does not
// hold. The reason is a sentence such as
// "the archive ends inside the name table" or
// "the condition \"h.size == 0\" does not hold"; gorvdump quotes it.

// Called in file order; any member may be left empty. The Tables passed along
// is the one being filled: its header, file size, counts and table positions
// are set before the callbacks that follow them (the extent of a version-1
// table only once its last record is read). A handler that reads through the
// archive's stream itself (readBytes, an entry copy) puts the read position
// back before it returns. An exception it throws ends the reading.
struct Handler {
    std::function<void(const Tables&)> sectionCount;                   // v3, after the count is checked
    std::function<void(const Tables&, u32 i, const Section&)> section; // v3
    std::function<void(const Tables&)> nameCount;
    // With namesInPlace and a mapping (readTables), a kept name that lies
    // in the mapping is not copied into Name::name, which stays empty: the
    // handler finds the bytes in the mapping at nameOffset.
    std::function<void(const Tables&, u32 i, const Name&)> name;
    bool namesInPlace = false;
    std::function<void(const Tables&)> entryCount;
    std::function<void(const Tables&, u32 i, const Entry&)> entry;    // after the record's rule checks
};

// Reads the 8-byte header at offset 0; false if the file is shorter.
bool readHeader(std::FILE* f, Header& h);

// The one classification table: which layout a version pair names.
Layout layoutOf(const Header& h);

// Reads the tables of the archive open in `f` (any layout but unknown, which
// only fills index.header, index.layout and index.fileSize; an archive
// shorter than its header is of unknown layout), calling `handler` in file
// order. `index` is cleared first; the records are handed out and not kept
// (readCatalog, Catalog.h, keeps them), so memory stays flat however large
// the tables are. No count reserves memory and no length drives a read past
// the end of the file. With `mapped`, the file as mapped into memory, the
// bytes the mapping holds are read from it (the same bytes, without copies).
void readTables(std::FILE* f, Tables& index, const Handler& handler, const MappedFile* mapped = nullptr);

// Hands `length` bytes at `offset` of `f` to `sink` in pieces of at most
// 64 KiB, then puts the read position back; used to list names too long to
// keep and to read entries' data. `what` names the bytes read, as a user
// reads it: "the name table", "entry 3's data". Throws an Error at `offset`
// ("the archive ends inside " + what) when the archive ends first.
void readBytes(std::FILE* f, std::uint64_t offset, std::uint64_t length, const std::string& what,
               const std::function<void(const char*, std::size_t)>& sink);

// Reads up to `n` bytes at `at` of `f` by position: pread where there is
// one, else a seek and a read, which leave the stream's position anywhere.
// The number read, fewer at the end of the file or on a read error.
std::size_t readAt(std::FILE* f, std::uint64_t at, char* out, std::size_t n);

}  // namespace pak
}  // namespace gorv

#endif
