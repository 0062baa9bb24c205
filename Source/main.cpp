// Command line and run flow, archive identification and dispatch, and the
// entry copy shared by both layout readers.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "Host.h"
#include "Main.h"
#include "pak/format/EntryKey.h"
#include "pak/files/Input.h"
#include "pak/files/Output.h"
#include "pak/names/Paths.h"
#include "pak/format/Reader.h"
#include "pak/text/Text.h"
#include "PakFile_v1.h"
#include "PakFile_v3.h"

#ifndef GORVDUMP_AUTHOR_1
#define GORVDUMP_AUTHOR_1 "Author One"
#endif
#ifndef GORVDUMP_AUTHOR_2
#define GORVDUMP_AUTHOR_2 "Author Two"
#endif
#ifndef GORVDUMP_AUTHOR_3
#define GORVDUMP_AUTHOR_3 "Author Three"
#endif
#ifndef GORVDUMP_AUTHOR_4
#define GORVDUMP_AUTHOR_4 "Author Four"
#endif

namespace gorv {

bool bQuiet = false;
bool bVerbose = false;
u32 numFailures = 0;

namespace {

const std::string equalsRule(70, '=');

void reportEntry(const std::string& path, const std::string& problem)
{
    std::cout.flush();
    std::cerr << "gorvdump: " << pak::escapedForMessage(path) << ": " << problem << std::endl;
    ++numFailures;
}

// Opens the archive at `path`. Something there that is not a regular file (a
// directory, a FIFO, a device) is treated like a missing archive, with its
// cause on standard error.
FilePtr openOrExplain(const std::string& path)
{
    FilePtr f;
    pak::Error error;
    if (pak::openArchiveFile(path, f, error) == pak::OpenResult::notRegular) {
        std::cout.flush();
        std::cerr << "gorvdump: " << pak::escapedForMessage(error.path) << ": " << error.reason() << std::endl;
    }
    return f;
}

} // namespace

bool readHeader(std::FILE* f, GorvHeader& h)
{
    pak::Header read;
    if (!pak::readHeader(f, read))
        return false;
    h.version1 = read.version1;
    h.version2 = read.version2;
    h.size = read.size;
    return true;
}

PakLayout pakLayout(const GorvHeader& h)
{
    pak::Header header;
    header.version1 = h.version1;
    header.version2 = h.version2;
    header.size = h.size;
    switch (pak::layoutOf(header)) {
    case pak::Layout::v1:
        return layoutV1;
    case pak::Layout::v3:
        return layoutV3;
    case pak::Layout::unknown:
        break;
    }
    return layoutUnknown;
}

void writeShown(const char* bytes, std::size_t n)
{
    static const bool onTerminal = isTerminal(stdout);
    if (onTerminal) {
        const std::string shown = pak::terminalSafe(bytes, n);
        std::cout.write(shown.data(), static_cast<std::streamsize>(shown.size()));
    } else {
        std::cout.write(bytes, static_cast<std::streamsize>(n));
    }
}

void writeShownName(std::FILE* f, const pak::Name& n)
{
    if (n.kept)
        writeShown(n.name.data(), n.name.size());
    else
        pak::readBytes(f, n.nameOffset, n.nameLength, "the name table", writeShown);
}

void refreshConsole()
{
    static const bool onTerminal = isTerminal(stdout);
    if (!onTerminal)
        return;
    typedef std::chrono::steady_clock Clock;
    static Clock::time_point last;
    static bool flushedOnce = false;
    const Clock::time_point now = Clock::now();
    if (!flushedOnce || now - last >= std::chrono::milliseconds(50)) {
        std::cout.flush();
        last = now;
        flushedOnce = true;
    }
}

void showProgress(u32 index, u32 count)
{
    const u32 n = index + 1;
    // The percentage is formed as the format has always shown it: the
    // product in 32 bits, the quotient in double, printed from a float.
    const float p = static_cast<float>(static_cast<double>(n * 100u) / static_cast<double>(count));
    // Formatted at once and written in one piece: a stream inserts a float
    // in fixed notation as printf's "%.*f" of the double, so the text is the
    // same, and the console's own flags are not touched.
    char line[80];
    const int length = std::snprintf(line, sizeof line, "\rFile %lu of %lu %.2f%% Complete",
                                     static_cast<unsigned long>(n), static_cast<unsigned long>(count),
                                     static_cast<double>(p));
    if (length > 0)
        std::cout.write(line, length < static_cast<int>(sizeof line) ? length : static_cast<int>(sizeof line) - 1);
    refreshConsole();
}

void extractEntry(const std::string& dir, pak::Layout layout, const pak::Entry& e, std::FILE* src,
                  std::FILE* entryData)
{
    std::string path;
    path.reserve(dir.size() + 40);
    path += dir;
    path += pathSeparator;
    pak::appendIdForm(path, layout, e);
    for (int k = 0; k < 4; ++k) {
        if (!isFileNameByte(static_cast<unsigned char>(e.tag[k]))) {
            reportEntry(path, "not written: the tag holds a byte that cannot stand in a file name");
            return;
        }
    }
    if (entryData)
        dumpFile(path, entryData, e.position, e.length, false);
    else
        dumpFile(path, src, e.position, e.length);
}

namespace {

// The buffers of the two streams the entries pass through. Large enough that
// a big entry costs few system calls, small enough to stay in the processor's
// cache and keep the memory use flat.
const std::size_t entryStreamBufferSize = 256 * 1024;
const std::size_t outputBufferSize = 256 * 1024;

// Moves `src` to `offset` unless it already stands there (ftell costs no
// system call once the stream knows its position; fseek always costs one).
bool moveTo(std::FILE* src, std::uint64_t offset)
{
    if (!std::feof(src) && !std::ferror(src) && tellPos(src) == static_cast<filepos>(offset))
        return true;
    return seekTo(src, static_cast<filepos>(offset));
}

} // namespace

void dumpFile(std::string& name, std::FILE* src, std::uint64_t offset, u32 length, bool keepPosition)
{
    const filepos resume = keepPosition ? tellPos(src) : 0;
    FilePtr out(pak::createOutputFile(name));
    if (!out) {
        reportEntry(name, std::string("cannot create: ") + std::strerror(errno));
        if (keepPosition)
            seekTo(src, resume);
        return;
    }
    // One buffer serves every output file (each is closed before the next is
    // opened); giving it also spares the stream a stat call to size its own.
    static char outputBuffer[outputBufferSize];
    std::setvbuf(out.get(), outputBuffer, _IOFBF, sizeof outputBuffer);
    u32 copied = 0;
    bool writeFailed = false;
    if (moveTo(src, offset)) {
        char buffer[1024];
        while (copied < length) {
            const u32 left = length - copied;
            const std::size_t want = left < sizeof buffer ? left : sizeof buffer;
            const std::size_t got = std::fread(buffer, 1, want, src);
            if (got == 0)
                break;
            if (std::fwrite(buffer, 1, got, out.get()) != got) {
                reportEntry(name, std::string("write failed: ") + std::strerror(errno));
                writeFailed = true;
                break;
            }
            copied += static_cast<u32>(got);
        }
    }
    if (std::fclose(out.release()) != 0 && !writeFailed) {
        reportEntry(name, std::string("write failed: ") + std::strerror(errno));
        writeFailed = true;
    }
    if (copied < length && !writeFailed) {
        reportEntry(name, "incomplete: wrote " + std::to_string(copied) + " of " +
                              std::to_string(length) + " bytes; the archive ends inside the entry");
    }
    if (keepPosition)
        seekTo(src, resume);
}

std::FILE* openArchive(const std::string& path)
{
    FilePtr f;
    pak::Error error;
    pak::openArchiveFile(path, f, error);
    return f.release();
}

EntryStream openEntryStream(const std::string& path)
{
    EntryStream s;
    s.buffer.reset(new char[entryStreamBufferSize]);
    pak::Error error;
    pak::openArchiveFile(path, s.file, error);
    if (s.file) {
        std::setvbuf(s.file.get(), s.buffer.get(), _IOFBF, entryStreamBufferSize);
        // After one seek the stream knows its position, and ftell answers
        // without asking the system.
        seekTo(s.file.get(), 0);
    }
    return s;
}

Statistics gorvDump(std::FILE* f, std::string& name, std::FILE* entryData)
{
    GorvHeader h;
    const PakLayout layout = readHeader(f, h) ? pakLayout(h) : layoutUnknown;
    if (layout == layoutV1)
        return gorvDump_v1(f, name, entryData);
    if (layout == layoutV3)
        return gorvDump_v3(f, name, entryData);
    std::cout << "Unknown pak file version!" << std::endl;
    ++numFailures;
    Statistics none = {0, 0, 0};
    return none;
}

void fileinfo(std::string filename)
{
    FilePtr f(openOrExplain(filename));
    if (!f) {
        std::cout << "File Not Found" << filename << std::endl;
        ++numFailures;
        return;
    }
    GorvHeader h;
    const PakLayout layout = readHeader(f.get(), h) ? pakLayout(h) : layoutUnknown;
    std::cout << "PakVersion: ";
    if (layout == layoutV1)
        std::cout << "Starvane 1 or 2";
    else if (layout == layoutV3)
        std::cout << "Starvane 3";
    else
        std::cout << "unknown version or invalid file: " << filename;
    std::cout << std::endl;
}

std::string outputDirectory(const std::string& fname)
{
    // The rule gorvpak's unpack shares: only the file name's own extension
    // is cut (see pak::defaultOutputDirectory).
    return pak::defaultOutputDirectory(fname, pak::hostNameRules());
}

void message()
{
    std::cout << equalsRule << std::endl << std::endl;
    std::cout << "\tWelcome to GorvDump the Starvane PakDumper" << std::endl;
    std::cout << equalsRule << std::endl << std::endl;
    std::cout << "\tWritten by " << GORVDUMP_AUTHOR_1 << ", " << GORVDUMP_AUTHOR_2 << ", "
              << GORVDUMP_AUTHOR_3 << ", and " << GORVDUMP_AUTHOR_4 << std::endl
              << std::endl;
}

void usage()
{
    std::cout << "Usage: gorvdump -f <file.pak> [options]" << std::endl;
    std::cout << "Current Options:" << std::endl;
    std::cout << "-i or -info\t-- Show basic information about the file (does not dump)" << std::endl;
    std::cout << "-f or -file\t-- Specifies the file to dump" << std::endl;
    std::cout << "-v or -verbose\t-- Displays the processs in more detail" << std::endl;
    std::cout << "-q or -quiet\t-- Don't print anything" << std::endl;
    std::cout << std::endl;
}

int exit()
{
    std::cout << "\t\t Press Enter to Exit" << std::endl;
    std::cin.get();
    return 0;
}

} // namespace gorv

