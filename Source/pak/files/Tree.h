// Files below a directory, reached without ever following a link.
//
// A directory to pack may come from anyone (a mod downloaded from the net),
// and a directory to unpack into may be writable by others. Below such a
// directory every file is reached one component at a time, each opened
// relative to the descriptor of the directory above it (openat, mkdirat),
// and a symbolic link on the way is never followed: a link planted there,
// or swapped in while a run goes on, can neither hand the bytes of a file
// outside to pack nor send unpack's files elsewhere. The directory the
// user named, and the directories above it, are taken as they are, links
// and all: that is the user's own choice.
//
// Windows has no openat: there each component is looked at by path and a
// reparse point (a symbolic link, a junction) is refused or removed as on
// the other hosts, but a link swapped in between that look and the use is
// not caught.
#ifndef GORV_PAK_TREE_H
#define GORV_PAK_TREE_H

#include <cstdint>
#include <string>
#include <string_view>

#include "pak/base/Error.h"

namespace gorv {
namespace pak {

// A file descriptor, closed when its owner goes.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// What stands at a path.
enum class FileKind : unsigned char {
    regular,
    directory,
    link,       // a symbolic link (or, on Windows, another reparse point)
    linkAbove,  // a directory on the way is a link, or not a directory
    fifo,
    device,
    socket,
    other,
};

// What is known of a file before it is read: its size, or why it cannot be.
struct FileLook {
    std::uint64_t size = 0;
    int error = 0;                     // errno of looking at it; 0 when that succeeded
    FileKind kind = FileKind::regular;  // when `error` is 0
    bool regular() const { return error == 0 && kind == FileKind::regular; }
};

// Why `look`, of the file at `path`, is not of a regular file that can be
// read: the system's reason, or what stands there instead ("is a FIFO, not
// a regular file").
Error lookProblem(const FileLook& look, const std::string& path);

// The directory that a run reads files from, opened once. Every file below
// it is reached as described at the top; the object may be used by several
// threads at once.
class SourceTree {
public:
    // Opens `root`, following links (the directory the user named).
    explicit SourceTree(const std::string& root);
    SourceTree(const SourceTree&) = delete;
    SourceTree& operator=(const SourceTree&) = delete;

    // 0 once open, else the errno of opening the root.
    int error() const { return error_; }
    const std::string& root() const { return root_; }
#ifndef _WIN32
    // The root's descriptor, for *at calls.
    int descriptor() const { return fd_.get(); }
#endif

    // Looks at the file at `relative` ('/'-separated, clean components, see
    // isCleanPath) without opening it; a link there is seen as a link.
    FileLook look(const std::string& relative) const;

    // Opens the regular file at `relative` for reading and fills `look`
    // from the open file itself: the descriptor, or -1 when it is anything
    // but a regular file (`look` says what), which is then never read. The
    // opening never waits (a FIFO without a writer is opened without
    // blocking, then refused).
    int open(const std::string& relative, FileLook& look) const;

private:
    std::string root_;
    Descriptor fd_;
    int error_ = 0;
};

#ifndef _WIN32
// The directory `relative` ('/'-separated, clean components) below the
// directory open as `top`, opened component by component relative to the
// one above, never through a link: the descriptor (to be used as the
// directory of *at calls), or -1 with errno set. A link or a file where a
// directory belongs gives ENOTDIR; with `make`, it is removed instead (the
// link itself, never its target) and a directory made there, as is one
// that is missing. Another process that keeps putting something back wins
// after a few rounds (ENOTDIR).
int openDirectoryBelow(int top, std::string_view relative, bool make);
#endif

}  // namespace pak
}  // namespace gorv

#endif
