// The manifest file of a directory that unpack wrote (manifestFileName,
// Paths.h), read as every file below such a directory is read: from the
// directory's descriptor, never through a link (files/Tree.h). Pack reads
// it, and so does an unpack into a directory that holds one already.
#ifndef GORV_PAK_MANIFESTFILE_H
#define GORV_PAK_MANIFESTFILE_H

#include <cstddef>
#include <memory>

#include "pak/files/Tree.h"

namespace gorv {
namespace pak {

// The whole manifest file below `dir`, read straight into memory that
// nothing had to clear first. Throws Error when it cannot be read (also
// when it is longer than maxManifestBytes, or memory runs out).
void readManifestText(const SourceTree& dir, std::unique_ptr<char[]>& text, std::size_t& size);

}  // namespace pak
}  // namespace gorv

#endif
