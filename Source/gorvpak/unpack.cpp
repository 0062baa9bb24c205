// gorvpak unpack: the selected entries into files of their own below one
// directory, and the manifest beside them (pak/ops/Unpack.h).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Archive.h"
#include "Commands.h"
#include "Console.h"
#include "pak/ops/Unpack.h"

namespace gorv {
namespace gorvpak {

namespace {

// Whether a selection was asked for and picks no entry: then nothing is
// made, neither the directory nor its manifest (what matched nothing is
// reported already). An archive without entries unpacked whole still
// gives a manifest.
bool pickedNothing(const SelectOptions& select, const std::vector<bool>& picked)
{
    return (!select.patterns.empty() || !select.tags.empty()) &&
           std::find(picked.begin(), picked.end(), true) == picked.end();
}

}  // namespace

int runUnpack(const UnpackOptions& options)
{
    Archive a;
    int status = loadArchive(options.archive, options.select.ids ? pak::Naming::ids : pak::Naming::names, a);
    if (status != 0)
        return status;
    const std::vector<bool> picked = selectEntries(a, options.select, status);
    if (pickedNothing(options.select, picked))
        return status;

    // Each failure is reported as it happens, over the progress line.
    std::unique_ptr<Progress> progress;
    pak::UnpackEvents events;
    events.started = [&](std::uint64_t entries, std::uint64_t bytes) {
        progress.reset(new Progress(!options.quiet, entries, bytes));
    };
    events.progressed = [&](std::uint64_t entriesDone, std::uint64_t bytesDone) {
        progress->update(entriesDone, bytesDone);
    };
    events.entryFailed = [](const pak::FileProblem& p) { report(p.file, p.problem.reason()); };
    events.entryKept = [&options](std::size_t, const std::string& file) {
        if (!options.quiet)
            report(file, "kept as it was (--keep-old-files)");
    };
    events.entriesDone = [&] { progress->finish(); };
    const pak::UnpackResult result = pak::unpack(a, picked, options.directory, events,
                                                 options.keepOld ? pak::ExistingFiles::keep
                                                                 : pak::ExistingFiles::replace);
    if (!result.directoryMade) {
        report(result.directory, result.directoryProblem.reason() + "; choose another with -C DIR");
        return 1;
    }
    if (!result.failed.empty())
        status = 1;
    if (result.sideFileFailed) {
        report(result.sideFile.file, result.sideFile.problem.reason());
        status = 1;
    }
    return status;
}

}  // namespace gorvpak
}  // namespace gorv
