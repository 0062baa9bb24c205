#include "pak/files/Tree.h"

#include <cerrno>
#include <cstring>

#include "pak/files/Output.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace gorv {
namespace pak {

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

void Descriptor::reset(int fd)
{
    if (fd_ >= 0) {
#ifdef _WIN32
        _close(fd_);
#else
        close(fd_);
#endif
    }
    fd_ = fd;
}

namespace {

// The sentence of lookProblem.
std::string lookSentence(const FileLook& look)
{
    if (look.error != 0)
        return std::strerror(look.error);
    switch (look.kind) {
    case FileKind::regular:
        break;
    case FileKind::directory:
        return "is a directory, not a regular file";
    case FileKind::link:
        return "is a symbolic link, which is not followed";
    case FileKind::linkAbove:
        return "lies below a symbolic link or a file where a directory belongs; links are not followed";
    case FileKind::fifo:
        return "is a FIFO, not a regular file";
    case FileKind::device:
        return "is a device, not a regular file";
    case FileKind::socket:
        return "is a socket, not a regular file";
    case FileKind::other:
        return "is not a regular file";
    }
    return "";
}

}  // namespace

Error lookProblem(const FileLook& look, const std::string& path)
{
    return fileError(path, lookSentence(look));
}

#ifndef _WIN32
namespace {

// The directory part of `relative` (up to its last '/', empty for none);
// its last component is what follows.
std::string_view directoryPart(const std::string& relative)
{
    const std::size_t slash = relative.rfind('/');
    return slash == std::string::npos ? std::string_view() : std::string_view(relative).substr(0, slash);
}

// The last component of `relative`, NUL-terminated without a copy.
const char* lastComponent(const std::string& relative)
{
    const std::size_t slash = relative.rfind('/');
    return relative.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

}  // namespace
#endif

#ifdef _WIN32

namespace {

FileKind kindOf(unsigned short mode)
{
    if (mode & _S_IFREG)
        return FileKind::regular;
    if (mode & _S_IFDIR)
        return FileKind::directory;
    if (mode & _S_IFCHR)
        return FileKind::device;
#ifdef _S_IFIFO
    if (mode & _S_IFIFO)
        return FileKind::fifo;
#endif
    return FileKind::other;
}

}  // namespace

SourceTree::SourceTree(const std::string& root) : root_(root)
{
    const DWORD attributes = GetFileAttributesA(root.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        error_ = ENOENT;
    else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        error_ = ENOTDIR;
}

FileLook SourceTree::look(const std::string& relative) const
{
    // Each component by path: a reparse point on the way or at the end is
    // refused. A link swapped in after this look is not caught here.
    FileLook look;
    std::size_t slash = relative.find('/');
    for (;; slash = relative.find('/', slash + 1)) {
        const std::string path = hostPath(root_, relative.substr(0, slash));
        const DWORD attributes = GetFileAttributesA(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            break;  // _stat64 below tells why
        const bool last = slash == std::string_view::npos;
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
            (!last && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)) {
            look.kind = last ? FileKind::link : FileKind::linkAbove;
            return look;
        }
        if (last)
            break;
    }
    struct _stat64 st;
    if (_stat64(hostPath(root_, relative).c_str(), &st) != 0) {
        look.error = errno != 0 ? errno : EIO;
        return look;
    }
    look.kind = kindOf(st.st_mode);
    look.size = static_cast<std::uint64_t>(st.st_size);
    return look;
}

int SourceTree::open(const std::string& relative, FileLook& look) const
{
    look = this->look(relative);
    if (!look.regular())
        return -1;
    const int fd = _open(hostPath(root_, relative).c_str(), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        look.error = errno != 0 ? errno : EIO;
        return -1;
    }
    struct _stat64 st;
    if (_fstat64(fd, &st) != 0 || !(st.st_mode & _S_IFREG)) {
        look.error = 0;
        look.kind = FileKind::other;
        _close(fd);
        return -1;
    }
    look.size = static_cast<std::uint64_t>(st.st_size);
    return fd;
}

#else

namespace {

#ifdef O_PATH
// A directory is only ever used as the directory of *at calls: opened for
// that alone, it needs no read permission.
const int directoryFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
const int directoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

// Whether a failed open with O_NOFOLLOW met a symbolic link (FreeBSD
// answers EMLINK, the others ELOOP).
bool metLink(int error)
{
    return error == ELOOP || error == EMLINK;
}

// Opens the directory `name` of the directory open as `at`; see
// openDirectoryBelow.
int openDirectoryAt(int at, const char* name, bool make)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int fd = openat(at, name, directoryFlags);
        if (fd >= 0)
            return fd;
        const int error = errno;
        if (!make) {
            if (metLink(error))
                errno = ENOTDIR;
            return -1;
        }
        if (error == ENOENT) {
            if (mkdirat(at, name, 0777) != 0 && errno != EEXIST)
                return -1;
        } else if (error == ENOTDIR || metLink(error)) {
            // A file or a link: the entry itself goes, never what a link
            // points to. A directory put there meanwhile is opened next round.
            if (unlinkat(at, name, 0) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM)
                return -1;
        } else {
            return -1;
        }
    }
    errno = ENOTDIR;
    return -1;
}

FileKind kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return FileKind::regular;
    if (S_ISDIR(mode))
        return FileKind::directory;
    if (S_ISLNK(mode))
        return FileKind::link;
    if (S_ISFIFO(mode))
        return FileKind::fifo;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return FileKind::device;
    if (S_ISSOCK(mode))
        return FileKind::socket;
    return FileKind::other;
}

// Opens the directories of `relative` below `top` into `directory` (left
// empty when there are none); false with `look` saying why when one cannot
// be opened.
bool openParent(int top, const std::string& relative, Descriptor& directory, FileLook& look)
{
    const std::string_view directories = directoryPart(relative);
    if (directories.empty())
        return true;
    directory.reset(openDirectoryBelow(top, directories, false));
    if (directory.get() >= 0)
        return true;
    if (errno == ENOTDIR)
        look.kind = FileKind::linkAbove;
    else
        look.error = errno != 0 ? errno : EIO;
    return false;
}

}  // namespace

