#include "pak/ops/Unpack.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "pak/base/WorkAhead.h"
#include "pak/files/Input.h"
#include "pak/files/NewFile.h"
#include "pak/files/Output.h"
#include "pak/files/PositionalFile.h"
#include "pak/format/Coverage.h"
#include "pak/format/Reader.h"
#include "pak/format/Writer.h"
#include "pak/manifest/Manifest.h"
#include "pak/manifest/ManifestFile.h"
#include "pak/ops/Pack.h"

namespace gorv {
namespace pak {

namespace {

// The work of one unpack: the archive, the directory and the events.
struct Unpacking {
    const LoadedArchive& a;
    OutputTree& tree;
    const UnpackEvents& events;
    UnpackResult& result;
    bool keepExisting;  // ExistingFiles::keep

    // Entry i could not be written in full, for `problem`.
    void failed(std::size_t i, Error problem)
    {
        FileProblem p;
        p.entry = i;
        p.file = hostPath(tree.root, a.paths[i]);
        p.problem = std::move(problem);
        if (events.entryFailed)
            events.entryFailed(p);
        result.failed.push_back(std::move(p));
    }

    // Entry i's file was there already and is kept.
    void kept(std::size_t i)
    {
        result.written[i] = true;
        if (events.entryKept)
            events.entryKept(i, hostPath(tree.root, a.paths[i]));
    }

    void progressed(std::uint64_t entriesDone, std::uint64_t bytesDone) const
    {
        if (events.progressed)
            events.progressed(entriesDone, bytesDone);
    }
};

// The file of entry i, new and empty; -1 with `problem` saying why; with
// `keepExisting`, keptFile for a regular file that is there already.
int createEntryFile(const LoadedArchive& a, std::size_t i, OutputTree& tree, bool keepExisting, Error& problem)
{
    return createDescriptorBelow(tree, a.paths[i], problem, keepExisting);
}

// Writes entry i into its file `fd` and closes it; true when the file holds
// it in full, else false with `problem` saying why.
bool writeEntryFile(const LoadedArchive& a, std::size_t i, int fd, Copier& copier, Error& problem)
{
    const Entry& e = a.entries()[i];
    std::optional<Error> failed = copyProblem(copier.copy(e.position, e.length, fd), e.length);
    const int closeError = closeOutputDescriptor(fd);
    if (closeError != 0 && !failed)
        failed = systemError(writeFailed, closeError);
    if (failed)
        problem = std::move(*failed);
    return !failed;
}

// The entries of `order` (in table order) unpacked one after the other,
// each failure told as it happens.
void unpackInTurn(Unpacking& u, const std::vector<std::size_t>& order)
{
    Copier copier(descriptorOf(u.a.file.get()));
    std::uint64_t bytesDone = 0;
    Error problem;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::size_t i = order[k];
        const int fd = createEntryFile(u.a, i, u.tree, u.keepExisting, problem);
        if (fd == keptFile) {
            u.kept(i);
        } else {
            u.result.written[i] = fd >= 0 && writeEntryFile(u.a, i, fd, copier, problem);
            if (!u.result.written[i])
                u.failed(i, problem);
        }
        bytesDone += u.a.entries()[i].length;
        u.progressed(k + 1, bytesDone);
    }
}

// From this many entries on, two threads unpack.
const std::size_t parallelFrom = 256;

// The files of a run of entries, created; those that could not be, with
// why; those kept as they were.
struct CreatedRun {
    std::vector<std::pair<std::size_t, int>> files;           // entry, descriptor
    std::vector<std::pair<std::size_t, Error>> failed;  // entry, problem
    std::vector<std::size_t> kept;

    CreatedRun() = default;
    CreatedRun(const CreatedRun&) = delete;
    CreatedRun& operator=(const CreatedRun&) = delete;
    // The files of a run left unwritten (unpacking stopped early).
    ~CreatedRun() { closeAll(); }

