// gorvpak pack: an archive again from a directory that unpack wrote.
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Archive.h"
#include "Commands.h"
#include "Console.h"
#include "FileLooker.h"
#include "FileReader.h"
#include "pak/files/Input.h"
#include "pak/manifest/Manifest.h"
#include "pak/files/NewFile.h"
#include "pak/ops/Pack.h"
#include "pak/names/Paths.h"
#include "pak/text/Text.h"
#include "pak/files/PositionalFile.h"
#include "pak/format/NewArchive.h"
#include "pak/format/Writer.h"

namespace gorv {
namespace gorvpak {

namespace {

// The bytes of the entries from their files, and the uncovered bytes from
// the side file, as the archive is written.
class PackData : public pak::EntryData {
public:
    PackData(const pak::SourceTree& dir, const pak::PackPlan& plan, Progress& progress)
        : dir_(dir), plan_(plan), progress_(progress), ahead_(dir, smallFilesInWriteOrder(plan), smallFile)
    {
        if (plan.gapsFile.empty())
            return;
        pak::FileLook look;
        gaps_.reset(new pak::PositionalFile(dir.open(pak::gapsFileName, look)));
        if (gaps_->fd() < 0)
            throw pak::failure(pak::escapedForMessage(plan.gapsFile) + ": " + pak::lookProblem(look));
        std::uint64_t at = 0;
        for (const pak::Extent& g : plan.gaps) {
            gapStarts_.push_back(at);
            at += g.size;
        }
    }

    void put(std::size_t i, const pak::Entry& e, pak::Sink& sink) override
    {
        const std::string& path = plan_.files[i];
        if (e.length < smallFile) {
            // Read ahead or read now, a byte more than planned: the byte read
            // tells whether the file still has the size it had when the plan
            // was made.
            FileReader::Read read;
            if (!ahead_.next(i, read))
                read = FileReader::readFile(dir_, plan_.paths[i], e.length, small_.get());
            if (!read.look.regular())
                throw pak::failure(pak::escapedForMessage(path) + ": " + pak::lookProblem(read.look));
            if (read.got != e.length)
                throw changed(path);
            sink.put(e.position, read.bytes, e.length);
        } else {
            pak::FileLook look;
            const pak::PositionalFile file(dir_.open(plan_.paths[i], look));
            if (file.fd() < 0)
                throw pak::failure(pak::escapedForMessage(path) + ": " + pak::lookProblem(look));
            if (look.size != e.length)
                throw changed(path);
            sink.copyFrom(file.fd(), 0, e.length, e.position, pak::escapedForMessage(path));
        }
        bytesDone_ += e.length;
        progress_.update(++entriesDone_, bytesDone_);
    }

    void gap(std::size_t g, const pak::Extent& run, pak::Sink& sink) override
    {
        sink.copyFrom(gaps_->fd(), gapStarts_[g], run.size, run.offset, pak::escapedForMessage(plan_.gapsFile));
    }

private:
    // Files below this size are read whole with one read: ahead, on a
    // second thread, or into small_.
    static const std::size_t smallFile = 64u << 10;

    static std::vector<FileReader::File> smallFilesInWriteOrder(const pak::PackPlan& plan)
    {
        std::vector<FileReader::File> files;
        for (const std::size_t i : pak::entryWriteOrder(plan.catalog.index)) {
            const std::size_t length = plan.catalog.index.entries[i].length;
            if (length < smallFile)
                files.push_back({i, &plan.paths[i], length});
        }
        return files;
    }

    static pak::Error changed(const std::string& path)
    {
        return pak::failure(pak::escapedForMessage(path) + ": changed while the archive was written");
    }

