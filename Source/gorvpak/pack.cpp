// gorvpak pack: an archive again from a directory that unpack wrote.
#include <cstdint>
#include <memory>
#include <string>

#include "Archive.h"
#include "Commands.h"
#include "Console.h"
#include "pak/ops/PackDirectory.h"
#include "pak/text/Text.h"

namespace gorv {
namespace gorvpak {

namespace {

// The progress line of the writing, from its beginning on, and what was
// taken from the archive, told once the line is done.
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
    void copiedFromArchive(std::uint64_t entries, const std::string& archive) override
    {
        fromArchive = entries;
        this->archive = archive;
    }
    // Ends the line, when the writing began.
    void finish()
    {
        if (line_)
            line_->finish();
    }

    std::uint64_t fromArchive = 0;
    std::string archive;

private:
    bool enabled_;
    std::unique_ptr<Progress> line_;
};

}  // namespace

int runPack(const PackOptions& options)
{
    PackProgressLine progress(!options.quiet);
    const pak::WriteResult result =
        pak::packDirectory(options.directory, options.output, options.compact, options.from, progress);
    const int status = result.written ? 0 : reportWriteError(result.subject, result.problem);
    progress.finish();
    if (progress.fromArchive != 0)
        report(options.directory, std::to_string(progress.fromArchive) +
                                      (progress.fromArchive == 1 ? " entry not unpacked here was"
                                                                 : " entries not unpacked here were") +
                                      " copied from " + pak::escapedForMessage(progress.archive));
    return status;
}

}  // namespace gorvpak
}  // namespace gorv
