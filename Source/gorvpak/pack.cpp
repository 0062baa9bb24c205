// gorvpak pack: an archive again from a directory that unpack wrote.
#include <cstdint>
#include <memory>
#include <string>

#include "Archive.h"
#include "Commands.h"
#include "Console.h"
#include "pak/files/Output.h"
#include "pak/names/Paths.h"
#include "pak/ops/PackDirectory.h"
#include "pak/text/Text.h"

namespace gorv {
namespace gorvpak {

namespace {

// The progress line of the writing, from its beginning on.
class PackProgressLine : public pak::PackProgress {
public:
    explicit PackProgressLine(bool enabled) : enabled_(enabled) {}

    void begin(std::uint64_t entries, std::uint64_t bytes) override
    {
        line_.reset(new Progress(enabled_, entries, bytes));
    }
    void update(std::uint64_t entriesDone, std::uint64_t bytesDone) override
    {
        line_->update(entriesDone, bytesDone);
    }
    // Ends the line, when the writing began.
    void finish()
    {
        if (line_)
            line_->finish();
    }

private:
    bool enabled_;
    std::unique_ptr<Progress> line_;
};

// The files of the directory that the archive was written without, a line
// each up to the ones kept, then how many more, and how to add one. The
// archive is as the manifest says all the same.
void reportUnlisted(const std::string& directory, const pak::UnlistedFiles& unlisted)
{
    if (unlisted.count == 0 && !unlisted.cut)
        return;
    for (const std::string& path : unlisted.first)
        report(pak::hostPath(directory, path), std::string("not listed in ") + pak::manifestFileName + "; not packed");
    const std::uint64_t rest = unlisted.count - unlisted.first.size();
    if (rest > 0)
        reportPlain("and " + std::to_string(rest) + " more file" + (rest == 1 ? "" : "s") + " not listed");
    if (unlisted.cut)
        report(directory, "too many names or levels of directories to look through all; there may be more");
    if (unlisted.count > 0)
        reportPlain("to add a file: gorvpak add ARCHIVE FILE --tag TAG --id ID");
}

}  // namespace

int runPack(const PackOptions& options)
{
    PackProgressLine progress(!options.quiet);
    const pak::PackResult result =
        pak::packDirectory(options.directory, options.output, options.compact, options.from, progress);
    const int status = result.written ? 0 : reportWriteError(result.subject, result.problem);
    progress.finish();
    if (options.quiet)
        return status;
    if (result.fromArchive != 0)
        report(options.directory, std::to_string(result.fromArchive) +
                                      (result.fromArchive == 1 ? " entry not unpacked here was"
                                                               : " entries not unpacked here were") +
                                      " copied from " + pak::escapedForMessage(result.archive));
    if (result.written)
        reportUnlisted(options.directory, result.unlisted);
    return status;
}

}  // namespace gorvpak
}  // namespace gorv