#ifndef GORVDUMP_NO_ENTRY_POINT
namespace {

// An argument matches an option as a whole, in either letter case.
bool isOption(const char* arg, const char* longForm, const char* shortForm)
{
    return gorv::equalsIgnoreCase(arg, longForm) || gorv::equalsIgnoreCase(arg, shortForm);
}

// The run itself; returns the exit status.
int runCommandLine(int argc, char** argv)
{
    using namespace gorv;

    // Into a pipe or a file, standard output goes out in large pieces: the
    // progress line is written again for every entry.
    static char stdoutBuffer[64 * 1024];
    if (!isTerminal(stdout))
        std::setvbuf(stdout, stdoutBuffer, _IOFBF, sizeof stdoutBuffer);

    if (argc <= 1) {
        message();
        usage();
        return gorv::exit();
    }

    bool bHaveFile = false;
    bool bShowInfo = false;
    std::string fname;
    for (int i = 1; i < argc; ++i) {
        if (isOption(argv[i], "-info", "-i")) {
            bShowInfo = true;
            if (bHaveFile)
                fileinfo(fname);
        }
        if (isOption(argv[i], "-file", "-f") && !bHaveFile && i + 1 < argc) {
            fname = argv[i + 1];
            bHaveFile = true;
            if (bShowInfo)
                fileinfo(fname);
        }
        if (isOption(argv[i], "-quiet", "-q"))
            bQuiet = true;
        if (isOption(argv[i], "-verbose", "-v"))
            bVerbose = true;
    }

    if (bHaveFile && !bShowInfo) {
        std::string dirName = outputDirectory(fname);
        makeDirectory(dirName);
        FilePtr f(openOrExplain(fname));
        if (!f) {
            std::cout << "File Not Found" << fname << std::endl;
            gorv::exit();
            return 1;
        }
        EntryStream entryData = openEntryStream(fname);
        Statistics stats;
        try {
            stats = gorvDump(f.get(), dirName, entryData.file.get());
        } catch (const pak::Error& broken) {
            std::cout.flush();
            std::cerr << "gorvdump: " << fname << ": broken archive: " << broken.reason() << std::endl;
            return 2;
        }
        f.reset();
        if (!bQuiet && stats.numFiles != 0) {
            std::cout << std::string(70, '=') << std::endl << std::endl;
            std::cout << "\t" << stats.numNames << " Names " << stats.numFiles << " Files "
                      << stats.numCompressed << " Compressed" << std::endl;
        }
    } else if (!bShowInfo) {
        message();
        std::cout << "Missing required option -f <file.pak>" << std::endl << std::endl;
        usage();
        ++numFailures;
    } else if (!bHaveFile) {
        // "-i" without an archive: nothing could be reported.
        ++numFailures;
    }

    if (!bQuiet)
        gorv::exit();
    return numFailures != 0 ? 1 : 0;
}

// A listing or report that could not be written (a full disk, a closed pipe)
// is not a success: the last flush tells, and so does the stream's error
// flag for anything that failed earlier.
int finishStandardOutput(int status)
{
    std::cout.flush();
    errno = 0;
    const bool flushFailed = std::fflush(stdout) != 0;
    const int reason = errno;
    if (!flushFailed && !std::ferror(stdout) && !std::cout.fail())
        return status;
    std::cerr << "gorvdump: cannot write standard output";
    if (flushFailed && reason != 0)
        std::cerr << ": " << std::strerror(reason);
    std::cerr << std::endl;
    return status > 1 ? status : 1;
}

} // namespace

int main(int argc, char** argv)
{
    return finishStandardOutput(runCommandLine(argc, argv));
}
#endif
