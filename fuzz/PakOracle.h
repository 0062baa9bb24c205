// An independent reading of a pak archive for the fuzz harnesses: from the
// bytes alone it works out what an extraction must leave behind (the files,
// by name, with their bytes), whether the reader must stop on a broken
// archive, how many entries must be reported, and what the information
// report must say. It shares no code with the program's readers, so a
// mistake in one of them shows up as a difference.
#ifndef GORVDUMP_FUZZ_PAKORACLE_H
#define GORVDUMP_FUZZ_PAKORACLE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace oracle {

enum class Layout { unknown, v1, v3 };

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
