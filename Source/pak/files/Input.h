// Opening an archive for reading.
//
// Only a regular file is an archive. A directory, a FIFO or a device is
// refused before anything is read from it, and the opening itself never
// waits: a FIFO without a writer would otherwise block the program forever.
#ifndef GORV_PAK_INPUT_H
#define GORV_PAK_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "Host.h"
#include "pak/base/Error.h"

namespace gorv {
namespace pak {

// Outcome of openArchiveFile.
enum class OpenResult {
    opened,
    missing,      // nothing can be opened at the path (the system's reason in `error`)
    notRegular,   // something is there, but not a regular file (`error` says what)
};

// Opens the regular file at `path` for binary reading into `file`; when it
// cannot, `error` is about the file at `path` (Error::Where::atPath).
OpenResult openArchiveFile(const std::string& path, FilePtr& file, Error& error);

// What tells a file from itself changed: its size and the time it was last
// modified, in nanoseconds since 1970 (whole seconds where the host keeps
// no finer time; the same host compares with the same steps).
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modified = 0;

    bool operator==(const FileStamp& o) const { return size == o.size && modified == o.modified; }
    bool operator!=(const FileStamp& o) const { return !(*this == o); }
};

// The stamp of the regular file at `path` (links followed), looked at
// without opening it; false, with `error` about the file at `path`, when it
// cannot be looked at or is not a regular file.
bool stampAt(const std::string& path, FileStamp& stamp, Error& error);

// The stamp of the open file `file`; false (errno set) when it cannot be had.
bool stampOf(std::FILE* file, FileStamp& stamp);

// `path` as an absolute path, its links resolved; "" when the system cannot
// give it (the file is gone, or the path is too long).
std::string absolutePath(const std::string& path);

// Whether `path` is absolute: from the root (Windows: a drive's, C:\, or
// a share's, \\server\).
bool isAbsolutePath(const std::string& path);

// Outcome of readWholeFile.
enum class WholeFile {
    read,
    failed,    // a read failed (the system's reason in errno)
    tooLarge,  // more than the bytes allowed: nothing was read
    changed,   // the file grew or shrank while being read
};

// Reads the regular file open as `fd`, from its start to its end, into
// `bytes` (`size` of them), in as many reads as it takes (one read gives
// at most some 2 GiB); a file of more than `maxBytes` bytes is refused
// before any memory is reserved for it. Throws std::bad_alloc when the
// memory cannot be had, also when the file is larger than the host can
// address.
WholeFile readWholeFile(int fd, std::uint64_t maxBytes, std::unique_ptr<char[]>& bytes, std::size_t& size);

}  // namespace pak
}  // namespace gorv

#endif
