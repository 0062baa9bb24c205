/*
 * Opens a path for binary reading only when a regular file lies there, and otherwise says why not.
 * The POSIX branch opens a descriptor, checks its type with fstat and then wraps it in a stdio
 * stream; the Windows branch checks the path before fopen. System failures carry the text of
 * strerror, a wrong file type the wording of whatIsThere.
 */
#include "pak/Input.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

namespace gorv {
namespace pak {

namespace {

const char* whatIsThere(unsigned mode)
{
#ifdef _WIN32
    if (mode & _S_IFDIR)
        return "is a directory, not an archive";
    return "is not a regular file";
#else
    if (S_ISDIR(mode))
        return "is a directory, not an archive";
    if (S_ISFIFO(mode))
        return "is a FIFO, not an archive";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "is a device, not an archive";
    if (S_ISSOCK(mode))
        return "is a socket, not an archive";
    return "is not a regular file";
#endif
}

}  // namespace

OpenResult openArchiveFile(const std::string& path, FilePtr& file, std::string& why)
{
    // Emptied first, so that every failure leaves `file` null.
    file.reset();
#ifdef _WIN32
    struct _stat64 st;
    if (_stat64(path.c_str(), &st) != 0) {
        why = std::strerror(errno);
        return OpenResult::missing;
    }
    if (!(st.st_mode & _S_IFREG)) {
        why = whatIsThere(st.st_mode);
        return OpenResult::notRegular;
    }
    file.reset(std::fopen(path.c_str(), "rb"));
    if (!file) {
        why = std::strerror(errno);
        return OpenResult::missing;
    }
    return OpenResult::opened;
#else
    // Non-blocking, so that a FIFO opens at once instead of waiting for a
    // writer; then looked at through the descriptor itself, so that what is
    // checked is what was opened.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return OpenResult::missing;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        // Taken before close, which may itself change errno.
        why = std::strerror(errno);
        close(fd);
        return OpenResult::missing;
    }
    if (!S_ISREG(st.st_mode)) {
        why = whatIsThere(st.st_mode);
        close(fd);
        return OpenResult::notRegular;
    }
    // F_SETFL replaces the status flags as a whole, so the current ones are read and only
    // O_NONBLOCK is dropped.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* f = fdopen(fd, "rb");
    if (!f) {
        why = std::strerror(errno);
        close(fd);
        return OpenResult::missing;
    }
    // The stream owns the descriptor once fdopen succeeds; until then each failure has to close fd
    // by hand.
    file.reset(f);
    return OpenResult::opened;
#endif
}

}  // namespace pak
}  // namespace gorv
