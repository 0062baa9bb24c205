// gorvpak unpack: the selected entries into files of their own below one
// directory, and the manifest beside them.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <algorithm>

#include "Archive.h"
#include "Commands.h"
#include "Console.h"
#include "pak/files/Copy.h"
#include "pak/manifest/Manifest.h"
#include "pak/format/Reader.h"
#include "pak/base/WorkAhead.h"
#include "pak/format/Coverage.h"
#include "pak/format/Writer.h"

namespace gorv {
namespace gorvpak {

namespace {

// The file of entry i, new and empty; -1 with `problem` saying why.
int createEntryFile(const Archive& a, std::size_t i, pak::OutputTree& tree, std::string& problem)
{
    pak::Error failed;
    const int fd = pak::createDescriptorBelow(tree, a.paths[i], failed);
    problem = fd < 0 ? failed.reason() : std::string();
    return fd;
}

// Writes entry i into its file `fd` and closes it; true when the file holds
// it in full, else false with `problem` saying why.
bool writeEntryFile(const Archive& a, std::size_t i, int fd, pak::Copier& copier, std::string& problem)
{
    const pak::Entry& e = a.entries()[i];
    const std::optional<pak::Error> failed = copyProblem(copier.copy(e.position, e.length, fd), e.length);
    problem = failed ? failed->reason() : std::string();
    const int closeError = pak::closeOutputDescriptor(fd);
    if (closeError != 0 && problem.empty())
        problem = std::string("write failed: ") + std::strerror(closeError);
    return problem.empty();
}

// The entries of `order` (in table order) unpacked one after the other,
// each failure reported as it happens. written[i] tells whether entry i's
// file holds it in full.
void unpackInTurn(const Archive& a, const std::vector<std::size_t>& order, pak::OutputTree& tree,
                  std::vector<char>& written, Progress& progress)
{
    pak::Copier copier(pak::descriptorOf(a.file.get()));
    std::uint64_t bytesDone = 0;
    std::string problem;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::size_t i = order[k];
        const int fd = createEntryFile(a, i, tree, problem);
        written[i] = fd >= 0 && writeEntryFile(a, i, fd, copier, problem);
        if (!written[i])
            report(pak::hostPath(tree.root, a.paths[i]), problem);
        bytesDone += a.entries()[i].length;
        progress.update(k + 1, bytesDone);
    }
}

// From this many entries on, two threads unpack.
const std::size_t parallelFrom = 256;

// The files of a run of entries, created; those that could not be, with why.
struct CreatedRun {
    std::vector<std::pair<std::size_t, int>> files;           // entry, descriptor
    std::vector<std::pair<std::size_t, std::string>> failed;  // entry, problem

    CreatedRun() = default;
    CreatedRun(const CreatedRun&) = delete;
    CreatedRun& operator=(const CreatedRun&) = delete;
    // The files of a run left unwritten (unpacking stopped early).
    ~CreatedRun() { closeAll(); }

