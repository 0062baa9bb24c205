// What gorvpak shows a person, and the few console matters that differ
// between hosts: messages on standard error, the progress line, the final
// check of standard output, binary standard output, and the wait at the
// end of a run in a console window of its own (Windows).
#ifndef GORVPAK_CONSOLE_H
#define GORVPAK_CONSOLE_H

#include <chrono>
#include <cstdint>
#include <string>

namespace gorv {
namespace gorvpak {

// "gorvpak: <subject>: <problem>" on standard error; bytes of the subject
// that would garble the line are shown as \xNN. A progress line on the
// screen is cleared first.
void report(const std::string& subject, const std::string& problem);

// The line report writes, with its line end, for writing later where
// report cannot be called (the handler of a bus error, MappedFile).
std::string reportLine(const std::string& subject, const std::string& problem);

// "gorvpak: <problem>" on standard error.
void reportPlain(const std::string& problem);

// Exit status after `status`, once standard output is flushed: when it
// could not be written (a full disk, a closed pipe), that is reported and
// the run fails (status 1, or 2 if the archive was broken).
int finishStandardOutput(int status);

// Reports that writing to standard output failed with `error` (errno), or
// for the reason `why` (the system's words); reported once, however often
// it fails, and finishStandardOutput says no more.
void reportStandardOutputFailure(int error);
void reportStandardOutputFailure(const std::string& why);

// Standard output written without line-end conversion (Windows).
void useBinaryStandardOutput();

// Standard output into a pipe or file goes out in large pieces.
void bufferStandardOutput();

// True when standard output is a terminal.
bool standardOutputIsTerminal();

// The progress of an unpack, as one line on standard error rewritten in
// place: entries and bytes done, and the rate. Drawn at most ten times a
// second, and only when standard error is a terminal and `enabled`.
class Progress {
public:
    Progress(bool enabled, std::uint64_t entries, std::uint64_t bytes);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void update(std::uint64_t entriesDone, std::uint64_t bytesDone);
    // Draws the last state and ends the line.
    void finish();

private:
    void draw();

    typedef std::chrono::steady_clock Clock;
    bool enabled_;
    std::uint64_t entries_;
    std::uint64_t bytes_;
    std::uint64_t entriesDone_ = 0;
    std::uint64_t bytesDone_ = 0;
    Clock::time_point start_;
    Clock::time_point last_;
    bool drawn_ = false;
};

// True when this program is the only one attached to its console, as when
// it was started by dropping an archive on it (Windows); false elsewhere.
bool ownsConsoleWindow();

// Asks for Enter and waits for it (or the end of standard input).
void waitForEnter();

}  // namespace gorvpak
}  // namespace gorv

#endif
