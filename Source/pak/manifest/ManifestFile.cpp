/*
 * Loads a directory's manifest into a buffer the caller owns, and turns a failed open, a lack of
 * memory or an unsuccessful read into an exception.
 */
#include "pak/manifest/ManifestFile.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "pak/base/Error.h"
#include "pak/files/Input.h"
#include "pak/files/PositionalFile.h"
#include "pak/manifest/Manifest.h"
#include "pak/names/Paths.h"

namespace gorv {
namespace pak {

void readManifestText(const SourceTree& dir, std::unique_ptr<char[]>& text, std::size_t& size)
{
    FileLook look;
    const PositionalFile file(dir.open(manifestFileName, look));
    // The open reports failure by a negative descriptor; `look` carries the reason into the
    // message.
    if (file.fd() < 0)
        throw lookProblem(look, manifestFileName);
    WholeFile result;
    try {
        result = readWholeFile(file.fd(), maxManifestBytes, text, size);
    } catch (const std::bad_alloc&) {
        throw failure("not enough memory to read it");
    }
    // Each result but `read` throws, so a normal return means the read succeeded.
    switch (result) {
    case WholeFile::read: return;
    // Uses errno as readWholeFile left it; a call put in between could overwrite it.
    case WholeFile::failed: throw failure(std::strerror(errno));
    case WholeFile::tooLarge:
        throw failure("larger than the manifest of any archive (at most " + std::to_string(maxManifestBytes) +
                      " bytes)");
    case WholeFile::changed: throw failure("changed while being read");
    }
}


}  // namespace pak
}  // namespace gorv
