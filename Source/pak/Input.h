// Opening an archive for reading.
//
// Only a regular file is an archive. A directory, a FIFO or a device is
// refused before anything is read from it, and the opening itself never
// waits: a FIFO without a writer would otherwise block the program forever.
#ifndef GORV_PAK_INPUT_H
#define GORV_PAK_INPUT_H

#include <string>

#include "Host.h"

namespace gorv {
namespace pak {

// Outcome of openArchiveFile.
enum class OpenResult {
    opened,
    missing,      // nothing can be opened at the path (the system's reason in `why`)
    notRegular,   // something is there, but not a regular file (`why` says what)
};

// Opens the regular file at `path` for binary reading into `file`.
OpenResult openArchiveFile(const std::string& path, FilePtr& file, std::string& why);

}  // namespace pak
}  // namespace gorv

#endif
