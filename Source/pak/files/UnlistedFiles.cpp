#include "pak/files/UnlistedFiles.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <utility>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "pak/files/Output.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace gorv {
namespace pak {

namespace {

// A name read from a directory, and what stands there (a link is a link).
struct Item {
    std::string name;
    FileKind kind = FileKind::other;
};

// The state of one walk.
struct Walk {
    std::unordered_set<std::string_view> listed;
    std::size_t kept = 0;
    UnlistedFiles result;
    std::uint64_t names = 0;
    std::uint64_t nameBytes = 0;
    bool stopped = false;  // a bound on the names was reached: nothing more is read
    std::string path;      // scratch: the relative path of a file

    // Takes the name `name` read from a directory, unless a bound is reached.
    bool take(std::size_t length)
    {
        if (names == maxUnlistedWalkNames || nameBytes + length > maxUnlistedWalkNameBytes) {
            stopped = true;
            result.cut = true;
            return false;
        }
        ++names;
        nameBytes += length;
        return true;
    }

    // The regular file `name` of the directory at `prefix` ("" or "a/b/").
    void file(const std::string& prefix, const std::string& name)
    {
        path.assign(prefix).append(name);
        if (listed.count(path) != 0)
            return;
        ++result.count;
        if (result.first.size() < kept)
            result.first.push_back(path);
    }
};

void sortByName(std::vector<Item>& items)
{
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.name < b.name; });
}

// The items read from the directory at `prefix`, `depth` levels down, in
// byte order: its regular files taken, its directories entered through
// `enter` (with `prefix` then naming the directory) while the bounds allow.
template <class Enter>
void takeItems(std::vector<Item>& items, std::string& prefix, unsigned depth, Walk& w, Enter enter)
{
    sortByName(items);
    for (const Item& item : items) {
        if (item.kind == FileKind::regular) {
            w.file(prefix, item.name);
        } else if (item.kind == FileKind::directory && !w.stopped) {
            if (depth == maxUnlistedWalkDepth) {
                w.result.cut = true;
                continue;
            }
            const std::size_t length = prefix.size();
            prefix.append(item.name).append(1, '/');
            enter(item);
            prefix.resize(length);
        }
    }
}

bool isDotOrDotDot(const char* name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

#ifdef _WIN32

// The directory at the host path `directory`, `prefix` relative to the
// root, `depth` levels below it. By path: a reparse point (a symbolic
// link, a junction) is never entered, but one swapped in after the look is
// not caught (see Tree.h).
void walkDirectory(const std::string& directory, std::string& prefix, unsigned depth, Walk& w)
{
    std::vector<Item> items;
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA(hostPath(directory, "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if (isDotOrDotDot(found.cFileName))
            continue;
        if (!w.take(std::strlen(found.cFileName)))
            break;
        Item item;
        item.name = found.cFileName;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            item.kind = FileKind::link;
        else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            item.kind = FileKind::directory;
        else
            item.kind = FileKind::regular;
        items.push_back(std::move(item));
    } while (FindNextFileA(search, &found));
    FindClose(search);
    takeItems(items, prefix, depth, w, [&](const Item& item) {
        walkDirectory(hostPath(directory, item.name), prefix, depth + 1, w);
    });
}

#else

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

FileKind kindOf(int at, const char* name)
{
    struct stat st;
    if (fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return FileKind::other;
    if (S_ISREG(st.st_mode))
        return FileKind::regular;
    if (S_ISDIR(st.st_mode))
        return FileKind::directory;
    if (S_ISLNK(st.st_mode))
        return FileKind::link;
    return FileKind::other;
}

// What stands at the name of `entry`, from the entry itself where the
// file system says.
FileKind kindOf(DIR* d, const dirent* entry)
{
#ifdef DT_UNKNOWN
    switch (entry->d_type) {
    case DT_REG: return FileKind::regular;
    case DT_DIR: return FileKind::directory;
    case DT_LNK: return FileKind::link;
    case DT_UNKNOWN: break;
    default: return FileKind::other;
    }
#endif
    return kindOf(dirfd(d), entry->d_name);
}

// The directory open as `fd` (taken over and closed), `prefix` relative to
// the root, `depth` levels below it.
void walkDirectory(int fd, std::string& prefix, unsigned depth, Walk& w)
{
    const std::unique_ptr<DIR, DirCloser> d(fdopendir(fd));
    if (!d) {
        close(fd);
        return;
    }
    std::vector<Item> items;
    while (const dirent* entry = readdir(d.get())) {
        if (isDotOrDotDot(entry->d_name))
            continue;
        if (!w.take(std::strlen(entry->d_name)))
            break;
        Item item;
        item.name = entry->d_name;
        item.kind = kindOf(d.get(), entry);
        items.push_back(std::move(item));
    }
    takeItems(items, prefix, depth, w, [&](const Item& item) {
        // Opened from this directory and never through a link: one swapped
        // in since the name was read is not entered.
        const int child = openat(dirfd(d.get()), item.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0)
            walkDirectory(child, prefix, depth + 1, w);
    });
}

#endif

}  // namespace

UnlistedFiles findUnlistedFiles(const SourceTree& tree, const std::vector<std::string_view>& listed,
                                std::size_t kept)
{
    Walk w;
    w.kept = kept;
    w.listed.insert(listed.begin(), listed.end());
    std::string prefix;
#ifdef _WIN32
    walkDirectory(tree.root(), prefix, 0, w);
#else
    // A descriptor of its own: reading the directory moves its position.
    const int root = openat(tree.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root >= 0)
        walkDirectory(root, prefix, 0, w);
#endif
    return std::move(w.result);
}

}  // namespace pak
}  // namespace gorv
