// The manifest that `gorvpak unpack` leaves beside the files it wrote
// (gorvpak.json): every field of the archive's index and, per entry, the
// path its bytes went to. Together with those files it holds what is needed
// to write the archive again record for record.
//
// Names and tags are JSON strings of Latin-1 code points, escaped as the
// JSON library writes strings (TextWriter.h, JsonEscapes::controlsOnly).
// The text is one JSON object; each section, name and entry record is on a
// line of its own, so that large manifests stay readable with line tools.
#ifndef GORV_PAK_MANIFEST_H
#define GORV_PAK_MANIFEST_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pak/base/Error.h"
#include "pak/files/Input.h"
#include "pak/format/Catalog.h"
#include "pak/format/Tables.h"

namespace gorv {
namespace pak {

// The version of the manifest's form, written as its "gorvpak" field.
const int manifestVersion = 1;

const std::size_t noNameApart = static_cast<std::size_t>(-1);

// The archive a directory was unpacked from, as it was then: pack takes the
// entries that were not unpacked from it, once it has made sure that the
// file at `path` is still that archive.
struct ArchiveOrigin {
    std::string path;  // absolute, links resolved; the host's bytes
    FileStamp stamp;   // its size and modification time then
};

struct Manifest {
    // The records; the bytes of names too long to keep in catalog.longNames.
    Catalog catalog;
    std::vector<std::string> paths;         // per entry: relative, '/'-separated
    std::vector<bool> written;              // per entry: its file holds the entry in full
    std::vector<u32> namesWithoutBytes;     // name records the manifest gives no bytes, in order
    // The first name record whose recordOffset is not where its nameOffset
    // puts it (the catalog keeps only the latter), or noNameApart.
    std::size_t firstNameApart = noNameApart;
    // Entries whose data shares bytes with another part of the archive
    // (sharedEntries, Coverage.h) carry a fingerprint of their data, so that
    // packing can tell whether their file was changed.
    std::map<u32, std::uint64_t> sums;
    // The bytes that no table and no entry covers (uncoveredRuns), kept one
    // after the other in the side file gapsFileName (Paths.h).
    std::vector<Extent> gaps;
    // Where the archive came from ("archive"); manifests written before
    // it was recorded have none.
    std::optional<ArchiveOrigin> origin;
};

// The fingerprint of an entry's bytes (64-bit FNV-1a): start from
// fingerprintStart and add the bytes in order, in pieces of any size.
const std::uint64_t fingerprintStart = 14695981039346656037ull;
std::uint64_t addToFingerprint(std::uint64_t sum, const char* bytes, std::size_t n);

// The manifest as JSON text.
std::string manifestText(const Manifest& manifest);

// Writes the text of a manifest (the same bytes as manifestText) record by
// record, without a JSON tree in between and, into a file, without holding
// the whole text: for unpacks of millions of entries. Call begin, then
// section, name and entry for every record of each kind in table order
// (kinds in this order), then finish.
class ManifestWriter {
public:
    // Into a file, in pieces of about 1 MiB.
    explicit ManifestWriter(std::FILE* out);
    // Appended to `text`.
    explicit ManifestWriter(std::string& text);

    // The fields in front of the records (layout, header, counts, extents,
    // and the archive's origin when given).
    void begin(const Tables& index, const ArchiveOrigin* origin = nullptr);
    void section(const Section& s);
    // Name record `i` of `catalog`; `bytes` is the name, or null for none.
    void name(const Catalog& catalog, std::size_t i, const std::string_view* bytes);
    // `path` null: no path ("path": null); `sum` null: no fingerprint.
    void entry(std::size_t index, const Entry& e, const std::string_view* path, bool written,
               const std::uint64_t* sum = nullptr);
    // After the entries, when there are uncovered bytes.
    void gaps(const std::vector<Extent>& gaps);
    // Ends the text; false (errno set) when writing into the file failed.
    bool finish();

private:
    enum Part { top, sections, names, entries, gapRuns };
    void moveTo(Part part);
    void record();
    void flushIfFull();
    void write();

    std::FILE* file_ = nullptr;
    std::string own_;
    std::string& out_;
    Part part_ = top;
    Layout layout_ = Layout::v1;
    bool first_ = true;  // no record yet in the open array
    bool failed_ = false;
    int error_ = 0;
};

// The longest text a manifest of any archive takes; pack refuses a longer
// file before reading it. A manifest holds the fields around its records
// (under 64 KiB: the longest is the archive's path, at most 4,096 bytes of
// six characters each) and one record per section, name and entry of the archive
// and per run of bytes that no other part covers:
//  - each table's count is a 32-bit field: fewer than 2^32 records of each;
//  - the runs lie between the other parts (the header, the three tables and
//    each entry's data), so there are fewer than 2^32 + 5 of them;
//  - a record's fields, with every number at its longest (20 digits), a tag
//    of four six-character escapes (\u00XX) and an entry's path in its id
//    form, take under 512 bytes; twice that leaves room for a text laid out
//    anew by hand or by a tool (indentation, a line per field): 1 KiB;
//  - beyond that, the names: written once as a name record's name and at
//    most once more as an entry's path, each byte at most six characters.
//    The names lie in the name table, whose length a version-3 archive
//    stores in 32 bits; a version-1 archive is held to the same 4 GiB of
//    names (no archive of either layout comes near it).
// So: 64 KiB + (4 * 2^32 + 2) * 1 KiB + 2 * 6 * 2^32, about 16 TiB. A file
// under this bound that does not fit in memory is refused as such.
constexpr std::uint64_t maxManifestBytes = (std::uint64_t(64) << 10) + ((std::uint64_t(4) << 32) + 2) * 1024 +
                                           2 * 6 * (std::uint64_t(1) << 32);

// Reads a manifest back; throws Error when the text is not one (also
// when bytes other than white space follow its object, or when it nests
// deeper than a manifest's three levels), or when a field is missing or out
// of range. Fields a manifest does not have are skipped without being kept.
// Throws std::bad_alloc when memory runs out. `onEntryPath`, when given, is
// called with each entry's path as soon as its record is read, in entry
// order (packing starts looking at the files meanwhile).
Manifest parseManifest(std::string_view text,
                       const std::function<void(const std::string&)>& onEntryPath = nullptr);

}  // namespace pak
}  // namespace gorv

#endif