    void closeAll()
    {
        for (const auto& f : files)
            pak::closeOutputDescriptor(f.second);
        files.clear();
    }
};

// The entries of `order` unpacked on two threads: the other one creates
// their files, in table order, a run of 32 at a time, and this one writes
// the entries into them and closes them, at most four runs behind.
// Creating a file costs the file system far more than writing a small one,
// and two threads that both create files in one directory wait for each
// other. Failures are reported, and the progress drawn, by this thread, in
// table order.
void unpackOnTwoThreads(const Archive& a, const std::vector<std::size_t>& order, pak::OutputTree& tree,
                        std::vector<char>& written, Progress& progress)
{
    const pak::ItemSteps runs{order.size(), 32};
    const std::size_t runsAhead = 4;
    CreatedRun created[runsAhead];
    std::string creatingProblem;
    pak::WorkAhead work(runs.count(), runsAhead, pak::WorkAhead::Share::secondThread, [&](std::size_t r) {
        CreatedRun& run = created[r % runsAhead];
        run.closeAll();
        run.failed.clear();
        for (std::size_t k = runs.begin(r); k < runs.end(r); ++k) {
            const std::size_t i = order[k];
            const int fd = createEntryFile(a, i, tree, creatingProblem);
            if (fd >= 0)
                run.files.emplace_back(i, fd);
            else
                run.failed.emplace_back(i, creatingProblem);
        }
    });

    pak::Copier copier(pak::descriptorOf(a.file.get()));
    std::string problem;
    std::uint64_t bytesDone = 0;
    for (std::size_t r = 0; r < runs.count(); ++r) {
        work.await(r);
        CreatedRun& run = created[r % runsAhead];
        for (const auto& f : run.files) {
            written[f.first] = writeEntryFile(a, f.first, f.second, copier, problem);
            if (!written[f.first])
                run.failed.emplace_back(f.first, problem);
        }
        run.files.clear();  // closed by writeEntryFile
        std::sort(run.failed.begin(), run.failed.end());
        for (const auto& f : run.failed)
            report(pak::hostPath(tree.root, a.paths[f.first]), f.second);
        for (std::size_t k = runs.begin(r); k < runs.end(r); ++k)
            bytesDone += a.entries()[order[k]].length;
        progress.update(runs.end(r), bytesDone);
        work.release(r);
    }
}

// The fingerprints of the entries whose data shares bytes with another
// part of the archive, by entry: what pack needs to tell whether their
// files were changed.
std::map<std::size_t, std::uint64_t> sharedSums(const Archive& a)
{
    std::map<std::size_t, std::uint64_t> sums;
    const std::vector<bool> shared = pak::sharedEntries(a.index());
    for (std::size_t i = 0; i < shared.size(); ++i) {
        if (!shared[i])
            continue;
        const pak::Entry& e = a.entries()[i];
        std::uint64_t sum = pak::fingerprintStart;
        try {
            pak::readBytes(a.file.get(), e.position, e.length, "entry " + std::to_string(i) + "'s data",
                           [&sum](const char* bytes, std::size_t n) { sum = pak::addToFingerprint(sum, bytes, n); });
        } catch (const pak::Error&) {
            continue;  // past the end: its file was not written in full either
        }
        sums[i] = sum;
    }
    return sums;
}

// Writes the bytes that no table and no entry covers into gorvpak.gaps, one
// run after the other; false (reported) when it cannot.
bool writeGaps(const Archive& a, const std::vector<pak::Extent>& gaps, pak::OutputTree& tree)
{
    if (gaps.empty())
        return true;
    pak::Error failed;
    FilePtr file = pak::createFileBelow(tree, pak::gapsFileName, failed);
    std::string problem = file ? std::string() : failed.reason();
    for (std::size_t g = 0; file && g < gaps.size() && problem.empty(); ++g)
        if (const auto failed =
                copyProblem(pak::copyToStream(a.file.get(), gaps[g].offset, gaps[g].size, file.get()), gaps[g].size))
            problem = failed->reason();
    if (file && std::fclose(file.release()) != 0 && problem.empty())
        problem = std::string("write failed: ") + std::strerror(errno);
    if (!problem.empty()) {
        report(pak::hostPath(tree.root, pak::gapsFileName), problem);
        return false;
    }
    return true;
}

// Writes gorvpak.json; false (reported) when it cannot.
bool writeManifest(const Archive& a, const std::vector<bool>& written, const std::vector<pak::Extent>& gaps,
                   pak::OutputTree& tree)
{
    const std::map<std::size_t, std::uint64_t> sums = sharedSums(a);
    pak::Error failed;
    FilePtr file = pak::createFileBelow(tree, pak::manifestFileName, failed);
    std::string problem = file ? std::string() : failed.reason();
    if (file) {
        const pak::Catalog& c = a.catalog;
        pak::ManifestWriter w(file.get());
        w.begin(c.index);
        for (const pak::Section& s : c.index.sections)
            w.section(s);
        std::string longName;
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            const bool kept = c.names[i].kept();
            std::string_view bytes = c.name(i);
            const bool hasBytes = kept || nameBytes(a, i, longName);
            if (!kept)
                bytes = longName;
            w.name(c, i, hasBytes ? &bytes : nullptr);
        }
        for (std::size_t i = 0; i < c.index.entries.size(); ++i) {
            const std::string_view path = a.paths[i];
            const auto sum = sums.find(i);
            w.entry(i, c.index.entries[i], &path, written[i], sum != sums.end() ? &sum->second : nullptr);
        }
        w.gaps(gaps);
        if (!w.finish())
            problem = std::string("write failed: ") + std::strerror(errno);
    }
    if (file && std::fclose(file.release()) != 0 && problem.empty())
        problem = std::string("write failed: ") + std::strerror(errno);
    if (!problem.empty()) {
        report(pak::hostPath(tree.root, pak::manifestFileName), problem);
        return false;
    }
    return true;
}

}  // namespace

int runUnpack(const UnpackOptions& options)
{
    Archive a;
    int status = loadArchive(options.archive, options.select.ids ? pak::Naming::ids : pak::Naming::names, a);
    if (status != 0)
        return status;
    const std::vector<bool> picked = selectEntries(a, options.select, status);

    pak::OutputTree tree;
    tree.root = options.directory.empty() ? pak::defaultOutputDirectory(options.archive, pak::hostNameRules())
                                          : options.directory;
    if (const std::optional<pak::Error> problem = pak::makeOutputDirectory(tree.root)) {
        report(tree.root, problem->reason());
        return 1;
    }

    const std::vector<pak::Entry>& entries = a.entries();
    std::uint64_t totalBytes = 0;
    std::uint64_t pickedCount = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (picked[i]) {
            totalBytes += entries[i].length;
            ++pickedCount;
        }
    }
    Progress progress(!options.quiet, pickedCount, totalBytes);
    std::vector<std::size_t> order;
    order.reserve(static_cast<std::size_t>(pickedCount));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (picked[i])
            order.push_back(i);
    }
    std::vector<char> writtenEach(entries.size(), 0);  // per entry, whether its file holds it in full
    if (order.size() >= parallelFrom && pak::twoThreadsAtHand())
        unpackOnTwoThreads(a, order, tree, writtenEach, progress);
    else
        unpackInTurn(a, order, tree, writtenEach, progress);
    progress.finish();
    std::vector<bool> written(entries.size(), false);
    for (std::size_t i : order) {
        written[i] = writtenEach[i] != 0;
        if (!written[i])
            status = 1;
    }

    const std::vector<pak::Extent> gaps = pak::uncoveredRuns(a.index());
    if (!writeGaps(a, gaps, tree) || !writeManifest(a, written, gaps, tree))
        status = 1;
    return status;
}

}  // namespace gorvpak
}  // namespace gorv
