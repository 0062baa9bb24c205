// The few things that differ between hosts: the path separator, directory
// creation, case-insensitive option comparison, 64-bit file positions,
// terminal detection, and the bytes that cannot stand in a file name.
// Everything else in the program is the same on every host.
#ifndef GORVDUMP_HOST_H
#define GORVDUMP_HOST_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <string.h>
#else
#include <strings.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace gorv {

typedef std::int64_t filepos;

// Closes a stream when its owner goes, on every path.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
typedef std::unique_ptr<std::FILE, FileCloser> FilePtr;

#ifdef _WIN32
const char pathSeparator = '\\';
#else
const char pathSeparator = '/';
#endif

// Every character that ends a directory name in a path: on Windows also the
// forward slash and the colon of a drive (C:x.pak).
#ifdef _WIN32
const char pathSeparators[] = "\\/:";
#else
const char pathSeparators[] = "/";
#endif

// Creates one directory level; an existing directory or a failure is not
// reported (the caller finds out when it tries to write into it).
inline void makeDirectory(const std::string& path)
{
#ifdef _WIN32
    (void)_mkdir(path.c_str());
#else
    (void)mkdir(path.c_str(), 0777);
#endif
}

// Compares two strings as wholes, treating ASCII letters of either case alike.
inline bool equalsIgnoreCase(const char* a, const char* b)
{
#ifdef _WIN32
    return _stricmp(a, b) == 0;
#else
    return strcasecmp(a, b) == 0;
#endif
}

// Seeks from the start of the file; true on success.
inline bool seekTo(std::FILE* f, filepos pos)
{
#ifdef _WIN32
    return _fseeki64(f, pos, SEEK_SET) == 0;
#else
    return fseeko(f, static_cast<off_t>(pos), SEEK_SET) == 0;
#endif
}

// Seeks to the end of the file; true on success. With tellPos it gives the
// file's size.
inline bool seekToEnd(std::FILE* f)
{
#ifdef _WIN32
    return _fseeki64(f, 0, SEEK_END) == 0;
#else
    return fseeko(f, 0, SEEK_END) == 0;
#endif
}

// The current position, or -1 on failure.
inline filepos tellPos(std::FILE* f)
{
#ifdef _WIN32
    return _ftelli64(f);
#else
    return static_cast<filepos>(ftello(f));
#endif
}

inline bool isTerminal(std::FILE* f)
{
#ifdef _WIN32
    return _isatty(_fileno(f)) != 0;
#else
    return isatty(fileno(f)) != 0;
#endif
}

// True when the byte may appear in a file name on this host. A tag is used
// as the output file's extension, so a byte that is a separator (or that the
// host refuses) would send the file elsewhere or fail in a confusing way.
inline bool isFileNameByte(unsigned char c)
{
#ifdef _WIN32
    if (c < 0x20)
        return false;
    switch (c) {
    case '\\': case '/': case ':': case '*': case '?':
    case '"': case '<': case '>': case '|':
        return false;
    default:
        return true;
    }
#else
    return c != 0 && c != '/';
#endif
}

} // namespace gorv

#endif
