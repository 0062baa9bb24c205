#include "pak/ops/PackDirectory.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "pak/files/Input.h"
#include "pak/files/NewFile.h"
#include "pak/files/Output.h"
#include "pak/files/PositionalFile.h"
#include "pak/files/ReadAhead.h"
#include "pak/files/Sink.h"
#include "pak/format/NewArchive.h"
#include "pak/manifest/Manifest.h"
#include "pak/manifest/ManifestFile.h"
#include "pak/names/Paths.h"
#include "pak/ops/StatAhead.h"
#include "pak/text/Text.h"

namespace gorv {
namespace pak {

namespace {

// The archive that gives the entries not unpacked into the directory.
struct EntrySource {
    FilePtr file;
    std::string path;  // as given, or as the manifest records it
};

// The bytes of the entries from their files (or, for those not unpacked,
// from the archive), and the uncovered bytes from the side file, as the
// archive is written.
class PackData : public EntryData {
public:
    PackData(const SourceTree& dir, const PackPlan& plan, const EntrySource& source, PackProgress& progress)
        : dir_(dir), plan_(plan), source_(source), progress_(progress),
          ahead_(dir, smallFilesInWriteOrder(plan), smallFile)
    {
        if (plan.gapsFile.empty())
            return;
        FileLook look;
        gaps_.reset(new PositionalFile(dir.open(gapsFileName, look)));
        if (gaps_->fd() < 0)
            throw failure(fileMessage(lookProblem(look, plan.gapsFile)));
        std::uint64_t at = 0;
        for (const Extent& g : plan.gaps) {
            gapStarts_.push_back(at);
            at += g.size;
        }
    }

    void put(std::size_t i, const Entry& e, Sink& sink) override
    {
        const std::string& path = plan_.files[i];
        if (plan_.archivePositions[i] != notFromArchive) {
            sink.copyFrom(descriptorOf(source_.file.get()), plan_.archivePositions[i], e.length, e.position,
                          escapedForMessage(source_.path));
        } else if (e.length < smallFile) {
            // Read ahead or read now, a byte more than planned: the byte read
            // tells whether the file still has the size it had when the plan
            // was made.
            ReadAhead::Read read;
            if (!ahead_.next(i, read))
                read = ReadAhead::readFile(dir_, plan_.paths[i], e.length, small_.get());
            if (!read.look.regular())
                throw failure(fileMessage(lookProblem(read.look, path)));
            if (read.got != e.length)
                throw changed(path);
            sink.put(e.position, read.bytes, e.length);
        } else {
            FileLook look;
            const PositionalFile file(dir_.open(plan_.paths[i], look));
            if (file.fd() < 0)
                throw failure(fileMessage(lookProblem(look, path)));
            if (look.size != e.length)
                throw changed(path);
            sink.copyFrom(file.fd(), 0, e.length, e.position, escapedForMessage(path));
        }
        bytesDone_ += e.length;
        progress_.update(++entriesDone_, bytesDone_);
    }

    // The empty entries, which have no bytes to put (writeArchive asks for
    // none of them), told as written after the others, so that the last
    // update gives the totals.
    void countEmptyEntries()
    {
        for (std::size_t n = plan_.catalog.tables.entries.size(); entriesDone_ < n;)
            progress_.update(++entriesDone_, bytesDone_);
    }

    void gap(std::size_t g, const Extent& run, Sink& sink) override
    {
        sink.copyFrom(gaps_->fd(), gapStarts_[g], run.size, run.offset, escapedForMessage(plan_.gapsFile));
    }

private:
    // Files below this size are read whole with one read: ahead, on a
    // second thread, or into small_.
    static const std::size_t smallFile = 64u << 10;

    static std::vector<ReadAhead::File> smallFilesInWriteOrder(const PackPlan& plan)
    {
        std::vector<ReadAhead::File> files;
        for (const std::size_t i : entryWriteOrder(plan.catalog.tables)) {
            const std::size_t length = plan.catalog.tables.entries[i].length;
            if (length < smallFile && plan.archivePositions[i] == notFromArchive)
                files.push_back({i, &plan.paths[i], length});
        }
        return files;
    }