    void closeAll()
    {
        for (const auto& f : files)
            closeOutputDescriptor(f.second);
        files.clear();
    }
};

// The entries of `order` unpacked on two threads: the other one creates
// their files, in table order, a run of 32 at a time, and this one writes
// the entries into them and closes them, at most four runs behind.
// Creating a file costs the file system far more than writing a small one,
// and two threads that both create files in one directory wait for each
// other. Failures and progress are told by this thread, in table order.
void unpackOnTwoThreads(Unpacking& u, const std::vector<std::size_t>& order)
{
    const ItemSteps runs{order.size(), 32};
    const std::size_t runsAhead = 4;
    CreatedRun created[runsAhead];
    Error creatingProblem;
    WorkAhead work(runs.count(), runsAhead, WorkAhead::Share::secondThread, [&](std::size_t r) {
        CreatedRun& run = created[r % runsAhead];
        run.closeAll();
        run.failed.clear();
        run.kept.clear();
        for (std::size_t k = runs.begin(r); k < runs.end(r); ++k) {
            const std::size_t i = order[k];
            const int fd = createEntryFile(u.a, i, u.tree, u.keepExisting, creatingProblem);
            if (fd >= 0)
                run.files.emplace_back(i, fd);
            else if (fd == keptFile)
                run.kept.push_back(i);
            else
                run.failed.emplace_back(i, creatingProblem);
        }
    });

    Copier copier(descriptorOf(u.a.file.get()));
    Error problem;
    std::uint64_t bytesDone = 0;
    for (std::size_t r = 0; r < runs.count(); ++r) {
        work.await(r);
        CreatedRun& run = created[r % runsAhead];
        for (const auto& f : run.files) {
            u.result.written[f.first] = writeEntryFile(u.a, f.first, f.second, copier, problem);
            if (!u.result.written[f.first])
                run.failed.emplace_back(f.first, problem);
        }
        run.files.clear();  // closed by writeEntryFile
        std::sort(run.failed.begin(), run.failed.end(),
                  [](const auto& x, const auto& y) { return x.first < y.first; });
        // Both told in table order (the kept ones are in it already).
        std::size_t kept = 0;
        for (auto& f : run.failed) {
            for (; kept < run.kept.size() && run.kept[kept] < f.first; ++kept)
                u.kept(run.kept[kept]);
            u.failed(f.first, std::move(f.second));
        }
        for (; kept < run.kept.size(); ++kept)
            u.kept(run.kept[kept]);
        for (std::size_t k = runs.begin(r); k < runs.end(r); ++k)
            bytesDone += u.a.entries()[order[k]].length;
        u.progressed(runs.end(r), bytesDone);
        work.release(r);
    }
}

// The fingerprints of the entries whose data shares bytes with another
// part of the archive, by entry: what pack needs to tell whether their
// files were changed.
std::map<std::size_t, std::uint64_t> sharedSums(const LoadedArchive& a)
{
    std::map<std::size_t, std::uint64_t> sums;
    const std::vector<bool> shared = sharedEntries(a.tables());
    for (std::size_t i = 0; i < shared.size(); ++i) {
        if (!shared[i])
            continue;
        const Entry& e = a.entries()[i];
        std::uint64_t sum = fingerprintStart;
        try {
            readBytes(a.file.get(), e.position, e.length, "entry " + std::to_string(i) + "'s data",
                      [&sum](const char* bytes, std::size_t n) { sum = addToFingerprint(sum, bytes, n); });
        } catch (const Error&) {
            continue;  // past the end: its file was not written in full either
        }
        sums[i] = sum;
    }
    return sums;
}

// Writes the bytes that no table and no entry covers into the side file,
// one run after the other; nothing, or why it could not.
std::optional<Error> writeGaps(const LoadedArchive& a, const std::vector<Extent>& gaps, std::FILE* file)
{
    std::optional<Error> problem;
    for (std::size_t g = 0; g < gaps.size() && !problem; ++g)
        problem = copyProblem(copyToStream(a.file.get(), gaps[g].offset, gaps[g].size, file), gaps[g].size);
    return problem;
}

// What the manifest says of each entry's file: its path and whether it
// holds the entry. An entry not picked may keep the record an earlier
// unpack of the same archive gave it.
struct EntryFiles {
    std::vector<bool> written;
    const Manifest* earlier = nullptr;
    std::vector<bool> fromEarlier;  // per entry, whether its path is earlier's

