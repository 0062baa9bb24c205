// Loaded into gorvpak with LD_PRELOAD by the end-to-end tests, to reach what
// no archive or directory can make happen by itself: a file changed between
// the moment it was planned and the moment it is read, an archive that does
// not come back from the disk as it was written, and the order in which the
// new archive is flushed and renamed. Everything it does is asked for in the
// environment; it passes every call on unchanged otherwise.
//
//  GORVPAK_SHIM_LOG=PATH       appends a line per fsync, fdatasync and rename
//                              ("fsync NAME", "rename FROM TO"; NAME is the
//                              file's path as /proc/self/fd shows it).
//  GORVPAK_SHIM_RESIZE=NAME:N  when a file whose last component is NAME is
//                              first opened, it is cut or grown to N bytes.
//  GORVPAK_SHIM_PATCH=AT:HEX   when the new archive (a file whose name holds
//                              ".gorvpak-") has been written, that is at its
//                              first fsync or at its first opening for
//                              reading, the bytes HEX are written at AT.
// Each action is logged too, so that a test sees that it happened.

// The plain names here are the symbols they define: open is not to become
// open64, which is defined below as well.
#undef _FILE_OFFSET_BITS

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

template <typename F>
F next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void logLine(const std::string& line)
{
    const char* path = std::getenv("GORVPAK_SHIM_LOG");
    if (!path)
        return;
    static const auto realOpen = next<int (*)(const char*, int, ...)>("open");
    const int fd = realOpen(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const std::string text = line + "\n";
    (void)!write(fd, text.data(), text.size());
    close(fd);
}

std::string pathOfDescriptor(int fd)
{
    char buffer[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string("?");
}

const char* lastComponent(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

bool isNewArchive(const std::string& path)
{
    return path.find(".gorvpak-") != std::string::npos;
}

// GORVPAK_SHIM_PATCH, once, through a descriptor open for writing.
std::atomic<bool> patched{false};

void patchThrough(int fd)
{
    const char* patchWords = std::getenv("GORVPAK_SHIM_PATCH");
    if (!patchWords || patched.exchange(true))
        return;
    char* end = nullptr;
    const long long at = std::strtoll(patchWords, &end, 10);
    if (*end != ':')
        return;
    std::string bytes;
    for (const char* h = end + 1; h[0] && h[1]; h += 2)
        bytes += static_cast<char>(std::strtol(std::string(h, 2).c_str(), nullptr, 16));
    const bool ok = pwrite(fd, bytes.data(), bytes.size(), at) == static_cast<ssize_t>(bytes.size());
    logLine(std::string(ok ? "patched " : "patch failed ") + pathOfDescriptor(fd));
}

// Before `path` (below `dirFd`) is opened with `flags`.
void beforeOpen(int dirFd, const char* path, int flags)
{
    static std::atomic<bool> resized{false};
    const char* resize = std::getenv("GORVPAK_SHIM_RESIZE");
    static const auto realOpenat = next<int (*)(int, const char*, int, ...)>("openat");
    if (resize) {
        const char* colon = std::strrchr(resize, ':');
        if (colon && std::string(lastComponent(path)) == std::string(resize, colon) && !resized.exchange(true)) {
            const int fd = realOpenat(dirFd, path, O_WRONLY | O_CLOEXEC);
            const bool ok = fd >= 0 && ftruncate(fd, std::atoll(colon + 1)) == 0;
            if (fd >= 0)
                close(fd);
            logLine(std::string(ok ? "resized " : "resize failed ") + path);
        }
    }
    if ((flags & O_ACCMODE) == O_RDONLY && isNewArchive(lastComponent(path)) && std::getenv("GORVPAK_SHIM_PATCH") &&
        !patched.load()) {
        const int fd = realOpenat(dirFd, path, O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            patchThrough(fd);
            close(fd);
        }
    }
}

mode_t modeOf(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

#define GORVPAK_SHIM_OPEN(name)                                                  \
    int name(const char* path, int flags, ...)                                   \
    {                                                                            \
        va_list args;                                                            \
        va_start(args, flags);                                                   \
        const mode_t mode = modeOf(flags, args);                                 \
        va_end(args);                                                            \
        beforeOpen(AT_FDCWD, path, flags);                                       \
        static const auto real = next<int (*)(const char*, int, ...)>(#name);    \
        return real(path, flags, mode);                                          \
    }
#define GORVPAK_SHIM_OPENAT(name)                                                \
    int name(int dirFd, const char* path, int flags, ...)                        \
    {                                                                            \
        va_list args;                                                            \
        va_start(args, flags);                                                   \
        const mode_t mode = modeOf(flags, args);                                 \
        va_end(args);                                                            \
        beforeOpen(dirFd, path, flags);                                          \
        static const auto real = next<int (*)(int, const char*, int, ...)>(#name); \
        return real(dirFd, path, flags, mode);                                   \
    }

GORVPAK_SHIM_OPEN(open)
GORVPAK_SHIM_OPEN(open64)
GORVPAK_SHIM_OPENAT(openat)
GORVPAK_SHIM_OPENAT(openat64)

int fsync(int fd)
{
    const std::string path = pathOfDescriptor(fd);
    if (isNewArchive(path))
        patchThrough(fd);
    logLine("fsync " + path);
    static const auto real = next<int (*)(int)>("fsync");
    return real(fd);
}

int fdatasync(int fd)
{
    const std::string path = pathOfDescriptor(fd);
    if (isNewArchive(path))
        patchThrough(fd);
    logLine("fsync " + path);
    static const auto real = next<int (*)(int)>("fdatasync");
    return real(fd);
}

int rename(const char* from, const char* to) noexcept
{
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    const int result = real(from, to);
    const int saved = errno;
    logLine(std::string("rename ") + from + " " + to);
    errno = saved;
    return result;
}

int renameat(int fromDir, const char* from, int toDir, const char* to) noexcept
{
    static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    const int result = real(fromDir, from, toDir, to);
    const int saved = errno;
    logLine(std::string("rename ") + from + " " + to);
    errno = saved;
    return result;
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) noexcept
{
    static const auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    const int result = real(fromDir, from, toDir, to, flags);
    const int saved = errno;
    logLine(std::string("rename ") + from + " " + to);
    errno = saved;
    return result;
}

}  // extern "C"