    static Error changed(const std::string& path)
    {
        return failure(escapedForMessage(path) + ": changed while the archive was written");
    }

    const SourceTree& dir_;
    const PackPlan& plan_;
    const EntrySource& source_;
    std::unique_ptr<char[]> small_{new char[smallFile + 1]};
    PackProgress& progress_;
    std::unique_ptr<PositionalFile> gaps_;
    std::vector<std::uint64_t> gapStarts_;
    std::uint64_t entriesDone_ = 0;
    std::uint64_t bytesDone_ = 0;
    ReadAhead ahead_;
};

// The entries not unpacked, for messages: their count and the first paths.
std::string entriesNotUnpacked(const Manifest& m)
{
    const std::size_t shown = 3;
    std::size_t count = 0;
    std::string paths;
    for (std::size_t i = 0; i < m.written.size(); ++i) {
        if (m.written[i])
            continue;
        if (count < shown)
            paths += (count == 0 ? "" : ", ") + escapedForMessage(m.paths[i]);
        ++count;
    }
    if (count > shown)
        paths += ", ...";
    return std::to_string(count) + (count == 1 ? " entry was" : " entries were") + " not unpacked here (" + paths +
           ")";
}

// The archive at `path`, open, when it holds the manifest's tables (and,
// with `stamp`, is still of that size and modification time once open);
// else an Error that says why not.
FilePtr openSameArchive(const std::string& path, const Manifest& m, const FileStamp* stamp)
{
    FilePtr file;
    Error error;
    if (openArchiveFile(path, file, error) != OpenResult::opened)
        throw failure(error.reason());
    FileStamp now;
    if (stamp && (!stampOf(file.get(), now) || now != *stamp))
        throw failure("it changed while it was being opened");
    Catalog catalog;
    try {
        readCatalog(file.get(), catalog);
    } catch (const Error& broken) {
        throw failure("broken archive: " + broken.plainReason() + " (at offset " + std::to_string(broken.offset) +
                      ")");
    }
    const std::string differs = firstDifference(m.catalog, catalog);
    if (!differs.empty())
        throw failure("not the archive the directory was unpacked from: " + differs +
                      " differs from the manifest's");
    return file;
}

// The archive the manifest records, when it is there as it was when the
// directory was unpacked: the path is only looked at (stat) until the file
// there is found to be a regular file of the recorded size and
// modification time, and read only once open as that same file; its
// tables must then be the manifest's. Else an Error that says why not.
FilePtr openRecordedArchive(const ArchiveOrigin& origin, const Manifest& m)
{
    if (!isAbsolutePath(origin.path))
        throw failure("the path the manifest records is not absolute");
    FileStamp now;
    Error error;
    if (!stampAt(origin.path, now, error))
        throw failure(error.reason());
    if (now.size != origin.stamp.size)
        throw failure("it is " + std::to_string(now.size) + " bytes long, not " + std::to_string(origin.stamp.size) +
                      " as when the directory was unpacked");
    if (now.modified != origin.stamp.modified)
        throw failure("it was modified after the directory was unpacked");
    return openSameArchive(origin.path, m, &origin.stamp);
}

// The archive that gives the entries not unpacked into `directory`: `from`
// when given, else the one the manifest records. Nothing (no file) when
// every entry was unpacked. Throws Error, for `subject`, when there is no
// archive that can give them.
EntrySource entrySource(const Manifest& m, const std::string& directory, const std::string& from,
                        std::string& subject)
{
    EntrySource source;
    if (std::find(m.written.begin(), m.written.end(), false) == m.written.end())
        return source;
    if (!from.empty()) {
        subject = from;
        source.path = from;
        source.file = openSameArchive(from, m, nullptr);
        return source;
    }
    subject = directory;
    const std::string lacking = entriesNotUnpacked(m);
    const std::string remedy = "; --from ARCHIVE supplies them";
    if (!m.origin)
        throw failure(lacking + ", and the manifest records no archive to take them from" + remedy);
    source.path = m.origin->path;
    try {
        source.file = openRecordedArchive(*m.origin, m);
    } catch (const Error& e) {
        throw failure(lacking + ", and cannot be taken from " + escapedForMessage(m.origin->path) + ": " +
                      e.reason() + remedy);
    }
    return source;
}

// The regular files below `dir` that the plan takes no bytes from.
UnlistedFiles filesNotPacked(const SourceTree& dir, const PackPlan& plan)
{
    std::vector<std::string_view> listed(plan.paths.begin(), plan.paths.end());
    listed.push_back(manifestFileName);
    listed.push_back(gapsFileName);
    return findUnlistedFiles(dir, listed, unlistedKept);
}

}  // namespace

PackResult packDirectory(const std::string& directory, const std::string& target, bool compact,
                         const std::string& from, PackProgress& progress)
{
    // Written inside the directory it is made from, the archive could
    // replace one of the files being read (the manifest, an entry's file).
    if (liesWithin(target, directory))
        return notWritten(target, "lies inside the directory being packed; write the archive elsewhere");
    const SourceTree dir(directory);
    if (dir.error() != 0)
        return notWritten(directory, std::strerror(dir.error()));
    const std::string manifestPath = hostPath(directory, manifestFileName);
    // A manifest that cannot be read is its fault; a plan that cannot be
    // made, the directory's.
    Manifest manifest;
    std::vector<FileLook> looks;
    PackPlan plan;
    EntrySource source;
    try {
        try {
            std::unique_ptr<char[]> text;
            std::size_t textSize = 0;
            readManifestText(dir, text, textSize);
            // The entries' files are looked at while the manifest is read.
            StatAhead looker(dir);
            manifest = parseManifest(std::string_view(text.get(), textSize),
                                     [&looker](const std::string& path) { looker.add(path); });
            text.reset();
            looks = looker.finish();
        } catch (const Error& e) {
            return notWritten(manifestPath, e.reason());
        }
        std::string subject;
        try {
            source = entrySource(manifest, directory, from, subject);
        } catch (const Error& e) {
            return notWritten(subject, e.reason());
        }
        try {
            plan = planPack(std::move(manifest), dir, compact, &looks, source.file ? &source.path : nullptr);
        } catch (const Error& e) {
            return notWritten(directory, e.reason());
        }
    } catch (const std::bad_alloc&) {
        return notWritten(manifestPath, "not enough memory for its records");
    }
    PackResult result;
    result.unlisted = filesNotPacked(dir, plan);
    std::uint64_t bytes = 0;
    for (const Entry& e : plan.catalog.tables.entries)
        bytes += e.length;
    std::unique_ptr<PackData> data;
    try {
        data.reset(new PackData(dir, plan, source, progress));
    } catch (const Error& e) {
        static_cast<WriteResult&>(result) = notWritten(target, e.reason());
        return result;
    }
    progress.begin(plan.catalog.tables.entries.size(), bytes);
    // Written as a new file renamed over the target when complete.
    try {
        NewArchive archive(target);
        FileSink sink(archive.fd());
        writeArchive(plan.catalog, plan.gaps, *data, sink);
        data->countEmptyEntries();
        archive.commit(plan.catalog);
        result.written = true;
        result.fromArchive = static_cast<std::uint64_t>(
            std::count_if(plan.archivePositions.begin(), plan.archivePositions.end(),
                          [](std::uint64_t at) { return at != notFromArchive; }));
        if (result.fromArchive != 0)
            result.archive = source.path;
    } catch (const Error& e) {
        result.subject = target;
        result.problem = e;
    }
    return result;
}

}  // namespace pak
}  // namespace gorv