    std::string_view path(const LoadedArchive& a, std::size_t i) const
    {
        return earlier && fromEarlier[i] ? std::string_view(earlier->paths[i]) : a.paths[i];
    }
};

// The manifest that an earlier unpack left in the directory, when it is of
// this archive: its tables are the archive's. Null when there is none, it
// cannot be read, or it is of another archive.
std::unique_ptr<Manifest> earlierManifest(const LoadedArchive& a, const std::string& root)
{
    const SourceTree dir(root);
    if (dir.error() != 0)
        return nullptr;
    try {
        std::unique_ptr<char[]> text;
        std::size_t size = 0;
        readManifestText(dir, text, size);
        std::unique_ptr<Manifest> m(new Manifest(parseManifest(std::string_view(text.get(), size))));
        if (!firstDifference(m->catalog, a.catalog).empty())
            return nullptr;
        return m;
    } catch (const Error&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// The entries not picked take their records from `earlier`: the path (a
// clean one; others are left as this run names them, not written) and
// whether the file there holds the entry. A file this run replaced or
// removed holds it no longer: one at a picked entry's path, or where a
// picked entry needed a directory (possible when the two runs named the
// entries differently, one of them by --ids).
void keepEarlierRecords(const LoadedArchive& a, const std::vector<bool>& picked, const Manifest& earlier,
                        EntryFiles& files)
{
    std::unordered_set<std::string_view> taken;  // the picked paths and the directories above them
    for (std::size_t i = 0; i < picked.size(); ++i) {
        if (!picked[i])
            continue;
        const std::string_view path = a.paths[i];
        taken.insert(path);
        for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
            taken.insert(path.substr(0, slash));
    }
    files.earlier = &earlier;
    files.fromEarlier.assign(picked.size(), false);
    for (std::size_t i = 0; i < picked.size(); ++i) {
        const std::string& path = earlier.paths[i];
        if (picked[i] || !isCleanPath(path))
            continue;
        files.fromEarlier[i] = true;
        files.written[i] = earlier.written[i] && taken.count(path) == 0;
    }
}

// Where the archive is and how it is now, for pack to find it again;
// nothing when the system cannot tell.
std::optional<ArchiveOrigin> originOf(const LoadedArchive& a)
{
    ArchiveOrigin origin;
    origin.path = absolutePath(a.path);
    if (origin.path.empty() || !stampOf(a.file.get(), origin.stamp))
        return std::nullopt;
    return origin;
}

// Writes the manifest; nothing, or why it could not.
std::optional<Error> writeManifest(const LoadedArchive& a, const EntryFiles& files, const std::vector<Extent>& gaps,
                                   const std::optional<ArchiveOrigin>& origin, std::FILE* file)
{
    const std::map<std::size_t, std::uint64_t> sums = sharedSums(a);
    std::optional<Error> problem;
    {
        const Catalog& c = a.catalog;
        ManifestWriter w(file);
        w.begin(c.tables, origin ? &*origin : nullptr);
        for (const Section& s : c.tables.sections)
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
        for (std::size_t i = 0; i < c.tables.entries.size(); ++i) {
            const std::string_view path = files.path(a, i);
            const auto sum = sums.find(i);
            w.entry(i, c.tables.entries[i], &path, files.written[i], sum != sums.end() ? &sum->second : nullptr);
        }
        w.gaps(gaps);
        if (!w.finish())
            problem = systemError(writeFailed, errno);
    }
    return problem;
}

// The side file (when there are uncovered bytes) and the manifest, each
// written as a new file beside the one of an earlier unpack and put in its
// place once both are complete: a failure (a full disk) leaves the earlier
// ones as they were, never a manifest cut short. A link at either name is
// replaced, not followed. A failure is told in `result`.
void writeSideFiles(const LoadedArchive& a, const std::vector<Extent>& gaps, const EntryFiles& files,
                    const std::optional<ArchiveOrigin>& origin, const OutputTree& tree, UnpackResult& result)
{
    const char* side = gapsFileName;
    try {
        std::unique_ptr<NewFile> gapsFile;
        if (!gaps.empty()) {
            gapsFile.reset(new NewFile(hostPath(tree.root, gapsFileName), NewFile::TargetLink::replaced));
            writeWhole(*gapsFile, [&](std::FILE* f) { return writeGaps(a, gaps, f); });
        }
        side = manifestFileName;
        NewFile manifest(hostPath(tree.root, manifestFileName), NewFile::TargetLink::replaced);
        writeWhole(manifest, [&](std::FILE* f) { return writeManifest(a, files, gaps, origin, f); });
        if (gapsFile) {
            side = gapsFileName;
            gapsFile->putInPlace();
        }
        side = manifestFileName;
        manifest.putInPlace();
    } catch (const Error& e) {
        result.sideFileFailed = true;
        result.sideFile.entry = a.entries().size();
        result.sideFile.file = hostPath(tree.root, side);
        result.sideFile.problem = e;
    }
}

}  // namespace

UnpackResult unpack(const LoadedArchive& a, const std::vector<bool>& picked, const std::string& directory,
                    const UnpackEvents& events, ExistingFiles existing)
{
    UnpackResult result;
    OutputTree tree;
    tree.root = directory.empty() ? defaultOutputDirectory(a.path, hostNameRules()) : directory;
    result.directory = tree.root;
    if (std::optional<Error> notMade = makeOutputDirectory(tree.root)) {
        result.directoryProblem = std::move(*notMade);
        return result;
    }
    result.directoryMade = true;
    // Read before any file is written: the records of the entries that
    // this run leaves alone.
    const std::unique_ptr<Manifest> earlier =
        std::find(picked.begin(), picked.end(), false) != picked.end() ? earlierManifest(a, tree.root) : nullptr;

    const std::vector<Entry>& entries = a.entries();
    std::uint64_t totalBytes = 0;
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (picked[i]) {
            totalBytes += entries[i].length;
            order.push_back(i);
        }
    }
    if (events.started)
        events.started(order.size(), totalBytes);
    result.written.assign(entries.size(), false);
    Unpacking u{a, tree, events, result, existing == ExistingFiles::keep};
    if (order.size() >= parallelFrom && twoThreadsAtHand())
        unpackOnTwoThreads(u, order);
    else
        unpackInTurn(u, order);
    if (events.entriesDone)
        events.entriesDone();

    EntryFiles files;
    files.written = result.written;
    if (earlier)
        keepEarlierRecords(a, picked, *earlier, files);
    writeSideFiles(a, uncoveredRuns(a.tables()), files, originOf(a), tree, result);
    return result;
}

std::optional<Error> copyProblem(const Copied& copied, std::uint64_t length)
{
    if (copied.failure)
        return copied.failure;
    if (copied.bytes < length) {
        Error e;
        e.what = "incomplete";
        e.why = "wrote " + std::to_string(copied.bytes) + " of " + std::to_string(length) +
                " bytes; the archive ends inside the entry";
        return e;
    }
    return std::nullopt;
}

}  // namespace pak
}  // namespace gorv
