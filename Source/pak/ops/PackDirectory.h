// Packing a directory that unpack wrote (its manifest and the entries'
// files) into an archive: the manifest read while a second thread looks at
// the files it names (StatAhead), the plan made (planPack, Pack.h), and the
// archive written from the files, the small ones read ahead (ReadAhead),
// as a new file that replaces the target only once it reads back as
// planned (NewArchive).
#ifndef GORV_PAK_PACKDIRECTORY_H
#define GORV_PAK_PACKDIRECTORY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "pak/files/UnlistedFiles.h"
#include "pak/ops/Pack.h"

namespace gorv {
namespace pak {

// Told how the writing goes, on the thread that called packDirectory.
class PackProgress {
public:
    virtual ~PackProgress() = default;
    // The plan is made and the writing begins: `entries` entries holding
    // `bytes` bytes of data in all.
    virtual void begin(std::uint64_t entries, std::uint64_t bytes) = 0;
    // After each entry written: the entries and bytes written so far (the
    // empty entries, which have no bytes to write, come last).
    virtual void update(std::uint64_t entriesDone, std::uint64_t bytesDone) = 0;
};

// What packDirectory did, and the regular files below the directory that
// its manifest does not list, besides the manifest and the side file:
// they are not in the archive (at most unlistedKept of them by path; all
// counted). Found once the plan is made, whether the writing succeeds or not.
struct PackResult : WriteResult {
    PackResult() = default;
    PackResult(WriteResult result) : WriteResult(std::move(result)) {}
    UnlistedFiles unlisted;
    // Once written: how many entries not unpacked into the directory were
    // copied from an archive, and that archive's path (as given or recorded).
    std::uint64_t fromArchive = 0;
    std::string archive;
};

const std::size_t unlistedKept = 10;

// Packs `directory` into the archive `target` (laid out anew when
// `compact`, else every part in its old place as far as it can be; see
// Pack.h). The entries not unpacked into the directory are copied from
// the archive `from`, or, when that is empty, from the archive the
// manifest records, provided it is still there unchanged (the same size
// and modification time); either must hold the manifest's tables. Never
// writes inside `directory`, where the archive could replace
// a file being read. The problem that stops it is returned: about the
// target when it lies inside the directory or cannot be written (also for
// an entry's file or the side file that fails or changes while the archive
// is written: the reason names it), about the directory when it cannot be
// opened or the manifest cannot be packed as it says (also when no archive
// gives the entries not unpacked), about the manifest when it cannot be
// read or parsed, about `from` when it is not the archive unpacked. Only a
// lack of memory while writing is thrown (std::bad_alloc).
PackResult packDirectory(const std::string& directory, const std::string& target, bool compact,
                         const std::string& from, PackProgress& progress);

}  // namespace pak
}  // namespace gorv

#endif
