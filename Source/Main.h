// Records shared by every part of the program, the output flags, and the
// helpers that both layout readers use.
#ifndef GORVDUMP_MAIN_H
#define GORVDUMP_MAIN_H

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include "GCCommon.h"
#include "Host.h"
#include "pak/format/Records.h"

namespace gorv {

namespace pak {
struct Entry;
struct Name;
enum class Layout;
}

// What a reader returns: the sizes of its tables.
struct Statistics {
    u32 numFiles;
    u32 numNames;
    u32 numCompressed;
};

// The process-wide output flags, set while the command line is read.
extern bool bQuiet;
extern bool bVerbose;

// Number of things asked for that could not be done (entries not written in
// full, archives that could not be opened, ...); decides the exit status.
extern u32 numFailures;

enum PakLayout { layoutUnknown, layoutV1, layoutV3 };

// Reads and converts the 8-byte header at offset 0; false if the file is
// shorter than that. The archive library's pak::readHeader.
bool readHeader(std::FILE* f, GorvHeader& h);

// Which layout a version pair names: the library's classification table
// (pak::layoutOf).
PakLayout pakLayout(const GorvHeader& h);

// Writes `n` bytes of a name or tag to standard output: as they are into a
// pipe or a file, with control bytes shown as '?' on a terminal.
void writeShown(const char* bytes, std::size_t n);

// Writes a name of the name table as writeShown does: from memory when the
// reader kept it, else read back from the archive open in `f` piece by piece
// (the read position is kept).
void writeShownName(std::FILE* f, const pak::Name& n);

// Writes the progress line for the entry at zero-based `index` of `count`.
void showProgress(u32 index, u32 count);

// Makes a line written without a line end visible on a terminal, at most a
// few times a second; does nothing when standard output is not a terminal.
void refreshConsole();

// Copies the entry to its file in `dir`, named by its id form (pak::idForm),
// unless a tag byte cannot stand in a file name, in which case the entry is
// reported as unwritable. The bytes are read through `entryData` when it is
// given (a second stream on the archive, see EntryStream), else through
// `src`, whose read position is kept.
void extractEntry(const std::string& dir, pak::Layout layout, const pak::Entry& e, std::FILE* src,
                  std::FILE* entryData = nullptr);

// Copies `length` bytes at `offset` of `src` into a new file `name`. With
// `keepPosition` the read position of `src` is left where it was; without,
// `src` is left just past the bytes read, and is not moved at all when it
// already stands at `offset`, so entries copied in the order they lie cost
// no seek. The offset is 64-bit because a version-3 entry's position is a
// sum of 32-bit fields and may lie past 4 GiB.
void dumpFile(std::string& name, std::FILE* src, std::uint64_t offset, u32 length,
              bool keepPosition = true);

// The version-1 and version-3 readers: handlers over the library's parser
// (pak::readTables) that list the tables and extract each entry as its
// record is read; each is given an archive whose header names its layout.
// `entryData`, if given, is handed to extractEntry. A broken archive throws
// a pak::Error at the offset where it breaks (pak/format/Reader.h); the
// entries before it stay written.
Statistics gorvDump_v1(std::FILE* f, std::string& name, std::FILE* entryData = nullptr);
Statistics gorvDump_v3(std::FILE* f, std::string& name, std::FILE* entryData = nullptr);

// Opens an archive for reading its tables; null on failure.
std::FILE* openArchive(const std::string& path);

// A second read stream on an archive, with a large buffer of its own, through
// which the entries' bytes are copied. The tables are read through the
// stream from openArchive, which then never has to move back and forth
// between a table and the entries, and neither stream throws away its buffer
// for every entry. `file` is null if the archive could not be opened again;
// the entries are then read through the table stream.
struct EntryStream {
    std::unique_ptr<char[]> buffer;
    FilePtr file;  // declared after the buffer, so closed before it is freed
};

// Opens the entry stream of the archive at `path`.
EntryStream openEntryStream(const std::string& path);

// Reads the header of the open archive and hands it to the reader of its
// layout; `entryData` as for extractEntry.
Statistics gorvDump(std::FILE* f, std::string& name, std::FILE* entryData = nullptr);

// Writes one line naming the layout of the archive at `filename`.
void fileinfo(std::string filename);

// The output directory for an archive path.
std::string outputDirectory(const std::string& fname);

void message();
void usage();
int exit();

} // namespace gorv

#endif
