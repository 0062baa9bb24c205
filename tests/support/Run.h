// Runs a built program (gorvdump, gorvpak) in a directory of its own and
// collects what it printed, its exit status and the files it wrote.
#ifndef GORVDUMP_TESTS_RUN_H
#define GORVDUMP_TESTS_RUN_H

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "PakWriter.h"

namespace e2e {

namespace fs = std::filesystem;

struct Result {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or -1 when the process did not exit normally
};

inline std::string shellQuote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

// The command that runs a program under test: the path in the environment
// variable `variable` if set, else `builtBinary`, the one this build made.
// GORVDUMP_LAUNCHER, if set, is put in front of it.
inline std::string commandFor(const char* variable, const std::string& builtBinary)
{
    const char* binary = std::getenv(variable);
    const char* launcher = std::getenv("GORVDUMP_LAUNCHER");
    std::string cmd;
    if (launcher && *launcher)
        cmd = std::string(launcher) + " ";
    return cmd + shellQuote(binary && *binary ? binary : builtBinary);
}

#ifdef GORVDUMP_BINARY
// gorvdump: GORVDUMP_BINARY from the environment, or this build's.
inline std::string programCommand()
{
    return commandFor("GORVDUMP_BINARY", GORVDUMP_BINARY);
}
#endif

// The kind of host the program under test was built for, as far as its
// console text and paths go: GORVDUMP_TARGET=windows in the environment for
// the Windows build (run under Wine, for instance), else the POSIX host the
// tests run on.
inline bool windowsTarget()
{
    const char* target = std::getenv("GORVDUMP_TARGET");
    return target && std::string(target) == "windows";
}

// `text` as the program under test writes it to its console: a Windows
// console program's standard streams are in text mode, so each "\n" arrives
// as "\r\n" there.
inline std::string consoleText(const std::string& text)
{
    if (!windowsTarget())
        return text;
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// The separator the program under test puts between a directory and a file.
inline std::string pathSeparator()
{
    return windowsTarget() ? "\\" : "/";
}

// Runs `program` (a command from commandFor) in `cwd` with `args`, feeding
// it `input` on standard input.
inline Result runProgram(const std::string& program, const fs::path& cwd, const std::vector<std::string>& args,
                         const std::string& input)
{
    const fs::path io = cwd / ".io";
    fs::create_directories(io);
    pakgen::writeFile((io / "in").string(), input);
    std::string cmd = "cd " + shellQuote(cwd.string()) + " && " + program;
    for (const std::string& a : args)
        cmd += " " + shellQuote(a);
    cmd += " < " + shellQuote((io / "in").string()) + " > " + shellQuote((io / "out").string()) + " 2> " +
           shellQuote((io / "err").string());
    const int raw = std::system(cmd.c_str());
    Result r;
    r.out = pakgen::readFile((io / "out").string());
    r.err = pakgen::readFile((io / "err").string());
    r.status = (raw != -1 && WIFEXITED(raw)) ? WEXITSTATUS(raw) : -1;
    fs::remove_all(io);
    return r;
}

#ifdef GORVDUMP_BINARY
// Runs gorvdump in `cwd` with `args`, feeding it `input` on standard input.
inline Result run(const fs::path& cwd, const std::vector<std::string>& args, const std::string& input = "\n")
{
    return runProgram(programCommand(), cwd, args, input);
}
#endif

// Every regular file below `dir`, by path relative to it, with its bytes.
inline std::map<std::string, std::string> filesIn(const fs::path& dir)
{
    std::map<std::string, std::string> files;
    if (!fs::exists(dir))
        return files;
    for (const auto& item : fs::recursive_directory_iterator(dir)) {
        if (item.is_regular_file())
            files[fs::relative(item.path(), dir).string()] = pakgen::readFile(item.path().string());
    }
    return files;
}

}  // namespace e2e

#endif
