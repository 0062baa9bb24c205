// An independent reading of a pak archive for the fuzz harnesses: from the
// bytes alone it works out every record a reader must find and where a
// broken archive stops it (the listing), what an extraction must leave
// behind (the files, by name, with their bytes), whether the reader must
// stop on a broken archive, how many entries must be reported, and what the
// information report must say. It shares no code with the program's readers, so a
// mistake in one of them shows up as a difference.
#ifndef GORVDUMP_FUZZ_PAKORACLE_H
#define GORVDUMP_FUZZ_PAKORACLE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace oracle {

enum class Layout { unknown, v1, v3 };

// Names longer than this (64 KiB) are not kept by the library's reader; the
// oracle keeps their bytes out of its records the same way.
const std::uint64_t maxKeptName = 64 * 1024;

// The records of an archive, field by field, as far as a reader gets.
struct SectionRecord {
    std::uint64_t recordOffset = 0;
    std::string tag;  // four bytes
    std::uint32_t dataLength = 0;
};

struct NameRecord {
    std::uint64_t recordOffset = 0;
    std::string tag;
    std::uint32_t id1 = 0;
    std::uint16_t id2 = 0;    // version 3
    std::uint16_t extra = 0;  // version 3: the two bytes after id2
    std::uint64_t nameOffset = 0;
    std::uint64_t nameLength = 0;  // without version 3's closing zero
    bool kept = false;             // nameLength <= maxKeptName; then `name` holds the bytes
    std::string name;
};

struct EntryRecord {
    std::uint64_t recordOffset = 0;
    std::uint32_t comp = 0;
    std::string tag;
    std::uint32_t id1 = 0;
    std::uint16_t id2 = 0;  // version 3
    std::uint16_t id3 = 0;  // version 3
    std::uint32_t length = 0;
    std::uint32_t offset = 0;    // as stored
    std::uint64_t position = 0;  // absolute, summed in 64 bits
};

// What a reader of the archive must find: the header, every record in file
// order up to the point where a broken archive stops it, where it stops, and
// where the tables lie.
struct Listing {
    Layout layout = Layout::unknown;
    std::uint64_t fileSize = 0;
    bool hasHeader = false;  // the archive holds the 8-byte header
    std::uint16_t version1 = 0;
    std::uint16_t version2 = 0;
    std::uint32_t headerSize = 0;
    bool broken = false;
    // Where a broken archive breaks: the start of the first record (or
    // count) it does not hold whole, or of the record whose rule fails; a
    // version-3 archive that ends before its section count breaks at 8.
    std::uint64_t brokenAt = 0;
    // Counts, once read.
    bool sectionCountRead = false, nameCountRead = false, entryCountRead = false;
    std::uint32_t sectionCount = 0, nameCount = 0, entryCount = 0;
    std::vector<SectionRecord> sections;
    std::vector<NameRecord> names;
    std::vector<EntryRecord> entries;
    // Where the tables lie (set when the archive is not broken). Version 1:
    // the name table from 8 (its count and records), the entry table right
    // after. Version 3: the section table from 64 (count and records), the
    // name and entry tables as the first two sections declare them.
    std::uint64_t sectionTableEnd = 0;  // version 3
    std::uint64_t nameTableOffset = 0, nameTableSize = 0;
    std::uint64_t entryTableOffset = 0, entryTableSize = 0;
    std::uint64_t namesEnd = 0;    // past the name count and the last name record
    std::uint64_t entriesEnd = 0;  // past the entry count and the last entry record
    std::uint64_t dataStart = 0;   // version 3
};

Listing list(const unsigned char* data, std::size_t size);

struct Extraction {
    Layout layout = Layout::unknown;
    // The reader must give up with a broken-archive error.
    bool broken = false;
    // File name inside the output directory -> its bytes. Later entries of
    // the same name replace earlier ones; entries with unusable tags and
    // those after the point where a broken archive stops are absent.
    std::map<std::string, std::string> files;
    // Things that could not be done: entries cut short by the end of the
    // archive, entries with unusable tags, an unknown layout.
    std::uint32_t failures = 0;
    // The table sizes the reader returns (only when not broken).
    std::uint32_t numFiles = 0;
    std::uint32_t numNames = 0;
    std::uint32_t numCompressed = 0;
};

Layout layoutOf(const unsigned char* data, std::size_t size);

Extraction extract(const unsigned char* data, std::size_t size);

// The line the information report writes for an archive named `filename`.
std::string infoLine(const unsigned char* data, std::size_t size, const std::string& filename);

// True when the byte may appear in an output file name on this host.
bool usableNameByte(unsigned char c);

}  // namespace oracle

#endif
