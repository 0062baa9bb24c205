// Creating the files that entries are written to.
//
// An existing file at the output path is removed and a new one created, as
// tar does (unless asked to keep a regular file there, as tar -k does),
// instead of being truncated in place: truncating makes the file
// system write the old blocks out at close (a repeated unpack took many
// times as long, bench/RESULTS.md), and opening an existing path would
// follow a symbolic link planted there to a file elsewhere. A link at the
// last component is replaced, its target untouched. Below the output
// directory of an unpack no link is ever followed: every directory and
// file is made relative to the descriptor of the directory above it (see
// Tree.h), so that another user who swaps a directory for a link while
// unpack runs redirects nothing. The output directory itself and the
// directories above it are taken as they are, links and all (the output
// directory may point to another disk).
#ifndef GORV_PAK_OUTPUT_H
#define GORV_PAK_OUTPUT_H

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "Host.h"
#include "pak/base/Error.h"
#include "pak/files/Tree.h"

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

// Creates the directory `path` and the missing ones above it, following
// links as the system does (it is the directory the user named); an Error
// when something there is not a directory ("the output directory's path is
// taken by a file") or none can be made.
std::optional<Error> makeOutputDirectory(const std::string& path);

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
// makes one. Null on failure, with `problem` saying why (left as it was
// on success: the entries of an unpack are created by the thousand).
FilePtr createFileBelow(OutputTree& tree, std::string_view relative, Error& problem);

// The same as a descriptor (createOutputDescriptor), or -1; or, with
// `keepRegular`, keptFile when a regular file stands at `relative` already
// (left as it is, not opened; what else stands there is replaced).
const int keptFile = -2;
int createDescriptorBelow(OutputTree& tree, std::string_view relative, Error& problem, bool keepRegular = false);

// The host's form of `relative` below `root` (backslashes on Windows).
std::string hostPath(const std::string& root, std::string_view relative);

}  // namespace pak
}  // namespace gorv

#endif
