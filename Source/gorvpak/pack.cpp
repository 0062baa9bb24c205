// gorvpak pack: an archive again from a directory that unpack wrote.
#include <cstdint>
#include <memory>

#include "Archive.h"
#include "Commands.h"
#include "Console.h"
#include "pak/ops/PackDirectory.h"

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

}  // namespace

int runPack(const PackOptions& options)
{
    PackProgressLine progress(!options.quiet);
    const pak::WriteResult result = pak::packDirectory(options.directory, options.output, options.compact, progress);
    const int status = result.written ? 0 : reportWriteError(result.subject, result.problem);
    progress.finish();
    return status;
}

}  // namespace gorvpak
}  // namespace gorv
