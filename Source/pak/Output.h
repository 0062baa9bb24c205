// Creating the files that entries are written to.
//
// An existing file at the output path is removed and a new one created, as
// tar does, instead of being truncated in place: truncating makes the file
// system write the old blocks out at close (a repeated unpack took eight
// times as long), and opening an existing path would follow a symbolic link
// planted there to a file elsewhere. A link at the last component is
// replaced, its target untouched. Below the output directory of an unpack
// no link is ever followed: every directory and file is made relative to
// the descriptor of the directory above it (see Tree.h), so that another
// user who swaps a directory for a link while unpack runs redirects
// nothing. The output directory itself and the directories above it are
// taken as they are, links and all (the output directory may point to
// another disk).
#ifndef GORV_PAK_OUTPUT_H
#define GORV_PAK_OUTPUT_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "Host.h"
#include "pak/Tree.h"

namespace gorv {
namespace pak {

// A new, empty file at `path`, open for binary writing; null on failure,
// with errno telling why (a directory at `path` gives EISDIR).
FilePtr createOutputFile(const std::string& path);

// The same as a file descriptor (binary on Windows), or -1 with errno set.
int createOutputDescriptor(const std::string& path);

// Closes a descriptor from createOutputDescriptor; 0, or the errno of a
// failed close (a write the system could only refuse then).
int closeOutputDescriptor(int fd);

// Whether a copy through the kernel (copy_file_range) pays from position
// `from` of one file to position `to` of another. It moves pages of the
// page cache; when the two positions lie at different places within a page,
// every page is split in two and the copy runs about a quarter slower than
// reading into a buffer and writing that (a 256 MiB entry stored 172 bytes
// into its archive, ext4). Entries of an archive seldom start on a page.
inline bool kernelCopyPays(std::uint64_t from, std::uint64_t to)
{
    return from % 4096 == to % 4096;
}

// The most bytes handed to the system in one write. Larger writes gain
// nothing, and they can cost: on Linux the page cache backs a large write
// with large pages of fresh memory, and where a virtual machine's host has
// taken that memory back, writing 1 GiB in writes of 1 MiB took 1.1 to 2.3 s
// against 0.33 to 0.39 s in writes of 256 KiB (ext4, Linux 6.18).
const std::size_t writePieceSize = 256u << 10;

// How the copy of an entry ended.
struct CopyResult {
    std::uint64_t copied = 0;  // bytes written to the output
    int readError = 0;         // errno of a failed read of the archive, else 0
    int writeError = 0;        // errno of a failed write, else 0
};

// How much of a file copyMapped maps at a time.
const std::size_t mapWindowSize = 8u << 20;

// For copyMapped: write where the output's position stands.
const std::uint64_t atOutputPosition = ~std::uint64_t(0);

// Copies the bytes from `offset + result.copied` up to `offset + length`
// of the file open as `in` to `out` (the byte at offset + k to position
// outAt + k, or on from out's position with atOutputPosition), writing
// them straight from `in` mapped into memory mapWindowSize bytes at a
// time, in writes of at most writePieceSize: each byte is copied once, as
// a copy inside the kernel copies it, where reading into a buffer and
// writing that copies twice. Used where the kernel does not copy page for
// page (the two positions lie at different places within a page): a 1 GiB
// archive of four entries 172 bytes into their pages unpacked in 0.39 s
// through a buffer, 0.31 s mapped, and cp took 0.30 s. Adds to `result`
// what it wrote. The mapping is only read by the system's write call:
// should the file shrink meanwhile, that write fails (EFAULT) where
// touching the mapping would kill the program (SIGBUS), and the copy ends
// there as at the end of the file, without an error; a page the file still
// holds but that cannot be read sets result.readError (EIO), a failed
// write result.writeError. False, on hosts without mappings (Windows) or
// when the system refuses one, the rest then left to the caller.
bool copyMapped(int in, std::uint64_t offset, std::uint64_t length, int out, std::uint64_t outAt,
                CopyResult& result);

// Copies `length` bytes at `offset` of `src` to `dst`, after what `dst`
// holds. An archive that ends first ends the copy early, without an error.
// On Linux the kernel copies (copy_file_range) where it can and it pays,
// without the bytes passing through the program; else, on POSIX hosts, an
// entry of 64 KiB or more is written from the mapped archive (copyMapped);
// else the bytes are read and written in pieces of 256 KiB. The read
// position of `src` is left anywhere.
CopyResult copyEntry(std::FILE* src, std::uint64_t offset, std::uint64_t length, std::FILE* dst);

// Copies entries of one archive into files, for unpacking many of them.
// Small entries (below kernelCopyFrom) are read in windows of 1 MiB of the
// archive and each written with one write call, so that 100,000 entries
// stored one after the other cost 100,000 writes and a read per MiB. Larger
// ones are copied by the kernel (copy_file_range, Linux) where that pays;
// else, on POSIX hosts, from the mapped archive (copyMapped); elsewhere
// read in pieces of 1 MiB. Every write is of at most writePieceSize. As
// copyEntry, an archive that ends first ends the copy early without an
// error. The read position of the archive's stream is left anywhere.
class EntryCopier {
public:
    static const std::size_t windowSize = 1u << 20;
    static const std::size_t kernelCopyFrom = 64u << 10;

    explicit EntryCopier(std::FILE* archive);
    CopyResult copy(std::uint64_t offset, std::uint64_t length, int out);

private:
    // Makes the window hold [offset, offset + length) as far as the archive
    // does; the number of those bytes it holds, or -1 (errno) on a failed read.
    long long fill(std::uint64_t offset, std::size_t length);
    void copyThroughWindow(std::uint64_t offset, std::uint64_t length, int out, CopyResult& result);

    int in_;
#ifdef _WIN32
    std::FILE* stream_;
#endif
    std::unique_ptr<char[]> window_;
    std::uint64_t windowStart_ = 0;
    std::size_t windowBytes_ = 0;
    bool kernelCopies_ = true;  // false once the kernel declined
    bool maps_ = true;          // false once mapping the archive failed
};

// Creates the directory `path` and the missing ones above it, following
// links as the system does (it is the directory the user named); false
// with `problem` set when something there is not a directory.
bool makeOutputDirectory(const std::string& path, std::string& problem);

// The output directory of one run, and the directory of the last file
// created below it.
struct OutputTree {
    std::string root;
    std::string lastDirectory;  // of the last file created below the root, made sure of
    std::string scratch;        // the name or host path being built
#ifdef _WIN32
    std::unordered_set<std::string> directories;  // made sure of
#else
    Descriptor rootDirectory;      // root, opened at the first file
    Descriptor lastDirectoryOpen;  // lastDirectory, when that is not the root
#endif
};

// A new file at `relative` ('/'-separated, clean components, see Paths.h)
// below tree.root. The directories between are made one component at a
// time, each opened from the one above it (openDirectoryBelow); a file or a
// symbolic link standing where one of them belongs is removed first, so
// that no link below the root is ever followed and nothing lands outside
// it. The file itself is made in the last directory as createOutputFile
// makes one. Null on failure, with `problem` saying why.
FilePtr createFileBelow(OutputTree& tree, std::string_view relative, std::string& problem);

// The same as a descriptor (createOutputDescriptor), or -1.
int createDescriptorBelow(OutputTree& tree, std::string_view relative, std::string& problem);

// The host's form of `relative` below `root` (backslashes on Windows).
std::string hostPath(const std::string& root, std::string_view relative);

}  // namespace pak
}  // namespace gorv

#endif
