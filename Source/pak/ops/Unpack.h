// Unpacking: the picked entries of a loaded archive into files of their own
// below one directory, each under its path (LoadedArchive::paths); the bytes
// that no table and no entry covers into the side file (gapsFileName); and
// the manifest (manifestFileName) from which pack writes the archive again.
// The manifest records the archive (its absolute path, size and
// modification time), so that pack can take the entries not unpacked from
// it. An entry not picked keeps the record that a manifest already in the
// directory gives it, when that manifest is of the same archive (the same
// tables): unpacking a few entries into a directory that holds the whole
// archive leaves it whole.
// Nothing is written to the console: what could not be written is returned,
// and, as it happens, handed to the caller's events.
#ifndef GORV_PAK_OPS_UNPACK_H
#define GORV_PAK_OPS_UNPACK_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pak/base/Error.h"
#include "pak/files/Copy.h"
#include "pak/ops/Load.h"

namespace gorv {
namespace pak {

// A file that could not be written in full: its host path, and why.
struct FileProblem {
    std::size_t entry = 0;  // the entry it was for (the entry count for a side file)
    std::string file;
    Error problem;
};

// What the caller hears while unpacking, each on the calling thread, in
// this order: started once, before the first entry; then progressed (after
// some entries, with the totals so far), entryFailed and entryKept (in
// table order, each before the progressed that counts its entry);
// entriesDone once after the last entry, before the side files are
// written. Any may be empty.
struct UnpackEvents {
    std::function<void(std::uint64_t entries, std::uint64_t bytes)> started;
    std::function<void(std::uint64_t entriesDone, std::uint64_t bytesDone)> progressed;
    std::function<void(const FileProblem&)> entryFailed;
    // A file kept as it was (ExistingFiles::keep): the entry, the host path.
    std::function<void(std::size_t entry, const std::string& file)> entryKept;
    std::function<void()> entriesDone;
};

// What becomes of a regular file that stands at an entry's path already:
// replaced by the entry (as tar does), or kept as it is (as tar -k does)
// and taken for the entry's file, which the user may have edited; pack
// then takes its bytes.
enum class ExistingFiles {
    replace,
    keep,
};

struct UnpackResult {
    std::string directory;           // the output directory
    bool directoryMade = false;      // false: nothing was written, `directoryProblem` says why
    Error directoryProblem;
    std::vector<bool> written;       // per entry, whether its file holds it in full (or was kept)
    std::vector<FileProblem> failed; // the picked entries not written in full, in table order
    FileProblem sideFile;            // the side file or manifest that could not be written
    bool sideFileFailed = false;     // (then neither is put in place: those of an earlier unpack stay)
};

// Unpacks the entries that `picked` picks (one flag per entry) below
// `directory`, made when missing (empty: defaultOutputDirectory beside the
// archive). Every entry's file is created new; from 256 entries on, where a
// second thread is at hand, that thread creates the files ahead of this
// one, which writes them.
UnpackResult unpack(const LoadedArchive& archive, const std::vector<bool>& picked, const std::string& directory,
                    const UnpackEvents& events = UnpackEvents(), ExistingFiles existing = ExistingFiles::replace);

// What went wrong in a copy of `length` bytes out of an archive, or nothing
// when nothing did.
std::optional<Error> copyProblem(const Copied& copied, std::uint64_t length);

}  // namespace pak
}  // namespace gorv

#endif
