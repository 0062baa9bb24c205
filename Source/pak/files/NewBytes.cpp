#include "pak/files/NewBytes.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "Host.h"
#include "pak/files/PositionalFile.h"
#include "pak/format/Tables.h"
#include "pak/text/Text.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace gorv {
namespace pak {

NewBytes::NewBytes(const std::string& path, const std::string& beside)
{
    try {
        read(path, beside);
    } catch (...) {
        release();
        throw;
    }
}

NewBytes::~NewBytes()
{
    release();
}

void NewBytes::release()
{
    for (int* fd : {&input_, &spool_}) {
        if (*fd >= 0) {
#ifdef _WIN32
            _close(*fd);
#else
            close(*fd);
#endif
        }
        *fd = -1;
    }
}

void NewBytes::read(const std::string& path, const std::string& beside)
{
#ifdef _WIN32
    input_ = _open(path.c_str(), _O_RDONLY | _O_BINARY);
    struct _stat64 st;
    if (input_ < 0 || _fstat64(input_, &st) != 0)
        throw failure(std::strerror(errno));
    const bool regular = (st.st_mode & _S_IFREG) != 0;
    const bool fromPipe = (st.st_mode & _S_IFIFO) != 0;
    if (st.st_mode & _S_IFDIR)
        throw failure(std::strerror(EISDIR));
#else
    input_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    if (input_ < 0 || fstat(input_, &st) != 0)
        throw failure(std::strerror(errno));
    const bool regular = S_ISREG(st.st_mode);
    const bool fromPipe = S_ISFIFO(st.st_mode);
    if (S_ISDIR(st.st_mode))
        throw failure(std::strerror(EISDIR));
    const int flags = fcntl(input_, F_GETFL);
    if (flags < 0 || fcntl(input_, F_SETFL, flags & ~O_NONBLOCK) != 0)
        throw failure(std::strerror(errno));
#endif
    if (regular) {
        size_ = static_cast<std::uint64_t>(st.st_size);
        return;
    }

    // The spool: without a name on Linux; elsewhere named as a new file
    // beside the target is (a run killed before the name is removed leaves
    // it to the next run's clean-up), the name removed at once on POSIX, on
    // its closing on Windows.
    const std::size_t slash = beside.find_last_of(pathSeparators);
    const std::string dir = slash == std::string::npos ? std::string() : beside.substr(0, slash + 1);
    const std::string base = beside.substr(dir.size());
#ifdef _WIN32
    for (unsigned attempt = 0; spool_ < 0 && attempt < 100; ++attempt) {
        const std::string name =
            dir + "." + base + ".gorvpak-" + std::to_string(_getpid()) + "-spool-" + std::to_string(attempt);
        spool_ = _open(name.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_TEMPORARY, _S_IREAD | _S_IWRITE);
        if (spool_ < 0 && errno != EEXIST)
            break;
    }
    if (spool_ < 0)
        throw systemError("cannot make a spool file beside " + escapedForMessage(beside), errno);
#else
#ifdef O_TMPFILE
    // Linux makes it without a name at all, where the file system can.
    spool_ = open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
    if (spool_ < 0) {
        std::string name = dir + "." + base + ".gorvpak-XXXXXX";
        spool_ = mkostemp(&name[0], O_CLOEXEC);
        if (spool_ < 0)
            throw systemError("cannot make a spool file beside " + escapedForMessage(beside), errno);
        (void)unlink(name.c_str());
    }
#endif

    const std::uint64_t most = fourGiB - 1;
    std::unique_ptr<char[]> piece(new char[copyBufferSize]);
    for (;;) {
#ifdef _WIN32
        const int got = _read(input_, piece.get(), static_cast<unsigned>(copyBufferSize));
#else
        const ssize_t got = ::read(input_, piece.get(), copyBufferSize);
#endif
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw failure(std::strerror(errno));
        if (got == 0)
            break;
        const std::size_t n = static_cast<std::size_t>(got);
        if (size_ + n > most)
            throw failure("longer than an entry can hold (4 GiB - 1 bytes)");
        const bool zeros = piece[0] == 0 && std::memcmp(piece.get(), piece.get() + 1, n - 1) == 0;
        if (!zeros && !writeAt(spool_, size_, piece.get(), n))
            throw systemError("cannot write the spool file", errno);
        size_ += n;
    }
    // A pipe or FIFO that gives nothing had no program writing to it: a
    // FIFO without a writer reads as ended at once (waiting for one could
    // wait forever), and so does a pipe whose writer failed to start. An
    // entry emptied by that mistake would be lost in silence: it is refused,
    // and an entry is emptied with an empty file or /dev/null instead.
    if (fromPipe && size_ == 0)
        throw failure("no program wrote to it; an entry is emptied with an empty file");
    setFileSize(spool_, size_, "cannot write the spool file");
}

}  // namespace pak
}  // namespace gorv
