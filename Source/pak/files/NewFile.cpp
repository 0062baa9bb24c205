#include "pak/files/NewFile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Host.h"
#include "pak/files/Copy.h"
#include "pak/files/Tree.h"
#include "pak/base/Error.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <stdlib.h>
#include <sys/stat.h>
#else
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace gorv {
namespace pak {

namespace {

const char notRegular[] = "not a regular file; an archive only replaces a regular file";

std::string directoryOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of(pathSeparators);
    if (slash == std::string::npos)
        return "";
    return path.substr(0, slash + 1);
}

// The prefix of the new files beside the file `base` of a directory.
std::string newFilePrefix(const std::string& base)
{
    return "." + base + ".gorvpak-";
}

#ifdef _WIN32

// Windows: symbolic links are left to the system; see the header for locks
// and signals.
std::string resolveLinks(const std::string& path)
{
    return path;
}

// A new file left by a run that ended early is no longer open, and only
// such a file can be removed: one in use is open without shared deletion.
void removeStale(const std::string& dir, const std::string& base)
{
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((dir + newFilePrefix(base) + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            (void)_unlink((dir + found.cFileName).c_str());
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

}  // namespace

// Windows' console signals are not handled: a new file left behind is
// removed by the next run that writes the same target.
void installNewFileRemoval()
{
}

namespace {

#else

// The path of the file that `path` names once the links of its last
// component are followed, one after the other (a link may point to a path
// where nothing is yet: that path is then the file's).
std::string resolveLinks(const std::string& path)
{
    std::string p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return p;
        std::string link(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 4096, '\0');
        for (;;) {
            const ssize_t n = readlink(p.c_str(), &link[0], link.size());
            if (n < 0)
                throw systemError("cannot follow its link", errno);
            if (static_cast<std::size_t>(n) < link.size()) {
                link.resize(static_cast<std::size_t>(n));
                break;
            }
            link.resize(link.size() * 2);  // grown since the lstat
        }
        if (link.empty())
            throw systemError("cannot follow its link", ENOENT);
        p = link[0] == '/' ? link : directoryOf(p) + link;
    }
    throw systemError("cannot follow its links", ELOOP);
}

bool sameIdentity(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Takes the lock of `fd`, waiting for it; false when the file system
// offers no locks (the file is then written unlocked, as before).
bool lockWaiting(int fd)
{
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

// Removes the new files beside `base` that no run holds: a run holds the
// lock of its new file from its creation to its end.
void removeStale(const std::string& dir, const std::string& base)
{
    const std::unique_ptr<DIR, DirCloser> d(opendir(dir.empty() ? "." : dir.c_str()));
    if (!d)
        return;
    const std::string prefix = newFilePrefix(base);
    while (const dirent* item = readdir(d.get())) {
        const std::size_t length = std::strlen(item->d_name);
        if (length != prefix.size() + 6 || std::strncmp(item->d_name, prefix.c_str(), prefix.size()) != 0)
            continue;
        const std::string path = dir + item->d_name;
        const Descriptor file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat held, named;
        if (file.get() < 0 || fstat(file.get(), &held) != 0 || !S_ISREG(held.st_mode))
            continue;
        if (flock(file.get(), LOCK_EX | LOCK_NB) != 0)
            continue;  // in use
        if (lstat(path.c_str(), &named) == 0 && sameIdentity(held, named))
            (void)unlink(path.c_str());
    }
}

// --- the new files that signals remove

const int temporarySlots = 8;
std::atomic<const char*> temporaries[temporarySlots];

extern "C" void removeTemporaries(int signal)
{
    for (std::atomic<const char*>& slot : temporaries) {
        const char* path = slot.load();
        if (path != nullptr)
            (void)unlink(path);
    }
    // The handler was reset to the default action when it was called
    // (SA_RESETHAND), and the signal is held until it returns: then it ends
    // the program as it would have without the handler.
    (void)raise(signal);
}

}  // namespace

void installNewFileRemoval()
{
    static const bool installed = [] {
        const int signals[] = {SIGINT, SIGTERM, SIGHUP};
        struct sigaction action = {};
        action.sa_handler = removeTemporaries;
        action.sa_flags = SA_RESETHAND;
        // The others wait while the handler runs.
        sigemptyset(&action.sa_mask);
        for (const int s : signals)
            sigaddset(&action.sa_mask, s);
        for (const int s : signals) {
            struct sigaction before;
            // A signal ignored when the program started (nohup) stays so.
            if (sigaction(s, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
                (void)sigaction(s, &action, nullptr);
        }
        // Past a file size limit a write fails with EFBIG instead.
        (void)signal(SIGXFSZ, SIG_IGN);
        return true;
    }();
    (void)installed;
}

namespace {

// The slot the signal handler finds `path` in, or -1 when all are taken
// (the file is then left to the next run's clean-up).
int registerTemporary(const char* path)
{
    installNewFileRemoval();
    for (int i = 0; i < temporarySlots; ++i) {
        const char* none = nullptr;
        if (temporaries[i].compare_exchange_strong(none, path))
            return i;
    }
    return -1;
}

// Holds SIGINT, SIGTERM and SIGHUP back while it lives, so that a new file
// is made and registered for removal as one step: a signal that comes in
// between waits until the file is registered, and then removes it.
class RemovalSignalsHeld {
public:
    RemovalSignalsHeld()
    {
        installNewFileRemoval();
        sigset_t held;
        sigemptyset(&held);
        for (const int s : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&held, s);
        (void)pthread_sigmask(SIG_BLOCK, &held, &before_);
    }
    ~RemovalSignalsHeld() { (void)pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    RemovalSignalsHeld(const RemovalSignalsHeld&) = delete;
    RemovalSignalsHeld& operator=(const RemovalSignalsHeld&) = delete;

private:
    sigset_t before_;
};

void unregisterTemporary(int& slot)
{
    if (slot >= 0)
        temporaries[slot].store(nullptr);
    slot = -1;
}

#endif

}  // namespace

NewFile::NewFile(const std::string& target, TargetLink link)
    : target_(link == TargetLink::followed ? resolveLinks(target) : target)
{
    try {
        make(link);
    } catch (...) {
        release();
        throw;
    }
}

NewFile::~NewFile()
{
    release();
}

void NewFile::make(TargetLink link)
{
    const std::string dir = directoryOf(target_);
    const std::string base = target_.substr(dir.size());
#ifdef _WIN32
    struct _stat64 existing;
    replacing_ = _stat64(target_.c_str(), &existing) == 0;
    if (replacing_ && !(existing.st_mode & _S_IFREG))
        throw failure(notRegular);
    if (replacing_ && _access(target_.c_str(), 2) != 0)
        throw systemError("cannot replace it", errno);
    (void)link;  // links are the system's (see resolveLinks)
    removeStale(dir, base);
    for (unsigned attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
        const std::string name = dir + newFilePrefix(base) + std::to_string(_getpid()) + "-" + std::to_string(attempt);
        fd_ = _open(name.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd_ >= 0)
            temp_ = name;
        else if (errno != EEXIST)
            break;
    }
    if (fd_ < 0)
        throw systemError("cannot make a new file beside it", errno);
#else
    // The target, locked, and still at its path once the lock is held.
    struct stat existing;
    for (int attempt = 0; !replacing_; ++attempt) {
        if (attempt == 100)
            throw failure("keeps being replaced by other programs; nothing was written");
        if (lstat(target_.c_str(), &existing) != 0) {
            if (errno == ENOENT)
                break;  // nothing there yet
            throw systemError("cannot replace it", errno);
        }
        if (S_ISLNK(existing.st_mode)) {
            if (link == TargetLink::replaced)
                break;  // the rename replaces the link itself
            target_ = resolveLinks(target_);  // a link put there since
            continue;
        }
        // Refused before it is opened: opening a device can act on it.
        if (!S_ISREG(existing.st_mode))
            throw failure(notRegular);
        if (access(target_.c_str(), W_OK) != 0)
            throw systemError("cannot replace it", errno);
        lock_ = open(target_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (lock_ < 0 && errno == EACCES)  // writable, not readable
            lock_ = open(target_.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (lock_ < 0) {
            if (errno == ENOENT || errno == ELOOP)
                continue;  // changed since the lstat: look again
            throw systemError("cannot replace it", errno);
        }
        if (fstat(lock_, &existing) != 0)
            throw systemError("cannot replace it", errno);
        if (!S_ISREG(existing.st_mode))
            throw failure(notRegular);
        struct stat named;
        if (!lockWaiting(lock_) ||
            (lstat(target_.c_str(), &named) == 0 && S_ISREG(named.st_mode) && sameIdentity(existing, named))) {
            replacing_ = true;
        } else {
            // Another run put its new file there while this one waited.
            ::close(lock_);
            lock_ = -1;
        }
    }

    removeStale(dir, base);
    {
        const RemovalSignalsHeld held;
        for (int attempt = 0; fd_ < 0; ++attempt) {
            std::string pattern = dir + newFilePrefix(base) + "XXXXXX";
            fd_ = mkostemp(&pattern[0], O_CLOEXEC);
            if (fd_ < 0)
                throw systemError("cannot make a new file beside it", errno);
            temp_ = pattern;
            // Another run's clean-up may have taken it for stale between its
            // creation and the lock: a file that is then gone is made anew.
            struct stat mine;
            if (!lockWaiting(fd_) || (fstat(fd_, &mine) == 0 && mine.st_nlink > 0))
                break;
            ::close(fd_);
            fd_ = -1;
            temp_.clear();
            if (attempt == 10)
                throw failure("cannot make a new file beside it: removed by another program");
        }
        slot_ = registerTemporary(temp_.c_str());
    }

    // The new file gets the permissions (and owner, where the system lets
    // this user give it) of the one it replaces, or those of a newly created
    // file.
    mode_t mode;
    if (replacing_) {
        mode = existing.st_mode & 07777;
        if ((existing.st_uid != geteuid() || existing.st_gid != getegid()) &&
            fchown(fd_, existing.st_uid, existing.st_gid) != 0) {
            // Not this user's to give: the new file stays this user's.
        }
    } else {
        const mode_t mask = umask(022);
        umask(mask);
        mode = 0666 & ~mask;
    }
    (void)fchmod(fd_, mode);
#endif
}

void NewFile::release()
{
#ifdef _WIN32
    if (fd_ >= 0)
        _close(fd_);
    if (!placed_ && !temp_.empty())
        (void)_unlink(temp_.c_str());
#else
    if (fd_ >= 0)
        ::close(fd_);
    if (!placed_ && !temp_.empty()) {
        unregisterTemporary(slot_);
        (void)unlink(temp_.c_str());
    }
    if (lock_ >= 0)
        ::close(lock_);
    lock_ = -1;
#endif
    fd_ = -1;
    temp_.clear();
}

FilePtr NewFile::openStream() const
{
#ifdef _WIN32
    const int fd = _dup(fd_);
    std::FILE* stream = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
    if (fd >= 0 && !stream) {
        const int error = errno;
        _close(fd);
        errno = error;
    }
#else
    const int fd = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    std::FILE* stream = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (fd >= 0 && !stream) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
#endif
    return FilePtr(stream);
}

bool NewFile::isTarget(int fd) const
{
#ifdef _WIN32
    return replacing_ && sameFile(fd, target_);
#else
    struct stat a, b;
    return lock_ >= 0 && fstat(lock_, &a) == 0 && fstat(fd, &b) == 0 && sameIdentity(a, b);
#endif
}

void NewFile::close()
{
#ifdef _WIN32
    if (replacing_ && _commit(fd_) != 0)
        throw systemError("write failed", errno);
    const int closed = _close(fd_);
#else
    if (replacing_ && fsync(fd_) != 0)
        throw systemError("write failed", errno);
    const int closed = ::close(fd_);
#endif
    fd_ = -1;
    if (closed != 0)
        throw systemError("write failed", errno);
}

void NewFile::putInPlace()
{
#ifdef _WIN32
    if (!MoveFileExA(temp_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw failure("cannot replace it (Windows error " + std::to_string(GetLastError()) + ")");
    placed_ = true;
#else
    // Only another program than gorvpak can have changed the path while
    // the lock was held.
    struct stat held, named;
    if (lock_ >= 0 && (fstat(lock_, &held) != 0 || lstat(target_.c_str(), &named) != 0 || !sameIdentity(held, named)))
        throw failure("replaced by another program while being written; nothing was replaced");
    if (std::rename(temp_.c_str(), target_.c_str()) != 0)
        throw systemError("cannot replace it", errno);
    placed_ = true;
    unregisterTemporary(slot_);
    // The rename itself reaches the disk with the directory.
    const std::string dir = directoryOf(target_);
    const Descriptor dirFd(replacing_ ? open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                      : -1);
    if (dirFd.get() >= 0)
        (void)fsync(dirFd.get());
#endif
}

FilePtr openStreamTarget(const std::string& path)
{
#ifdef _WIN32
    struct _stat64 st;
    if (_stat64(path.c_str(), &st) != 0 || (st.st_mode & _S_IFREG))
        return FilePtr();
    if (st.st_mode & _S_IFDIR)
        throw systemError("cannot create", EISDIR);
    std::FILE* stream = std::fopen(path.c_str(), "ab");
    if (!stream)
        throw systemError("cannot open", errno);
    return FilePtr(stream);
#else
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode))
        return FilePtr();
    if (S_ISDIR(st.st_mode))
        throw systemError("cannot create", EISDIR);
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw systemError("cannot open", errno);
    FilePtr stream(fdopen(fd, "wb"));
    if (!stream) {
        const int error = errno;
        ::close(fd);
        throw systemError("cannot open", error);
    }
    // A regular file put there since the look is replaced as one, not
    // written into.
    if (fstat(fileno(stream.get()), &st) != 0 || S_ISREG(st.st_mode))
        return FilePtr();
    return stream;
#endif
}

bool sameFile(int fd, const std::string& path)
{
#ifdef _WIN32
    // No inodes in _stat: the volume and file index of each open file.
    const HANDLE other = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (other == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION a, b;
    const bool same = GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &a) &&
                      GetFileInformationByHandle(other, &b) && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                      a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(other);
    return same;
#else
    struct stat a, b;
    return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && sameIdentity(a, b);
#endif
}

bool liesWithin(const std::string& path, const std::string& directory)
{
#ifdef _WIN32
    // The full paths compared, as Windows spells them without regard to case.
    char file[_MAX_PATH], dir[_MAX_PATH];
    if (!_fullpath(file, path.c_str(), sizeof file) || !_fullpath(dir, directory.c_str(), sizeof dir))
        return false;
    std::string inside = dir;
    if (!inside.empty() && inside.back() != '\\')
        inside += '\\';
    return std::strlen(file) > inside.size() && _strnicmp(file, inside.c_str(), inside.size()) == 0;
#else
    struct stat top;
    if (stat(directory.c_str(), &top) != 0 || !S_ISDIR(top.st_mode))
        return false;
    std::string resolved;
    try {
        resolved = resolveLinks(path);
    } catch (const Error&) {
        return false;  // its writing fails anyway
    }
    const std::string parent = directoryOf(resolved);
    const std::unique_ptr<char, decltype(&std::free)> real(realpath(parent.empty() ? "." : parent.c_str(), nullptr),
                                                           &std::free);
    if (!real)
        return false;
    // The file's directory and each one above it, up to the root.
    std::string p = real.get();
    for (;;) {
        struct stat st;
        if (stat(p.c_str(), &st) == 0 && sameIdentity(st, top))
            return true;
        const std::size_t slash = p.find_last_of('/');
        if (slash == std::string::npos || p == "/")
            return false;
        p = slash == 0 ? std::string("/") : p.substr(0, slash);
    }
#endif
}

void writeWhole(NewFile& file, const std::function<std::optional<Error>(std::FILE*)>& write)
{
    FilePtr stream = file.openStream();
    if (!stream)
        throw systemError(writeFailed, errno);
    std::optional<Error> problem = write(stream.get());
    if (std::fclose(stream.release()) != 0 && !problem)
        problem = systemError(writeFailed, errno);
    if (problem)
        throw *problem;
    file.close();
}

}  // namespace pak
}  // namespace gorv
