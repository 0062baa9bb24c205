#include "pak/files/Output.h"

#include <cerrno>
#include <cstring>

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

// Whether `name` of the directory open as `at` is a regular file (not a
// link to one).
bool isRegularFile(int at, const char* name)
{
#ifdef _WIN32
    (void)at;
    struct _stat64 st;
    return _stat64(name, &st) == 0 && (st.st_mode & _S_IFREG) != 0;
#else
    struct stat st;
    return fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
#endif
}

// A new, empty file `name` of the directory open as `at`; -1 with errno set;
// with `keepRegular`, keptFile when a regular file is there already.
int createOutputDescriptorAt(int at, const char* name, bool keepRegular = false)
{
    // The common case, a path where nothing is yet, costs one call. When
    // something is there it is removed and the creation tried again; another
    // process that keeps putting something back wins after a few rounds.
    int fd = createExclusive(at, name);
    for (int attempt = 0; fd < 0 && errno == EEXIST && attempt < 4; ++attempt) {
        if (keepRegular && isRegularFile(at, name))
            return keptFile;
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
bool makeRealDirectory(const std::string& path, Error& problem)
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
                problem = failure("cannot remove what stands where a directory belongs");
                return false;
            }
        }
        if (!makeOneDirectory(path) && errno != EEXIST) {
            problem = systemError("cannot create the directory", errno);
            return false;
        }
    }
    problem = failure("something keeps appearing where a directory belongs");
    return false;
}
#endif

}  // namespace

std::optional<Error> makeOutputDirectory(const std::string& path)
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
    if (!isDirectory(path) && !makeOneDirectory(path) && errno != EEXIST)
        return systemError("cannot create the directory", errno);
    if (!isDirectory(path))
        return failure("the output directory's path is taken by a file");
    return std::nullopt;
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

int createDescriptorBelow(OutputTree& tree, std::string_view relative, Error& problem, bool keepRegular)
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
    const int fd = createOutputDescriptorAt(currentDirectory, tree.scratch.c_str(), keepRegular);
#else
    // Each directory is opened from the one above it and the file created
    // in the last one, by descriptor (see Tree.h): a directory swapped for a
    // link meanwhile can send nothing elsewhere.
    if (tree.rootDirectory.get() < 0) {
        tree.rootDirectory.reset(open(tree.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (tree.rootDirectory.get() < 0) {
            problem = systemError("cannot open the output directory", errno);
            return -1;
        }
    }
    int at = tree.rootDirectory.get();
    if (!directoryPart.empty()) {
        if (tree.lastDirectoryOpen.get() < 0 || directoryPart != tree.lastDirectory) {
            tree.lastDirectoryOpen.reset(openDirectoryBelow(at, directoryPart, true));
            if (tree.lastDirectoryOpen.get() < 0) {
                problem = systemError("cannot create the directory", errno);
                return -1;
            }
            tree.lastDirectory.assign(directoryPart.data(), directoryPart.size());
        }
        at = tree.lastDirectoryOpen.get();
    }
    const std::string_view name = relative.substr(lastSlash == std::string_view::npos ? 0 : lastSlash + 1);
    tree.scratch.assign(name.data(), name.size());
    const int fd = createOutputDescriptorAt(at, tree.scratch.c_str(), keepRegular);
#endif
    if (fd < 0 && fd != keptFile)
        problem = systemError("cannot create", errno);
    return fd;
}

FilePtr createFileBelow(OutputTree& tree, std::string_view relative, Error& problem)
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
        problem = systemError("cannot create", errno);
        closeOutputDescriptor(fd);
    }
    return FilePtr(f);
}

}  // namespace pak
}  // namespace gorv
