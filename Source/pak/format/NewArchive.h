// An archive written to a new file that replaces its target only once it
// reads back as it was meant (files/NewFile.h does the file's part: the
// temporary name, the sync, the rename). The reading back is the format's.
#ifndef GORV_PAK_NEWARCHIVE_H
#define GORV_PAK_NEWARCHIVE_H

#include <optional>
#include <string>

#include "pak/base/Error.h"
#include "pak/files/NewFile.h"
#include "pak/format/Catalog.h"

namespace gorv {
namespace pak {

// A new archive being written as the NewFile of `target` (NewFile.h: the
// target's links followed, locked, permission bits kept, removed on a
// signal). Removed when the object goes without commit() having succeeded.
class NewArchive {
public:
    // Throws Error when no file can be made there, or when `target`
    // exists and is not a regular file (a device, a directory) or cannot
    // be written: an archive only replaces a regular file.
    explicit NewArchive(const std::string& target) : file_(target) {}

    // Open for reading and writing (read-back uses it too).
    int fd() const { return file_.fd(); }
    const std::string& path() const { return file_.path(); }
    // The file replaced (links followed), and whether `fd` is open on it.
    const std::string& target() const { return file_.target(); }
    bool isTarget(int fd) const { return file_.isTarget(fd); }

    // Closes the file (syncing it to the disk first when it replaces an
    // existing file), reads its tables back and checks them against
    // `expected` (layout, counts, every record, every entry inside the
    // file), then renames it over the target. Throws Error: a failed
    // sync, close or rename as such, a read-back that differs as a fault.
    void commit(const Catalog& expected);

private:
    NewFile file_;
};

// What read-back found wrong with `actual` against `expected` (a fault of
// the program's own), or nothing.
std::optional<Error> readBackProblem(const Catalog& expected, const Catalog& actual);

}  // namespace pak
}  // namespace gorv

#endif
