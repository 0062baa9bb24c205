#include "pak/Output.h"

#include <cerrno>
#include <cstring>
#include <memory>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace gorv {
namespace pak {

namespace {

#ifdef _WIN32
// Windows has no directory descriptors: `at` stands for the current
// directory, and `name` is a path.
const int currentDirectory = -1;
#else
const int currentDirectory = AT_FDCWD;
#endif

// Creates `name` in the directory open as `at` only if nothing is there;
// never follows a link.
int createExclusive(int at, const char* name)
{
#ifdef _WIN32
    (void)at;
    return _open(name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    return openat(at, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
#endif
}

// Removes a file or link `name` of the directory open as `at`; a directory
// stays (EISDIR).
bool removeExisting(int at, const char* name)
{
#ifdef _WIN32
    (void)at;
    struct _stat64 st;
    if (_stat64(name, &st) == 0 && (st.st_mode & _S_IFDIR)) {
        errno = EISDIR;
        return false;
    }
    return _unlink(name) == 0 || errno == ENOENT;
#else
    if (unlinkat(at, name, 0) == 0 || errno == ENOENT)
        return true;
    if (errno == EPERM) {
        // Linux answers EPERM for unlink on a directory.
        struct stat st;
        if (fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            errno = EISDIR;
    }
    return false;
#endif
}

// A new, empty file `name` of the directory open as `at`; -1 with errno set.
int createOutputDescriptorAt(int at, const char* name)
{
    // The common case, a path where nothing is yet, costs one call. When
    // something is there it is removed and the creation tried again; another
    // process that keeps putting something back wins after a few rounds.
    int fd = createExclusive(at, name);
    for (int attempt = 0; fd < 0 && errno == EEXIST && attempt < 4; ++attempt) {
        if (!removeExisting(at, name))
            return -1;
        fd = createExclusive(at, name);
    }
    return fd;
}

}  // namespace

int createOutputDescriptor(const std::string& path)
{
    return createOutputDescriptorAt(currentDirectory, path.c_str());
}

int closeOutputDescriptor(int fd)
{
#ifdef _WIN32
    return _close(fd) == 0 ? 0 : errno;
#else
    return close(fd) == 0 ? 0 : errno;
#endif
}

FilePtr createOutputFile(const std::string& path)
{
    const int fd = createOutputDescriptor(path);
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

namespace {

const std::size_t copyBufferSize = 256 * 1024;

// Copies through the kernel, from `offset` on, as much as it will; adds to
// `result` what was copied. False when the kernel declines the copy at some
// point (the rest is then to be copied by reading and writing); true when
// the copy is done, the archive ended, or writing failed.
// Where the next write to `fd` lands; 0 where that cannot be told (a pipe,
// which the kernel declines to copy into anyway).
std::uint64_t outputPosition(int fd)
{
#ifdef _WIN32
    const __int64 at = _lseeki64(fd, 0, SEEK_CUR);
#else
    const off_t at = lseek(fd, 0, SEEK_CUR);
#endif
    return at > 0 ? static_cast<std::uint64_t>(at) : 0;
}

bool kernelCopy(int in, std::uint64_t offset, std::uint64_t length, int out, CopyResult& result)
{
#if defined(__linux__)
    while (result.copied < length) {
        loff_t from = static_cast<loff_t>(offset + result.copied);
        const std::uint64_t left = length - result.copied;
        const std::size_t piece = left < (1u << 30) ? static_cast<std::size_t>(left) : (1u << 30);
        const ssize_t n = copy_file_range(in, &from, out, nullptr, piece, 0);
        if (n > 0) {
            result.copied += static_cast<std::uint64_t>(n);
            continue;
        }
        if (n == 0)
            return true;  // the archive ends here
        if (errno == EINTR)
            continue;
        // Not offered for this pair of files (other file systems on older
        // kernels, pipes, appending outputs, an emulator without the call).
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF ||
            errno == EPERM || errno == ETXTBSY)
            return false;
        if (errno == EIO) {
            result.readError = errno;
            return true;
        }
        result.writeError = errno;
        return true;
    }
    return true;
#else
    (void)in;
    (void)offset;
    (void)length;
    (void)out;
    (void)result;
    return false;
#endif
}

bool kernelCopy(std::FILE* src, std::uint64_t offset, std::uint64_t length, std::FILE* dst, CopyResult& result)
{
#if defined(__linux__)
    if (std::fflush(dst) != 0) {
        result.writeError = errno;
        return true;
    }
    const off_t at = lseek(fileno(dst), 0, SEEK_CUR);
    if (at >= 0 && !kernelCopyPays(offset, static_cast<std::uint64_t>(at)))
        return false;
    return kernelCopy(fileno(src), offset, length, fileno(dst), result);
#else
    (void)src;
    (void)offset;
    (void)length;
    (void)dst;
    (void)result;
    return false;
#endif
}

// Writes all `n` bytes to `fd`; false with errno set when it cannot.
bool writeAll(int fd, const char* bytes, std::size_t n)
{
    while (n > 0) {
        const std::size_t piece = n < writePieceSize ? n : writePieceSize;
#ifdef _WIN32
        const int written = _write(fd, bytes, static_cast<unsigned>(piece));
#else
        const ssize_t written = write(fd, bytes, piece);
#endif
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        bytes += written;
        n -= static_cast<std::size_t>(written);
    }
    return true;
}

void bufferedCopy(std::FILE* src, std::uint64_t offset, std::uint64_t length, std::FILE* dst, CopyResult& result)
{
    static std::unique_ptr<char[]> buffer(new char[copyBufferSize]);
    if (!seekTo(src, static_cast<filepos>(offset + result.copied))) {
        result.readError = errno;
        return;
    }
    while (result.copied < length) {
        const std::uint64_t left = length - result.copied;
        const std::size_t want = left < copyBufferSize ? static_cast<std::size_t>(left) : copyBufferSize;
        const std::size_t got = std::fread(buffer.get(), 1, want, src);
        if (got == 0) {
            if (std::ferror(src))
                result.readError = errno != 0 ? errno : EIO;
            return;
        }
        if (std::fwrite(buffer.get(), 1, got, dst) != got) {
            result.writeError = errno != 0 ? errno : EIO;
            return;
        }
        result.copied += got;
    }
}

bool isDirectory(const std::string& path)
{
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
#else
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

bool makeOneDirectory(const std::string& path)
{
#ifdef _WIN32
    return _mkdir(path.c_str()) == 0;
#else
    return mkdir(path.c_str(), 0777) == 0;
#endif
}

#ifdef _WIN32
// Makes sure that `path` is a directory of its own, not a link to one:
// whatever else stands there (a file, a symbolic link, a junction) is
// removed, never followed. By path: a link swapped in after this look is
// followed (see Tree.h).
bool makeRealDirectory(const std::string& path, std::string& problem)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD attributes = GetFileAttributesA(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            if (directory && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
                return true;
            // A directory link or junction goes with RemoveDirectory, which
            // removes the link itself; anything else with DeleteFile.
            const BOOL removed = directory ? RemoveDirectoryA(path.c_str()) : DeleteFileA(path.c_str());
            if (!removed) {
                problem = "cannot remove what stands where a directory belongs";
                return false;
            }
        }
        if (!makeOneDirectory(path) && errno != EEXIST) {
            problem = std::string("cannot create the directory: ") + std::strerror(errno);
            return false;
        }
    }
    problem = "something keeps appearing where a directory belongs";
    return false;
}
#endif

}  // namespace

EntryCopier::EntryCopier(std::FILE* archive)
#ifdef _WIN32
    : in_(-1), stream_(archive), window_(new char[windowSize])
#else
    : in_(fileno(archive)), window_(new char[windowSize])
#endif
{
}

long long EntryCopier::fill(std::uint64_t offset, std::size_t length)
{
    if (offset >= windowStart_ && offset + length <= windowStart_ + windowBytes_)
        return static_cast<long long>(length);
    // The window starts at the entry and reads on, so that the entries
    // after it, stored in order, are found there too.
    windowStart_ = offset;
    windowBytes_ = 0;
#ifdef _WIN32
    if (!seekTo(stream_, static_cast<filepos>(offset)))
        return -1;
    windowBytes_ = std::fread(window_.get(), 1, windowSize, stream_);
    if (windowBytes_ < windowSize && std::ferror(stream_)) {
        std::clearerr(stream_);
        if (windowBytes_ < length)
            return -1;
    }
    std::clearerr(stream_);
#else
    while (windowBytes_ < windowSize) {
        const ssize_t n = pread(in_, window_.get() + windowBytes_, windowSize - windowBytes_,
                                static_cast<off_t>(offset + windowBytes_));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (windowBytes_ < length)
                return -1;
            break;
        }
        if (n == 0)
            break;  // the end of the archive
        windowBytes_ += static_cast<std::size_t>(n);
    }
#endif
    return static_cast<long long>(windowBytes_ < length ? windowBytes_ : length);
}

void EntryCopier::copyThroughWindow(std::uint64_t offset, std::uint64_t length, int out, CopyResult& result)
{
    while (result.copied < length) {
        const std::uint64_t left = length - result.copied;
        const std::size_t want = left < windowSize ? static_cast<std::size_t>(left) : windowSize;
        const long long got = fill(offset + result.copied, want);
        if (got < 0) {
            result.readError = errno != 0 ? errno : EIO;
            return;
        }
        if (got == 0)
            return;  // the archive ends here
        const char* from = window_.get() + (offset + result.copied - windowStart_);
        if (!writeAll(out, from, static_cast<std::size_t>(got))) {
            result.writeError = errno != 0 ? errno : EIO;
            return;
        }
        result.copied += static_cast<std::uint64_t>(got);
        if (static_cast<std::size_t>(got) < want)
            return;
    }
}

CopyResult EntryCopier::copy(std::uint64_t offset, std::uint64_t length, int out)
{
    CopyResult result;
    if (length == 0)
        return result;
    if (length >= kernelCopyFrom) {
        if (kernelCopies_ && kernelCopyPays(offset, outputPosition(out))) {
            if (kernelCopy(in_, offset, length, out, result))
                return result;
            // Declined (or not offered, off Linux): no more kernel copies.
            kernelCopies_ = false;
        }
        if (maps_) {
            if (copyMapped(in_, offset, length, out, atOutputPosition, result))
                return result;
            // Not mapped (off POSIX, or the system refused): read and write
            // the rest, and no more mappings.
            maps_ = false;
        }
    }
    copyThroughWindow(offset, length, out, result);
    return result;
}

CopyResult copyEntry(std::FILE* src, std::uint64_t offset, std::uint64_t length, std::FILE* dst)
{
    CopyResult result;
    if (length == 0 || kernelCopy(src, offset, length, dst, result))
        return result;
#ifndef _WIN32
    // A large entry the kernel does not copy is written from the mapped
    // archive, as EntryCopier does, after what `dst` has buffered.
    if (length - result.copied >= EntryCopier::kernelCopyFrom) {
        if (std::fflush(dst) != 0) {
            result.writeError = errno;
            return result;
        }
        if (copyMapped(fileno(src), offset, length, fileno(dst), atOutputPosition, result))
            return result;
    }
#endif
    bufferedCopy(src, offset, length, dst, result);
    return result;
}

bool copyMapped(int in, std::uint64_t offset, std::uint64_t length, int out, std::uint64_t outAt,
                CopyResult& result)
{
#ifdef _WIN32
    (void)in;
    (void)offset;
    (void)length;
    (void)out;
    (void)outAt;
    (void)result;
    return false;
#else
    struct stat st;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // Only what the file holds is mapped: a run past its end is copied up
    // to there.
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t end = offset >= size ? offset : size - offset < length ? size : offset + length;
    const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
#ifdef MAP_POPULATE
    // Mapping a window's pages at once spares a fault for every few of them.
    const int flags = MAP_SHARED | MAP_POPULATE;
#else
    const int flags = MAP_SHARED;
#endif
    while (offset + result.copied < end) {
        const std::uint64_t at = offset + result.copied;
        const std::uint64_t base = at - at % page;
        const std::size_t n = end - at < mapWindowSize ? static_cast<std::size_t>(end - at) : mapWindowSize;
        const std::size_t mapped = static_cast<std::size_t>(at - base) + n;
        void* const map = mmap(nullptr, mapped, PROT_READ, flags, in, static_cast<off_t>(base));
        if (map == MAP_FAILED)
            return false;
        const char* const from = static_cast<const char*>(map) + (at - base);
        std::size_t done = 0;
        int error = 0;
        while (done < n) {
            const std::size_t piece = n - done < writePieceSize ? n - done : writePieceSize;
            const ssize_t written =
                outAt == atOutputPosition
                    ? write(out, from + done, piece)
                    : pwrite(out, from + done, piece, static_cast<off_t>(outAt + result.copied + done));
            if (written > 0) {
                done += static_cast<std::size_t>(written);
            } else if (written < 0 && errno == EINTR) {
                continue;
            } else {
                error = written < 0 ? errno : EIO;
                break;
            }
        }
        munmap(map, mapped);
        result.copied += done;
        // EFAULT: a mapped page could not be read. Either it is no longer
        // in the file, which has shrunk since, and the copy ends there as at
        // the end of the file; or the file could not be read there.
        if (error == EFAULT) {
            if (fstat(in, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > offset + result.copied)
                result.readError = EIO;
            return true;
        }
        if (error != 0) {
            result.writeError = error;
            return true;
        }
    }
    return true;
#endif
}

bool makeOutputDirectory(const std::string& path, std::string& problem)
{
    // Each level from the top, as `mkdir -p` does ("C:" of "C:\x" is
    // looked at and, being a drive, left as it is).
#ifdef _WIN32
    const char* const separators = "\\/";
#else
    const char* const separators = "/";
#endif
    for (std::size_t at = path.find_first_of(separators, 1); at != std::string::npos;
         at = path.find_first_of(separators, at + 1)) {
        const std::string above = path.substr(0, at);
        if (!above.empty() && !isDirectory(above))
            makeOneDirectory(above);
    }
    if (!isDirectory(path) && !makeOneDirectory(path) && errno != EEXIST) {
        problem = std::string("cannot create the directory: ") + std::strerror(errno);
        return false;
    }
    if (!isDirectory(path)) {
        problem = "is not a directory";
        return false;
    }
    return true;
}

namespace {

void appendHostPath(std::string& path, const std::string& root, std::string_view relative)
{
    path = root;
    if (!path.empty() && std::strchr(pathSeparators, path.back()) == nullptr)
        path += pathSeparator;
    const std::size_t start = path.size();
    path.append(relative.data(), relative.size());
    if (pathSeparator != '/') {
        for (std::size_t i = start; i < path.size(); ++i) {
            if (path[i] == '/')
                path[i] = pathSeparator;
        }
    }
}

}  // namespace

std::string hostPath(const std::string& root, std::string_view relative)
{
    std::string path;
    appendHostPath(path, root, relative);
    return path;
}

int createDescriptorBelow(OutputTree& tree, std::string_view relative, std::string& problem)
{
    // Entries of one directory mostly come one after the other: when the
    // directory is the last one made sure of, nothing is looked up.
    const std::size_t lastSlash = relative.rfind('/');
    const std::string_view directoryPart =
        lastSlash == std::string_view::npos ? std::string_view() : relative.substr(0, lastSlash);
#ifdef _WIN32
    // By path, each directory made sure of once (see makeRealDirectory).
    if (directoryPart != tree.lastDirectory) {
        for (std::size_t slash = relative.find('/'); slash != std::string_view::npos;
             slash = relative.find('/', slash + 1)) {
            const std::string directory(relative.substr(0, slash));
            if (tree.directories.count(directory) != 0)
                continue;
            appendHostPath(tree.scratch, tree.root, directory);
            if (!makeRealDirectory(tree.scratch, problem))
                return -1;
            tree.directories.insert(directory);
        }
        tree.lastDirectory.assign(directoryPart.data(), directoryPart.size());
    }
    appendHostPath(tree.scratch, tree.root, relative);
    const int fd = createOutputDescriptor(tree.scratch);
#else
    // Each directory is opened from the one above it and the file created
    // in the last one, by descriptor (see Tree.h): a directory swapped for a
    // link meanwhile can send nothing elsewhere.
    if (tree.rootDirectory.get() < 0) {
        tree.rootDirectory.reset(open(tree.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (tree.rootDirectory.get() < 0) {
            problem = std::string("cannot open the output directory: ") + std::strerror(errno);
            return -1;
        }
    }
    int at = tree.rootDirectory.get();
    if (!directoryPart.empty()) {
        if (tree.lastDirectoryOpen.get() < 0 || directoryPart != tree.lastDirectory) {
            tree.lastDirectoryOpen.reset(openDirectoryBelow(at, directoryPart, true));
            if (tree.lastDirectoryOpen.get() < 0) {
                problem = std::string("cannot create the directory: ") + std::strerror(errno);
                return -1;
            }
            tree.lastDirectory.assign(directoryPart.data(), directoryPart.size());
        }
        at = tree.lastDirectoryOpen.get();
    }
    const std::string_view name = relative.substr(lastSlash == std::string_view::npos ? 0 : lastSlash + 1);
    tree.scratch.assign(name.data(), name.size());
    const int fd = createOutputDescriptorAt(at, tree.scratch.c_str());
#endif
    if (fd < 0)
        problem = std::string("cannot create: ") + std::strerror(errno);
    return fd;
}

FilePtr createFileBelow(OutputTree& tree, std::string_view relative, std::string& problem)
{
    const int fd = createDescriptorBelow(tree, relative, problem);
    if (fd < 0)
        return FilePtr();
#ifdef _WIN32
    std::FILE* f = _fdopen(fd, "wb");
#else
    std::FILE* f = fdopen(fd, "wb");
#endif
    if (!f) {
        problem = std::string("cannot create: ") + std::strerror(errno);
        closeOutputDescriptor(fd);
    }
    return FilePtr(f);
}

}  // namespace pak
}  // namespace gorv
