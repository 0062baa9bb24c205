// The new file that takes the place of a target once complete.
//
// A file that gorvpak writes whole (an archive; an entry that get writes to
// a file) is written as a new file beside its target, in the same directory,
// and renamed over the target only when complete, so that no failure leaves
// a damaged file behind. Around that rename:
//
// - A target that is a symbolic link stays a link: the file it points to is
//   the one replaced (resolved link by link, so a link to a path where
//   nothing is yet makes the file there). A file that unpack writes beside
//   the entries' files (the manifest) is asked for with TargetLink::replaced
//   instead: there a link is replaced by the new file, never followed, as
//   the entries' files replace one (Output.h).
// - An existing target must be a regular file the user may write, as cp
//   asks (root may write a read-only file, as with cp); the new file takes
//   its permission bits, and its owner where the system allows.
// - The target is locked (flock) from the start until the rename, so that
//   two runs writing one target take turns instead of one losing the
//   other's change. Once the lock is taken, the path must still name the
//   locked file (a run before may have renamed its new file over it); else
//   the new file at the path is locked instead. A run that read the target
//   before writing it (replace) asks isTarget() whether that is what it read.
// - The new file is named ".NAME.gorvpak-XXXXXX" and held with flock while in
//   use: one that can be locked was left by a run that ended without
//   cleaning up (SIGKILL, a crash, a power cut) and is removed by the next
//   run that writes the same target.
// - SIGINT, SIGTERM and SIGHUP remove the new file before the program ends;
//   SIGXFSZ is ignored, so that a file size limit (ulimit -f) makes a write
//   fail with EFBIG, which is reported and cleaned up like any other.
//
// Windows has no flock: there two runs are not kept apart, and a file
// still open cannot be removed, which is what tells a stale new file from
// one in use; a console's Ctrl-C leaves the new file, for the next run to
// remove.
#ifndef GORV_PAK_NEWFILE_H
#define GORV_PAK_NEWFILE_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "Host.h"
#include "pak/base/Error.h"

namespace gorv {
namespace pak {

class NewFile {
public:
    // What a symbolic link at the target is taken for (see above).
    enum class TargetLink { followed, replaced };

    // Throws Error when the target cannot be replaced (not a regular
    // file, not writable, links in a loop) or no file can be made beside it.
    explicit NewFile(const std::string& target, TargetLink link = TargetLink::followed);
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // The new file, open for reading and writing (binary on Windows).
    int fd() const { return fd_; }
    // Its path, and that of the file it replaces (the target with its links
    // resolved).
    const std::string& path() const { return temp_; }
    const std::string& target() const { return target_; }
    // Whether something was at the target to be replaced.
    bool replacing() const { return replacing_; }

    // A stream that writes into the new file (buffered, binary), on a
    // descriptor of its own that closing the stream closes; null with errno
    // set when none can be opened.
    FilePtr openStream() const;

    // Whether the open file `fd` is the target this file replaces.
    bool isTarget(int fd) const;

    // Syncs the file to the disk when it replaces an existing file (so that a
    // crash cannot leave neither) and closes it. Throws Error.
    void close();
    // Renames the closed file over the target. Throws Error when the
    // target is no longer the file locked, or the rename fails.
    void putInPlace();

private:
    void make(TargetLink link);
    void release();

    std::string target_;
    std::string temp_;
    int fd_ = -1;
    int lock_ = -1;  // the target, open to hold its lock (POSIX)
    bool replacing_ = false;
    bool placed_ = false;
    int slot_ = -1;  // where the signal handler finds temp_
};

// Installs, once, the handlers by which SIGINT, SIGTERM and SIGHUP remove
// the new files before the program ends; the first NewFile does it. A
// program that handles those signals itself, to end by returning (its
// NewFiles destroyed, removing theirs), calls this first and installs its
// handlers after: they then stay.
void installNewFileRemoval();

// Writes `file` whole through `write`, on a stream (openStream), and
// closes it, for the caller to put in place; throws Error when it could
// not, or `write` returned one.
void writeWhole(NewFile& file, const std::function<std::optional<Error>(std::FILE*)>& write);

// A FIFO or a device at `path` (links followed), opened for binary writing
// as `cat > PATH` opens it: neither created nor truncated, and never
// removed (a device node is not a file to replace); the open waits for a
// FIFO's reader, as cat's does. Null when `path` names a regular file or
// nothing: that is written through a NewFile. Throws Error when it is
// something else (a directory) or cannot be opened.
FilePtr openStreamTarget(const std::string& path);

// Whether the open file `fd` and the file at `path` (links followed) are
// one file.
bool sameFile(int fd, const std::string& path);

// Whether a file at `path` (its last component's links resolved) lies in
// `directory` or in a directory below it, judged by the directories
// themselves (device and inode), not by how the paths are spelled.
bool liesWithin(const std::string& path, const std::string& directory);

}  // namespace pak
}  // namespace gorv

#endif
