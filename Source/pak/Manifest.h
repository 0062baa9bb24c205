// The manifest that `gorvpak unpack` leaves beside the files it wrote
// (gorvpak.json): every field of the archive's index and, per entry, the
// path its bytes went to. Together with those files it holds what is needed
// to write the archive again record for record.
//
// Names and tags are JSON strings of Latin-1 code points (JsonLines.h).
// The text is one JSON object; each section, name and entry record is on a
// line of its own, so that large manifests stay readable with line tools.
#ifndef GORV_PAK_MANIFEST_H
#define GORV_PAK_MANIFEST_H

#include <map>
#include <string>
#include <vector>

#include "pak/Index.h"

namespace gorv {
namespace pak {

// The version of the manifest's form, written as its "gorvpak" field.
const int manifestVersion = 1;

struct Manifest {
    Index index;                            // with its records kept
    std::vector<std::string> paths;         // per entry: relative, '/'-separated
    std::vector<bool> written;              // per entry: its file holds the entry in full
    std::map<u32, std::string> longNames;   // names too long for the index, by position in index.names
};

struct ManifestError {
    std::string reason;
};

// The manifest as JSON text.
std::string manifestText(const Manifest& manifest);

// Reads a manifest back; throws ManifestError when the text is not one, or
// when a field is missing or out of range.
Manifest parseManifest(const std::string& text);

}  // namespace pak
}  // namespace gorv

#endif
