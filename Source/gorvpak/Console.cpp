/*
 * Keeps messages, listing output and the progress line from garbling one another on a shared
 * terminal. The drawn line's width is kept in one file-wide variable, which drawing sets and every
 * message consults to blank the line before printing. Failures to write standard output are
 * latched in a second flag, so they are told once and still turn the exit status at the end.
 */
#include "Console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Host.h"
#include "pak/text/Text.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#endif

namespace gorv {
namespace gorvpak {

namespace {

// The width of the progress line last drawn, so that a message or a
// shorter line can cover it; 0 when none is on the screen.
std::size_t shownProgressWidth = 0;

void clearProgressLine()
{
    if (shownProgressWidth == 0)
        return;
    // An empty string padded to the width gives that many spaces; the second carriage return puts
    // the next text at column 0.
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(shownProgressWidth), "");
    shownProgressWidth = 0;
}

}  // namespace

void report(const std::string& subject, const std::string& problem)
{
    reportPlain(pak::escapedForMessage(subject) + ": " + problem);
}

std::string reportLine(const std::string& subject, const std::string& problem)
{
    return "gorvpak: " + pak::escapedForMessage(subject) + ": " + problem + "\n";
}

void reportPlain(const std::string& problem)
{
    clearProgressLine();
    // What was listed so far comes first when both go to one terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "gorvpak: %s\n", problem.c_str());
}

namespace {

bool standardOutputFailed = false;

}  // namespace

void reportStandardOutputFailure(int error)
{
    reportStandardOutputFailure(error != 0 ? std::strerror(error) : "write error");
}

void reportStandardOutputFailure(const std::string& why)
{
    if (!standardOutputFailed)
        report("standard output", "cannot write: " + why);
    standardOutputFailed = true;
}

int finishStandardOutput(int status)
{
    // Cleared so that an error left on the stream by an earlier write, with a flush that now
    // succeeds, is reported as "write error" and not with an unrelated errno.
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && !std::ferror(stdout) && !standardOutputFailed)
        return status;
    reportStandardOutputFailure(errno);
    // A broken archive keeps its 2; any other status, 0 or 64 alike, becomes 1.
    return status == 2 ? 2 : 1;
}

void useBinaryStandardOutput()
{
#ifdef _WIN32
    std::fflush(stdout);
    (void)_setmode(_fileno(stdout), _O_BINARY);
#endif
}

void bufferStandardOutput()
{
    // Static because stdout goes on using the buffer after this function returns.
    static char buffer[64 * 1024];
    if (!isTerminal(stdout))
        std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

bool standardOutputIsTerminal()
{
    static const bool terminal = isTerminal(stdout);
    return terminal;
}

Progress::Progress(bool enabled, std::uint64_t entries, std::uint64_t bytes)
    : enabled_(enabled && isTerminal(stderr)), entries_(entries), bytes_(bytes), start_(Clock::now())
{
}

Progress::~Progress()
{
    if (drawn_)
        clearProgressLine();
}

void Progress::update(std::uint64_t entriesDone, std::uint64_t bytesDone)
{
    // Stored even when no drawing follows, so that finish shows the final counts.
    entriesDone_ = entriesDone;
    bytesDone_ = bytesDone;
    if (!enabled_)
        return;
    const Clock::time_point now = Clock::now();
    // Until the first draw last_ holds no real time, hence the test of drawn_ first.
    if (drawn_ && now - last_ < std::chrono::milliseconds(100))
        return;
    last_ = now;
    draw();
}

void Progress::finish()
{
    if (!enabled_)
        return;
    draw();
    std::fputc('\n', stderr);
    // The finished line stays on the screen, so later messages must not blank it.
    shownProgressWidth = 0;
    drawn_ = false;
}

void Progress::draw()
{
    const double mib = 1024.0 * 1024.0;
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(bytesDone_) / mib / seconds : 0.0;
    char line[160];
    int n = std::snprintf(line, sizeof line, "%llu of %llu entries, %.1f of %.1f MiB, %.1f MiB/s",
                          static_cast<unsigned long long>(entriesDone_), static_cast<unsigned long long>(entries_),
                          static_cast<double>(bytesDone_) / mib, static_cast<double>(bytes_) / mib, rate);
    if (n < 0)
        return;
    // snprintf returns the length it wanted, which may exceed the 159 characters that fit.
    std::size_t width = static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1;
    // A shorter line covers the end of the one before it.
    const int pad = shownProgressWidth > width ? static_cast<int>(shownProgressWidth - width) : 0;
    std::fprintf(stderr, "\r%s%*s", line, pad, "");
    std::fflush(stderr);
    // After 60 columns, a text of 55 gets 5 spaces and the width stays 60.
    shownProgressWidth = width + static_cast<std::size_t>(pad);
    drawn_ = true;
}

bool ownsConsoleWindow()
{
#ifdef _WIN32
    // With more processes than fit, the call returns their number, so 1 means this one alone.
    DWORD processes[2];
    return GetConsoleProcessList(processes, 2) == 1;
#else
    return false;
#endif
}

void waitForEnter()
{
    std::fputs("Press Enter to close this window.\n", stderr);
    std::fflush(stderr);
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
    }
}

}  // namespace gorvpak
}  // namespace gorv