int openDirectoryBelow(int top, std::string_view relative, bool make)
{
    if (relative.empty())
        return fcntl(top, F_DUPFD_CLOEXEC, 0);
    Descriptor current;
    int at = top;
    std::string name;
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string_view::npos)
            end = relative.size();
        name.assign(relative.data() + start, end - start);
        const int fd = openDirectoryAt(at, name.c_str(), make);
        if (fd < 0)
            return -1;
        current.reset(fd);
        at = fd;
        start = end + 1;
    }
    return current.release();
}

SourceTree::SourceTree(const std::string& root) : root_(root)
{
    fd_.reset(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd_.get() < 0)
        error_ = errno != 0 ? errno : EIO;
}

FileLook SourceTree::look(const std::string& relative) const
{
    FileLook look;
    Descriptor directory;
    if (!openParent(fd_.get(), relative, directory, look))
        return look;
    struct stat st;
    if (fstatat(directory.get() >= 0 ? directory.get() : fd_.get(), lastComponent(relative), &st,
                AT_SYMLINK_NOFOLLOW) != 0) {
        look.error = errno != 0 ? errno : EIO;
        return look;
    }
    look.kind = kindOf(st.st_mode);
    look.size = static_cast<std::uint64_t>(st.st_size);
    return look;
}

int SourceTree::open(const std::string& relative, FileLook& look) const
{
    look = FileLook();
    Descriptor directory;
    if (!openParent(fd_.get(), relative, directory, look))
        return -1;
    // Non-blocking, so that a FIFO opens at once instead of waiting for a
    // writer; then looked at through the descriptor itself, so that what is
    // checked is what is read.
    Descriptor file(openat(directory.get() >= 0 ? directory.get() : fd_.get(), lastComponent(relative),
                           O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        if (metLink(errno))
            look.kind = FileKind::link;
        else
            look.error = errno != 0 ? errno : EIO;
        return -1;
    }
    struct stat st;
    if (fstat(file.get(), &st) != 0) {
        look.error = errno != 0 ? errno : EIO;
        return -1;
    }
    look.kind = kindOf(st.st_mode);
    if (look.kind != FileKind::regular)
        return -1;
    look.size = static_cast<std::uint64_t>(st.st_size);
    // Of the flags F_SETFL sets, only O_NONBLOCK was asked for: clearing
    // them all takes one call instead of reading them first (100,000 files
    // are opened for a large pack).
    (void)fcntl(file.get(), F_SETFL, 0);
    return file.release();
}

#endif

}  // namespace pak
}  // namespace gorv
