// The regular files below a directory that a list does not name: what
// pack tells of, since a file put beside an unpacked archive's files is
// not packed unless the manifest lists it.
//
// The walk reads the directory and those below it as the rest of Tree.h
// reaches files: each directory opened relative to the one above it, never
// through a symbolic link (a link is neither followed nor reported). It is
// bounded, so that no directory given to pack makes it run long or hold
// much: it stops after maxUnlistedWalkNames names (or as many bytes of
// names as maxUnlistedWalkNameBytes) read, and does not enter directories
// more than maxUnlistedWalkDepth levels down.
#ifndef GORV_PAK_UNLISTEDFILES_H
#define GORV_PAK_UNLISTEDFILES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pak/files/Tree.h"

namespace gorv {
namespace pak {

struct UnlistedFiles {
    // The first ones found ('/'-separated paths relative to the directory),
    // in the order of the walk: each directory's names in byte order, a
    // directory's files and directories below it where its name falls.
    std::vector<std::string> first;
    std::uint64_t count = 0;  // all that were found
    bool cut = false;         // the walk stopped at a bound: there may be more
};

const std::uint64_t maxUnlistedWalkNames = 1000000;
const std::uint64_t maxUnlistedWalkNameBytes = 64u << 20;
const unsigned maxUnlistedWalkDepth = 64;

// The regular files below `tree` whose paths `listed` does not hold (paths
// as `first` gives them); at most `kept` of them in `first`. A directory
// that cannot be read is passed over.
UnlistedFiles findUnlistedFiles(const SourceTree& tree, const std::vector<std::string_view>& listed,
                                std::size_t kept);

}  // namespace pak
}  // namespace gorv

#endif
