// gorvpak map: the picture of an archive's bytes, as an SVG document.
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "Archive.h"
#include "Commands.h"
#include "Console.h"
#include "pak/files/NewFile.h"
#include "pak/files/PositionalFile.h"
#include "pak/ops/MapPicture.h"

namespace gorv {
namespace gorvpak {

namespace {

std::optional<pak::Error> writeText(const std::string& text, std::FILE* out)
{
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0)
        return pak::systemError(pak::writeFailed, errno);
    return std::nullopt;
}

// `svg` to `output`: a regular file (or nothing) there is replaced once the
// new one is complete; a FIFO or a device is written into. The exit status.
int writeFile(const Archive& a, const std::string& svg, const std::string& output)
{
    try {
        if (FilePtr stream = pak::openStreamTarget(output)) {
            std::optional<pak::Error> problem = writeText(svg, stream.get());
            if (std::fclose(stream.release()) != 0 && !problem)
                problem = pak::systemError(pak::writeFailed, errno);
            if (problem)
                throw *problem;
            return 0;
        }
    } catch (const pak::Error& error) {
        report(output, error.reason());
        return 1;
    }
    return replaceOutput(a, output, [&svg](pak::NewFile& file) {
        pak::writeWhole(file, [&svg](std::FILE* out) { return writeText(svg, out); });
    });
}

}  // namespace

int runMap(const MapOptions& options)
{
    Archive a;
    const int status = loadArchive(options.archive, pak::Naming::names, a);
    if (status != 0)
        return status;
    const std::string svg = pak::mapPicture(a, options.archive);
    if (!options.output.empty() && options.output != "-")
        return writeFile(a, svg, options.output);
    useBinaryStandardOutput();  // the document's bytes, as a file gets them
    errno = 0;
    if (std::fwrite(svg.data(), 1, svg.size(), stdout) != svg.size() || std::fflush(stdout) != 0) {
        reportStandardOutputFailure(errno);
        return 1;
    }
    return 0;
}

}  // namespace gorvpak
}  // namespace gorv
