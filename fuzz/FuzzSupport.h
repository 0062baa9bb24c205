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

#ifndef _WIN32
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

// Points std::cout and std::cerr at a NullBuffer for the life of the process.
inline void silenceConsole()
{
    static NullBuffer sink;
    std::cout.rdbuf(&sink);
    std::cerr.rdbuf(&sink);
}

// Names in a directory (not recursive).
inline std::set<std::string> namesIn(const fs::path& dir)
{
    std::set<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// The lowest free descriptor number: if it grows across a run, the run left
// a descriptor open.
inline int lowestFreeDescriptor()
{
#ifdef _WIN32
    return 0;
#else
    const int fd = dup(2);
    if (fd < 0)
        fail("dup failed");
    close(fd);
    return fd;
#endif
}

inline std::string readWhole(const fs::path& p)
{
    std::string bytes;
    std::FILE* f = std::fopen(p.string().c_str(), "rb");
    if (!f)
        fail("cannot read back %s", shown(p.string()).c_str());
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.append(buffer, got);
    std::fclose(f);
    return bytes;
}

inline void writeWhole(const fs::path& p, const unsigned char* data, std::size_t size)
{
    std::FILE* f = std::fopen(p.string().c_str(), "wb");
    if (!f || (size != 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0)
        fail("cannot write the input to %s", shown(p.string()).c_str());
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
        fs::path base = "/dev/shm";
        if (!fs::is_directory(base, ec))
            base = fs::temp_directory_path();
        std::random_device rd;
        std::mt19937_64 rng((static_cast<std::uint64_t>(rd()) << 32) ^
                            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
        for (int attempt = 0;; ++attempt) {
            root = base / ("gorvdump-fuzz-" + tag + "-" + std::to_string(rng() % 1000000000u));
            if (fs::create_directory(root, ec))
                break;
            if (attempt == 100)
                fail("cannot make a work directory in %s", base.string().c_str());
        }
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

    // Fails unless root holds only "w" and w holds exactly `expected`.
    void checkSurroundings(const std::set<std::string>& expected) const
    {
        const std::set<std::string> top = namesIn(root);
        if (top != std::set<std::string>{"w"})
            fail("something was written outside the work directory (%zu names in %s)", top.size(),
                 root.string().c_str());
        const std::set<std::string> here = namesIn(work);
        if (here != expected) {
            std::string list;
            for (const std::string& n : here)
                list += " '" + shown(n) + "'";
            fail("the work directory holds:%s", list.c_str());
        }
    }

    fs::path root;
    fs::path work;
};

}  // namespace fuzzsupport

#endif
