// What both fuzz harnesses share: a private work directory (on a memory file
// system when there is one), a console that swallows everything written to
// it, a descriptor-leak probe, directory listings, and the way a failed check
// ends the run.
#ifndef GORVDUMP_FUZZ_FUZZSUPPORT_H
#define GORVDUMP_FUZZ_FUZZSUPPORT_H

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <set>
#include <streambuf>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fuzzsupport {

namespace fs = std::filesystem;

// Ends the run with a message; libFuzzer keeps the input as a crash.
[[noreturn]] inline void fail(const char* format, ...)
{
    std::fflush(stdout);
    std::fputs("gorvdump fuzz check failed: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::abort();
}

// A file name as text for a message, odd bytes as \xNN.
inline std::string shown(const std::string& s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x20 || c >= 0x7f || c == '\\') {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Accepts and drops every character, so the program's console code runs in
// full (formatting included) without printing anything.
class NullBuffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Points std::cout and std::cerr at a NullBuffer (std::cout at `out` if
// given) while it lives, and back at their own buffers afterwards, before the
// buffers it lent them are gone.
class QuietConsole {
public:
    explicit QuietConsole(std::streambuf* out = nullptr)
        : oldOut(std::cout.rdbuf(out ? out : &sink)), oldErr(std::cerr.rdbuf(&sink))
    {
    }
    ~QuietConsole()
    {
        std::cout.rdbuf(oldOut);
        std::cerr.rdbuf(oldErr);
    }
    QuietConsole(const QuietConsole&) = delete;
    QuietConsole& operator=(const QuietConsole&) = delete;

private:
    NullBuffer sink;
    std::streambuf* oldOut;
    std::streambuf* oldErr;
};

// Names in a directory (not recursive).
inline std::set<std::string> namesIn(const fs::path& dir)
{
    std::set<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// Descriptors open on anything below `root` (the work directory: the only
// place the program under test opens files), as "fd -> path" lines. Other
// descriptors are not the program's: the fuzzing runtime opens pipes to a
// symbolizer (descriptors 3 to 6) the first time it prints a function, and
// -jobs/-workers add their own.
inline std::vector<std::string> descriptorsUnder(const fs::path& root)
{
    std::vector<std::string> open;
#ifndef _WIN32
    std::error_code ec;
    const std::string prefix = root.string() + "/";
    for (const fs::directory_entry& e : fs::directory_iterator("/proc/self/fd", ec)) {
        const fs::path target = fs::read_symlink(e.path(), ec);
        if (!ec && target.string().compare(0, prefix.size(), prefix) == 0)
            open.push_back(e.path().filename().string() + " -> " + target.string());
    }
#else
    (void)root;
#endif
    return open;
}

// Fails if the run left a descriptor open on a file of the work directory.
// The list is read after every input: the lowest free descriptor number
// alone misses a leak whenever a lower descriptor (the archive's) was closed
// after the leaked one was opened, and it moves when the runtime opens its
// own.
inline void checkDescriptors(const fs::path& root)
{
    const std::vector<std::string> leaked = descriptorsUnder(root);
    if (!leaked.empty())
        fail("a file descriptor was left open: %s", leaked.front().c_str());
}

// Reads a file the harness expects to hold `expectedSize` bytes: asks for
// one byte more, so a longer file shows as one. (Plain POSIX calls: this runs
// for every output file of every input.)
inline std::string readBack(const fs::path& p, std::size_t expectedSize)
{
    std::string bytes(expectedSize + 1, '\0');
#ifdef _WIN32
    std::FILE* f = std::fopen(p.string().c_str(), "rb");
    if (!f)
        fail("cannot read back %s", shown(p.string()).c_str());
    bytes.resize(std::fread(&bytes[0], 1, bytes.size(), f));
    std::fclose(f);
#else
    const int fd = open(p.string().c_str(), O_RDONLY);
    if (fd < 0)
        fail("cannot read back %s", shown(p.string()).c_str());
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = read(fd, &bytes[got], bytes.size() - got);
        if (n < 0)
            fail("cannot read back %s", shown(p.string()).c_str());
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    bytes.resize(got);
#endif
    return bytes;
}

inline void writeWhole(const fs::path& p, const unsigned char* data, std::size_t size)
{
#ifdef _WIN32
    std::FILE* f = std::fopen(p.string().c_str(), "wb");
    if (!f || (size != 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0)
        fail("cannot write the input to %s", shown(p.string()).c_str());
#else
    const int fd = open(p.string().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || (size != 0 && write(fd, data, size) != static_cast<ssize_t>(size)) || close(fd) != 0)
        fail("cannot write the input to %s", shown(p.string()).c_str());
#endif
}

inline void removeFile(const fs::path& p)
{
    if (std::remove(p.string().c_str()) != 0)
        fail("cannot remove %s", shown(p.string()).c_str());
}

// A directory of this process's own:
//   root/            nothing but "w"
//   root/w/          nothing but the archive and the output directory
// so that anything written beside the output directory, or one level above
// it, is seen. Removed when the process ends normally.
class Workspace {
public:
    explicit Workspace(const std::string& tag)
    {
        std::error_code ec;
        std::random_device rd;
        std::mt19937_64 rng((static_cast<std::uint64_t>(rd()) << 32) ^
                            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
        // A memory file system first, for speed; the temporary directory if
        // there is none or it cannot be written.
        std::vector<fs::path> bases;
        if (fs::is_directory("/dev/shm", ec))
            bases.push_back("/dev/shm");
        bases.push_back(fs::temp_directory_path());
        bool made = false;
        for (const fs::path& base : bases) {
            for (int attempt = 0; attempt < 10 && !made; ++attempt) {
                root = base / ("gorvdump-fuzz-" + tag + "-" + std::to_string(rng() % 1000000000u));
                made = fs::create_directory(root, ec);
            }
            if (made)
                break;
        }
        if (!made)
            fail("cannot make a work directory in %s", bases.back().string().c_str());
        work = root / "w";
        fs::create_directory(work);
    }
    ~Workspace()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    // Takes note of root and w as they are now, once their contents are
    // settled; checkSurroundings() compares against it.
    void settle(const std::set<std::string>& expected)
    {
        expectedHere = expected;
        listSurroundings();
        rootMark = mark(root);
        workMark = mark(work);
    }

    // Fails unless root holds only "w" and w holds exactly what settle() was
    // given. Any name created, removed or renamed in a directory changes its
    // modification time, so two stat calls cover the common case; the
    // directories are listed when a time differs (or where they cannot be
    // read this way).
    void checkSurroundings()
    {
        if (mark(root) == rootMark && mark(work) == workMark && !rootMark.empty())
            return;
        listSurroundings();
        rootMark = mark(root);
        workMark = mark(work);
    }

    fs::path root;
    fs::path work;

private:
    void listSurroundings() const
    {
        const std::set<std::string> top = namesIn(root);
        if (top != std::set<std::string>{"w"})
            fail("something was written outside the work directory (%zu names in %s)", top.size(),
                 root.string().c_str());
        const std::set<std::string> here = namesIn(work);
        if (here != expectedHere) {
            std::string list;
            for (const std::string& n : here)
                list += " '" + shown(n) + "'";
            fail("the work directory holds:%s", list.c_str());
        }
    }

    static std::string mark(const fs::path& dir)
    {
#ifdef _WIN32
        (void)dir;
        return std::string();
#else
        struct stat st;
        if (stat(dir.string().c_str(), &st) != 0)
            fail("cannot stat %s", dir.string().c_str());
        char text[160];
        std::snprintf(text, sizeof text, "%lld.%09ld %lld.%09ld %lu", static_cast<long long>(st.st_mtim.tv_sec),
                      static_cast<long>(st.st_mtim.tv_nsec), static_cast<long long>(st.st_ctim.tv_sec),
                      static_cast<long>(st.st_ctim.tv_nsec), static_cast<unsigned long>(st.st_nlink));
        return text;
#endif
    }

    std::set<std::string> expectedHere;
    std::string rootMark;
    std::string workMark;
};

}  // namespace fuzzsupport

#endif
