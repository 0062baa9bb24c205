// Reading and writing a file by position.
//
// Every read and write of a file's bytes in the library goes through these:
// a read asks for a run at an offset and gets it whole unless the file ends
// first, a write puts a run at an offset or where the file's position
// stands, in pieces the system takes well. POSIX hosts read and write by
// position (pread, pwrite), which moves no shared position, so that two
// threads may read one archive at once; Windows has no such call for a
// descriptor and seeks before each read or write, putting the position
// back after it (the Windows build runs the copies on one thread). On
// either host a read or write by position leaves the descriptor's own
// position where it stood.
#ifndef GORV_PAK_POSITIONALFILE_H
#define GORV_PAK_POSITIONALFILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "pak/files/Tree.h"

namespace gorv {
namespace pak {

// The most bytes handed to the system in one write. Larger writes gain
// nothing, and they can cost: on Linux the page cache backs a large write
// with large pages of fresh memory, which is slow to get where a virtual
// machine's host has taken that memory back.
const std::size_t writePieceSize = 256u << 10;

// The pieces a file is copied or read through in: 1 MiB.
const std::size_t copyBufferSize = 1u << 20;

// For writeAt: write where the descriptor's position stands (a pipe, a
// device, a file written from its start on), moving it on.
const std::uint64_t atCurrentPosition = ~std::uint64_t(0);

// Reads up to `n` bytes at `at` of the file open as `fd`, in as many reads
// as it takes: the number read, fewer than `n` only at the end of the file
// or when a read fails, which sets `error` to the system's errno (else it
// is left 0).
std::size_t readAt(int fd, std::uint64_t at, char* out, std::size_t n, int& error);

// Writes all `n` bytes at `at` (or at atCurrentPosition), in writes of at
// most writePieceSize; false with errno set when the system refuses (a
// write that takes nothing counts as ENOSPC).
bool writeAt(int fd, std::uint64_t at, const char* bytes, std::size_t n);

// The size of the file open as `fd`, or -1 (errno set).
long long fileSize(int fd);

// Makes the file open as `fd` `size` bytes long (zeros past what it held);
// throws an Error saying `what` when the system refuses.
void setFileSize(int fd, std::uint64_t size, const char* what);

// The descriptor a stream reads or writes through. Reading or writing it by
// position leaves the stream's own position anywhere: the library seeks a
// stream before each use of it.
int descriptorOf(std::FILE* f);

// A file open by descriptor (binary on Windows), closed when the object
// goes, read and written by position.
class PositionalFile {
public:
    PositionalFile() = default;
    // Opens `path` for reading; fd() < 0 (errno set) when it cannot.
    explicit PositionalFile(const std::string& path);
    // Takes over `fd`, an open descriptor (or -1).
    explicit PositionalFile(int fd) : fd_(fd) {}

    int fd() const { return fd_.get(); }
    long long size() const { return fileSize(fd()); }
    std::size_t readAt(std::uint64_t at, char* out, std::size_t n, int& error) const
    {
        return pak::readAt(fd(), at, out, n, error);
    }
    bool writeAt(std::uint64_t at, const char* bytes, std::size_t n) const
    {
        return pak::writeAt(fd(), at, bytes, n);
    }

private:
    Descriptor fd_;
};

}  // namespace pak
}  // namespace gorv

#endif
