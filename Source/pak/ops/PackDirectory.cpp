#include "pak/ops/PackDirectory.h"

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
#include "pak/names/Paths.h"
#include "pak/ops/StatAhead.h"
#include "pak/text/Text.h"

namespace gorv {
namespace pak {

namespace {

// The bytes of the entries from their files, and the uncovered bytes from
// the side file, as the archive is written.
class PackData : public EntryData {
public:
    PackData(const SourceTree& dir, const PackPlan& plan, PackProgress& progress)
        : dir_(dir), plan_(plan), progress_(progress), ahead_(dir, smallFilesInWriteOrder(plan), smallFile)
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
        if (e.length < smallFile) {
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
            if (length < smallFile)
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
    std::unique_ptr<char[]> small_{new char[smallFile + 1]};
    PackProgress& progress_;
    std::unique_ptr<PositionalFile> gaps_;
    std::vector<std::uint64_t> gapStarts_;
    std::uint64_t entriesDone_ = 0;
    std::uint64_t bytesDone_ = 0;
    ReadAhead ahead_;
};

// The whole manifest file below `dir`, read straight into memory that
// nothing had to clear first. Throws Error when it cannot be read.
void readManifestText(const SourceTree& dir, std::unique_ptr<char[]>& text, std::size_t& size)
{
    FileLook look;
    const PositionalFile file(dir.open(manifestFileName, look));
    if (file.fd() < 0)
        throw lookProblem(look, manifestFileName);
    WholeFile result;
    try {
        result = readWholeFile(file.fd(), maxManifestBytes, text, size);
    } catch (const std::bad_alloc&) {
        throw failure("not enough memory to read it");
    }
    switch (result) {
    case WholeFile::read: return;
    case WholeFile::failed: throw failure(std::strerror(errno));
    case WholeFile::tooLarge:
        throw failure("larger than the manifest of any archive (at most " + std::to_string(maxManifestBytes) +
                      " bytes)");
    case WholeFile::changed: throw failure("changed while being read");
    }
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
                         PackProgress& progress)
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
        try {
            plan = planPack(std::move(manifest), dir, compact, &looks);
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
        data.reset(new PackData(dir, plan, progress));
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
    } catch (const Error& e) {
        result.subject = target;
        result.problem = e;
    }
    return result;
}

}  // namespace pak
}  // namespace gorv
