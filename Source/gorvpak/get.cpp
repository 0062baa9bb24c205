// gorvpak get: one entry's bytes, to standard output or a file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Archive.h"
#include "Commands.h"
#include "Console.h"
#include "pak/files/Copy.h"
#include "pak/files/NewFile.h"
#include "pak/files/Output.h"
#include "pak/format/Writer.h"

namespace gorv {
namespace gorvpak {

namespace {

// Writes entry `e` of `a` through a new file renamed over `output` once
// complete; the exit status.
int writeReplacing(const Archive& a, const pak::Entry& e, const std::string& output)
{
    return replaceOutput(a, output, [&a, &e](pak::NewFile& file) {
        pak::Copier copier(pak::descriptorOf(a.file.get()));
        if (std::optional<pak::Error> problem = copyProblem(copier.copy(e.position, e.length, file.fd()), e.length))
            throw *problem;
        file.close();
    });
}

}  // namespace

int runGet(const GetOptions& options)
{
    Archive a;
    int status = loadArchive(options.archive, pak::Naming::names, a);
    if (status != 0)
        return status;
    std::size_t found = 0;
    if (!selectOne(a, options.selector, found))
        return 1;
    const pak::Entry& e = a.entries()[found];
    const bool toFile = !options.output.empty() && options.output != "-";
    FilePtr file;
    std::FILE* out = stdout;
    if (toFile) {
        // A regular file (or nothing) at the output is replaced; a FIFO or
        // a device is written into.
        try {
            file = pak::openStreamTarget(options.output);
        } catch (const pak::Error& error) {
            report(options.output, error.reason());
            return 1;
        }
        if (!file)
            return writeReplacing(a, e, options.output);
        out = file.get();
    } else {
        useBinaryStandardOutput();
    }
    const pak::Copied copied = pak::copyToStream(a.file.get(), e.position, e.length, out);
    if (!toFile && copied.writeFailedHere()) {
        reportStandardOutputFailure(copied.failure->why);
        return 1;
    }
    std::optional<pak::Error> problem = copyProblem(copied, e.length);
    if (toFile && std::fclose(file.release()) != 0 && !problem) {
        const int error = errno;
        problem = pak::systemError(pak::writeFailed, error);
    }
    if (problem) {
        report(toFile ? options.output : std::string(a.paths[found]), problem->reason());
        status = 1;
    }
    return status;
}

}  // namespace gorvpak
}  // namespace gorv
