/*
 * Looks at files by path, stream or descriptor, and opens or reads them for the rest of the
 * library. stampAt() and openArchiveFile() accept regular files only and describe anything else
 * through whatIsThere(), while stampOf() and readWholeFile() take what the caller has already
 * opened. Both stamp functions go through stampFrom(), so stamps taken by path and by stream can
 * be compared. Each platform difference is settled inside the function it concerns.
 */
#include "pak/files/Input.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "pak/files/PositionalFile.h"

namespace gorv {
namespace pak {

namespace {

// Called once the mode is known not to be a regular file's, so the last return covers the kinds
// that have no words of their own.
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

#ifdef _WIN32
typedef struct _stat64 StatRecord;
#else
typedef struct stat StatRecord;
#endif

FileStamp stampFrom(const StatRecord& st)
{
    FileStamp stamp;
    stamp.size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
#if defined(_WIN32)
    // Whole seconds scaled to nanoseconds: the unit matches the other systems, but two changes
    // within one second give the same time here.
    stamp.modified = static_cast<std::int64_t>(st.st_mtime) * 1000000000;
#elif defined(__APPLE__)
    stamp.modified = static_cast<std::int64_t>(st.st_mtimespec.tv_sec) * 1000000000 + st.st_mtimespec.tv_nsec;
#else
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
    stamp.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
#endif
    return stamp;
}

}  // namespace

// On success only stamp is written, on failure only error; the other argument keeps what it held.
bool stampAt(const std::string& path, FileStamp& stamp, Error& error)
{
    StatRecord st;
#ifdef _WIN32
    const bool looked = _stat64(path.c_str(), &st) == 0;
    const bool regular = looked && (st.st_mode & _S_IFREG) != 0;
#else
    const bool looked = stat(path.c_str(), &st) == 0;
    const bool regular = looked && S_ISREG(st.st_mode);
#endif
    if (!looked) {
        error = fileError(path, std::strerror(errno));
        return false;
    }
    if (!regular) {
        error = fileError(path, whatIsThere(st.st_mode));
        return false;
    }
    stamp = stampFrom(st);
    return true;
}

bool stampOf(std::FILE* file, FileStamp& stamp)
{
    StatRecord st;
#ifdef _WIN32
    if (_fstat64(_fileno(file), &st) != 0)
        return false;
#else
    if (fstat(fileno(file), &st) != 0)
        return false;
#endif
    stamp = stampFrom(st);
    return true;
}

std::string absolutePath(const std::string& path)
{
#ifdef _WIN32
    char full[_MAX_PATH];
    return _fullpath(full, path.c_str(), sizeof full) ? std::string(full) : std::string();
#else
    // Given a null buffer, realpath() allocates the result with malloc, hence free as the deleter.
    // It fails for a path that does not exist, and the caller then gets an empty string.
    const std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
#endif
}

bool isAbsolutePath(const std::string& path)
{
#ifdef _WIN32
    // A drive letter alone is not enough: "C:x" is relative to that drive's current directory, so
    // a slash must follow the colon. Two leading backslashes mark a network path.
    return path.size() > 2 && ((path[1] == ':' && (path[2] == '\\' || path[2] == '/')) ||
                               (path[0] == '\\' && path[1] == '\\'));
#else
    return !path.empty() && path[0] == '/';
#endif
}

WholeFile readWholeFile(int fd, std::uint64_t maxBytes, std::unique_ptr<char[]>& bytes, std::size_t& size)
{
    // Cleared first, so size is 0 for every result but read. bytes may still hold a buffer after
    // failed or changed, so the result has to be looked at before it.
    bytes.reset();
    size = 0;
#ifdef _WIN32
    struct _stat64 st;
    if (_fstat64(fd, &st) != 0 || _lseeki64(fd, 0, SEEK_SET) < 0)
        return WholeFile::failed;
#else
    struct stat st;
    if (fstat(fd, &st) != 0)
        return WholeFile::failed;
#endif
    const std::uint64_t length = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
    if (length > maxBytes)
        return WholeFile::tooLarge;
    // Keeps the + 1 below from wrapping to 0, and the cast from cutting the length short where
    // size_t has 32 bits.
    if (length >= std::numeric_limits<std::size_t>::max())
        throw std::bad_alloc();
    // One byte more than the file holds: a read that fills it finds the
    // file grown.
    const std::size_t room = static_cast<std::size_t>(length) + 1;
    bytes.reset(new char[room]);
    int error = 0;
    const std::size_t got = readAt(fd, 0, bytes.get(), room, error);
    if (error != 0) {
        errno = error;
        return WholeFile::failed;
    }
    // For a file of 100 bytes, room is 101: 100 bytes read is a match, 101 means it grew after
    // fstat(), and fewer than 100 that it shrank. An empty file reads 0 bytes into a room of 1 and
    // succeeds.
    if (got != length)
        return WholeFile::changed;
    size = got;
    return WholeFile::read;
}

OpenResult openArchiveFile(const std::string& path, FilePtr& file, Error& error)
{
    // file stays null for every result but opened.
    file.reset();
#ifdef _WIN32
    struct _stat64 st;
    if (_stat64(path.c_str(), &st) != 0) {
        error = fileError(path, std::strerror(errno));
        return OpenResult::missing;
    }
    if (!(st.st_mode & _S_IFREG)) {
        error = fileError(path, whatIsThere(st.st_mode));
        return OpenResult::notRegular;
    }
    file.reset(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = fileError(path, std::strerror(errno));
        return OpenResult::missing;
    }
    return OpenResult::opened;
#else
    // Non-blocking, so that a FIFO opens at once instead of waiting for a
    // writer; then looked at through the descriptor itself, so that what is
    // checked is what was opened.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Any failure to open is reported as missing, a refused permission too; the system's words
        // in error tell which it was.
        error = fileError(path, std::strerror(errno));
        return OpenResult::missing;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        // The error is built before close(), which may itself change errno.
        error = fileError(path, std::strerror(errno));
        close(fd);
        return OpenResult::missing;
    }
    if (!S_ISREG(st.st_mode)) {
        error = fileError(path, whatIsThere(st.st_mode));
        close(fd);
        return OpenResult::notRegular;
    }
    // Waiting was a concern only for the open itself, so the flag is taken off again before the
    // stream is made. The other status flags are kept.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* f = fdopen(fd, "rb");
    if (!f) {
        error = fileError(path, std::strerror(errno));
        // fdopen() takes over the descriptor only when it succeeds, so it is closed here by hand;
        // after success it belongs to the stream and must not be closed separately.
        close(fd);
        return OpenResult::missing;
    }
    file.reset(f);
    return OpenResult::opened;
#endif
}

}  // namespace pak
}  // namespace gorv
