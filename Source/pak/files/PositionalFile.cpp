#include "pak/files/PositionalFile.h"

#include <cerrno>

#include "pak/base/Error.h"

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

// The most one read asks for: well under what any system reads at once.
const std::size_t readPiece = std::size_t(1) << 30;

#ifdef _WIN32
// Puts a descriptor's position back to `at` when it goes (nothing for -1),
// keeping errno as the read or write left it.
struct PositionBack {
    int fd;
    __int64 at;
    ~PositionBack()
    {
        if (at < 0)
            return;
        const int error = errno;
        (void)_lseeki64(fd, at, SEEK_SET);
        errno = error;
    }
};
#endif

}  // namespace

std::size_t readAt(int fd, std::uint64_t at, char* out, std::size_t n, int& error)
{
    error = 0;
    std::size_t done = 0;
#ifdef _WIN32
    // Windows has no read at a position that leaves the descriptor's own
    // where it was: it is put back after the read, as pread leaves it, so
    // that a stream on the same descriptor reads on where it stood.
    const __int64 resume = n > 0 ? _telli64(fd) : 0;
    if (n > 0 && (resume < 0 || _lseeki64(fd, static_cast<__int64>(at), SEEK_SET) < 0)) {
        error = errno != 0 ? errno : EIO;
        return 0;
    }
    const PositionBack back{fd, n > 0 ? resume : -1};
    while (done < n) {
        const unsigned piece = static_cast<unsigned>(n - done < readPiece ? n - done : readPiece);
        const int got = _read(fd, out + done, piece);
        if (got < 0) {
            error = errno != 0 ? errno : EIO;
            break;
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
#else
    while (done < n) {
        const std::size_t piece = n - done < readPiece ? n - done : readPiece;
        const ssize_t got = pread(fd, out + done, piece, static_cast<off_t>(at + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = errno != 0 ? errno : EIO;
            break;
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
#endif
    return done;
}

bool writeAt(int fd, std::uint64_t at, const char* bytes, std::size_t n)
{
#ifdef _WIN32
    // As for readAt: a write at a position leaves the descriptor's own
    // position where it was, as pwrite does.
    const bool positioned = at != atCurrentPosition && n > 0;
    const __int64 resume = positioned ? _telli64(fd) : 0;
    if (positioned && (resume < 0 || _lseeki64(fd, static_cast<__int64>(at), SEEK_SET) < 0))
        return false;
    const PositionBack back{fd, positioned ? resume : -1};
#endif
    while (n > 0) {
        const std::size_t piece = n < writePieceSize ? n : writePieceSize;
#ifdef _WIN32
        const int done = _write(fd, bytes, static_cast<unsigned>(piece));
#else
        const ssize_t done = at == atCurrentPosition ? write(fd, bytes, piece)
                                                     : pwrite(fd, bytes, piece, static_cast<off_t>(at));
        if (done < 0 && errno == EINTR)
            continue;
#endif
        if (done <= 0) {
            if (done == 0)
                errno = ENOSPC;
            return false;
        }
        bytes += done;
        n -= static_cast<std::size_t>(done);
        if (at != atCurrentPosition)
            at += static_cast<std::uint64_t>(done);
    }
    return true;
}

long long fileSize(int fd)
{
#ifdef _WIN32
    struct _stat64 st;
    if (_fstat64(fd, &st) != 0)
        return -1;
#else
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
#endif
    return static_cast<long long>(st.st_size);
}

void setFileSize(int fd, std::uint64_t size, const char* what)
{
#ifdef _WIN32
    const int failed = _chsize_s(fd, static_cast<__int64>(size));
    if (failed != 0)
        throw systemError(what, failed);
#else
    if (ftruncate(fd, static_cast<off_t>(size)) != 0)
        throw systemError(what, errno);
#endif
}

int descriptorOf(std::FILE* f)
{
#ifdef _WIN32
    return _fileno(f);
#else
    return fileno(f);
#endif
}

PositionalFile::PositionalFile(const std::string& path)
#ifdef _WIN32
    : fd_(_open(path.c_str(), _O_RDONLY | _O_BINARY))
#else
    : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC))
#endif
{
}

}  // namespace pak
}  // namespace gorv