    const pak::SourceTree& dir_;
    const pak::PackPlan& plan_;
    std::unique_ptr<char[]> small_{new char[smallFile + 1]};
    Progress& progress_;
    std::unique_ptr<pak::PositionalFile> gaps_;
    std::vector<std::uint64_t> gapStarts_;
    std::uint64_t entriesDone_ = 0;
    std::uint64_t bytesDone_ = 0;
    FileReader ahead_;
};

// The whole manifest file below `dir` (`path` in messages), read straight
// into memory that nothing had to clear first; false (reported) when it
// cannot be read.
bool readManifestText(const pak::SourceTree& dir, const std::string& path, std::unique_ptr<char[]>& text,
                      std::size_t& size)
{
    pak::FileLook look;
    const pak::PositionalFile file(dir.open(pak::manifestFileName, look));
    if (file.fd() < 0) {
        report(path, pak::lookProblem(look));
        return false;
    }
    pak::WholeFile result;
    try {
        result = pak::readWholeFile(file.fd(), pak::maxManifestBytes, text, size);
    } catch (const std::bad_alloc&) {
        report(path, "not enough memory to read it");
        return false;
    }
    switch (result) {
    case pak::WholeFile::read: return true;
    case pak::WholeFile::failed: report(path, std::strerror(errno)); break;
    case pak::WholeFile::tooLarge:
        report(path, "larger than the manifest of any archive (at most " + std::to_string(pak::maxManifestBytes) +
                         " bytes)");
        break;
    case pak::WholeFile::changed: report(path, "changed while being read"); break;
    }
    return false;
}

// Writes the archive through a new file renamed over `target` when
// complete; the exit status.
int writeNewArchive(const std::string& target, const pak::Catalog& catalog, const std::vector<pak::Extent>& gaps,
                    pak::EntryData& data)
{
    try {
        pak::NewArchive archive(target);
        pak::FileSink sink(archive.fd());
        pak::writeArchive(catalog, gaps, data, sink);
        archive.commit(catalog);
    } catch (const pak::Error& e) {
        return reportWriteError(target, e);
    }
    return 0;
}

}  // namespace

int runPack(const PackOptions& options)
{
    // Written inside the directory it is made from, the archive could
    // replace one of the files being read (the manifest, an entry's file).
    if (pak::liesWithin(options.output, options.directory)) {
        report(options.output, "lies inside the directory being packed; write the archive elsewhere");
        return 1;
    }
    const pak::SourceTree dir(options.directory);
    if (dir.error() != 0) {
        report(options.directory, std::strerror(dir.error()));
        return 1;
    }
    const std::string manifestPath = pak::hostPath(options.directory, pak::manifestFileName);
    std::unique_ptr<char[]> text;
    std::size_t textSize = 0;
    if (!readManifestText(dir, manifestPath, text, textSize))
        return 1;
    pak::PackPlan plan;
    try {
        // The entries' files are looked at while the manifest is read.
        FileLooker looker(dir);
        pak::Manifest manifest;
        try {
            manifest = pak::parseManifest(std::string_view(text.get(), textSize),
                                          [&looker](const std::string& path) { looker.add(path); });
        } catch (const pak::Error& e) {
            report(manifestPath, e.reason());
            return 1;
        }
        text.reset();
        const std::vector<pak::FileLook> looks = looker.finish();
        plan = pak::planPack(std::move(manifest), dir, options.compact, &looks);
    } catch (const pak::Error& e) {
        report(options.directory, e.reason());
        return 1;
    } catch (const std::bad_alloc&) {
        report(manifestPath, "not enough memory for its records");
        return 1;
    }
    std::uint64_t bytes = 0;
    for (const pak::Entry& e : plan.catalog.index.entries)
        bytes += e.length;
    Progress progress(!options.quiet, plan.catalog.index.entries.size(), bytes);
    try {
        PackData data(dir, plan, progress);
        const int status = writeNewArchive(options.output, plan.catalog, plan.gaps, data);
        progress.finish();
        return status;
    } catch (const pak::Error& e) {
        report(options.output, e.reason());
        return 1;
    }
}

}  // namespace gorvpak
}  // namespace gorv
