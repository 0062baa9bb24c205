// Creating the files that entries are written to.
//
// An existing file at the output path is removed and a new one created, as
// tar does, instead of being truncated in place: truncating makes the file
// system write the old blocks out at close (a repeated unpack took eight
// times as long), and opening an existing path would follow a symbolic link
// planted there to a file elsewhere. A link at the last component is
// replaced, its target untouched; links in the directories above are
// followed as usual (the output directory may point to another disk).
#ifndef GORV_PAK_OUTPUT_H
#define GORV_PAK_OUTPUT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_set>

#include "Host.h"

namespace gorv {
namespace pak {

// A new, empty file at `path`, open for binary writing; null on failure,
// with errno telling why (a directory at `path` gives EISDIR).
FilePtr createOutputFile(const std::string& path);

// How the copy of an entry ended.
struct CopyResult {
    std::uint64_t copied = 0;  // bytes written to the output
    int readError = 0;         // errno of a failed read of the archive, else 0
    int writeError = 0;        // errno of a failed write, else 0
};

// Copies `length` bytes at `offset` of `src` to `dst`, after what `dst`
// holds. An archive that ends first ends the copy early, without an error.
// On Linux the kernel copies (copy_file_range) where it can, without the
// bytes passing through the program; elsewhere, and where the kernel
// declines (another file system, a pipe), the bytes are read and written
// in pieces of 256 KiB. The read position of `src` is left anywhere.
CopyResult copyEntry(std::FILE* src, std::uint64_t offset, std::uint64_t length, std::FILE* dst);

// Creates the directory `path` and the missing ones above it, following
// links as the system does (it is the directory the user named); false
// with `problem` set when something there is not a directory.
bool makeOutputDirectory(const std::string& path, std::string& problem);

// The output directory of one run, and the directories below it that this
// run has already made sure of.
struct OutputTree {
    std::string root;
    std::unordered_set<std::string> directories;
};

// A new file at `relative` ('/'-separated, clean components, see Paths.h)
// below tree.root. The directories between are made one component at a
// time; a file or a symbolic link standing where one of them belongs is
// removed first, so that no link below the root is ever followed and
// nothing lands outside it. The file itself is made by createOutputFile.
// Null on failure, with `problem` saying why.
FilePtr createFileBelow(OutputTree& tree, const std::string& relative, std::string& problem);

// The host's form of `relative` below `root` (backslashes on Windows).
std::string hostPath(const std::string& root, const std::string& relative);

}  // namespace pak
}  // namespace gorv

#endif
