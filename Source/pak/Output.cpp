#include "pak/Output.h"

#include <cerrno>

#ifdef _WIN32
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

namespace {

// Creates `path` only if nothing is there; never follows a link.
int createExclusive(const std::string& path)
{
#ifdef _WIN32
    return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
#endif
}

// Removes a file or link at `path`; a directory stays (EISDIR).
bool removeExisting(const std::string& path)
{
#ifdef _WIN32
    struct _stat64 st;
    if (_stat64(path.c_str(), &st) == 0 && (st.st_mode & _S_IFDIR)) {
        errno = EISDIR;
        return false;
    }
    return _unlink(path.c_str()) == 0 || errno == ENOENT;
#else
    if (unlink(path.c_str()) == 0 || errno == ENOENT)
        return true;
    if (errno == EPERM) {
        // Linux answers EPERM for unlink on a directory.
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            errno = EISDIR;
    }
    return false;
#endif
}

}  // namespace

FilePtr createOutputFile(const std::string& path)
{
    // The common case, a path where nothing is yet, costs one call. When
    // something is there it is removed and the creation tried again; another
    // process that keeps putting something back wins after a few rounds.
    int fd = createExclusive(path);
    for (int attempt = 0; fd < 0 && errno == EEXIST && attempt < 4; ++attempt) {
        if (!removeExisting(path))
            return FilePtr();
        fd = createExclusive(path);
    }
    if (fd < 0)
        return FilePtr();
#ifdef _WIN32
    std::FILE* f = _fdopen(fd, "wb");
    if (!f) {
        const int saved = errno;
        _close(fd);
        errno = saved;
    }
#else
    std::FILE* f = fdopen(fd, "wb");
    if (!f) {
        const int saved = errno;
        close(fd);
        errno = saved;
    }
#endif
    return FilePtr(f);
}

}  // namespace pak
}  // namespace gorv
