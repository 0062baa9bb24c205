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

#include <cstdio>
#include <string>

#include "Host.h"

namespace gorv {
namespace pak {

// A new, empty file at `path`, open for binary writing; null on failure,
// with errno telling why (a directory at `path` gives EISDIR).
FilePtr createOutputFile(const std::string& path);

}  // namespace pak
}  // namespace gorv

#endif
