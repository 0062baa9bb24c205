// gorvpak unpack: the selected entries into files of their own below one
// directory, and the manifest beside them.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include <CLI/CLI.hpp>

#include "Archive.h"
#include "Commands.h"
#include "Console.h"
#include "pak/Manifest.h"
#include "pak/Reader.h"
#include "pak/Writer.h"

namespace gorv {
namespace gorvpak {

namespace {

// Writes one entry; true when its file holds it in full.
bool unpackEntry(const Archive& a, std::size_t i, pak::OutputTree& tree, pak::EntryCopier& copier)
{
    const pak::Entry& e = a.entries()[i];
    std::string problem;
    const int fd = pak::createDescriptorBelow(tree, a.paths[i], problem);
    if (fd < 0) {
        report(pak::hostPath(tree.root, a.paths[i]), problem);
        return false;
    }
    const pak::CopyResult copied = copier.copy(e.position, e.length, fd);
    problem = copyProblem(copied, e.length);
    const int closeError = pak::closeOutputDescriptor(fd);
    if (closeError != 0 && problem.empty())
        problem = std::string("write failed: ") + std::strerror(closeError);
    if (!problem.empty()) {
        report(pak::hostPath(tree.root, a.paths[i]), problem);
        return false;
    }
    return true;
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
            pak::readBytes(a.file.get(), e.position, e.length,
                           [&sum](const char* bytes, std::size_t n) { sum = pak::addToFingerprint(sum, bytes, n); });
        } catch (const pak::Broken&) {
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
    std::string problem;
    FilePtr file = pak::createFileBelow(tree, pak::gapsFileName, problem);
    for (std::size_t g = 0; file && g < gaps.size() && problem.empty(); ++g)
        problem = copyProblem(pak::copyEntry(a.file.get(), gaps[g].offset, gaps[g].size, file.get()), gaps[g].size);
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
    std::string problem;
    FilePtr file = pak::createFileBelow(tree, pak::manifestFileName, problem);
    if (file) {
        const pak::Catalog& c = a.catalog;
        pak::ManifestWriter w(file.get());
        w.begin(c.index);
        for (const pak::Section& s : c.index.sections)
            w.section(s);
        std::string longName;
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            const pak::Name n = c.fullName(i);
            std::string_view bytes = c.name(i);
            const bool hasBytes = n.kept || nameBytes(a, i, longName);
            if (!n.kept)
                bytes = longName;
            w.name(n, hasBytes ? &bytes : nullptr);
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
    std::string problem;
    if (!pak::makeOutputDirectory(tree.root, problem)) {
        report(tree.root, problem);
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
    std::vector<bool> written(entries.size(), false);
    std::uint64_t entriesDone = 0;
    std::uint64_t bytesDone = 0;
    pak::EntryCopier copier(a.file.get());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!picked[i])
            continue;
        written[i] = unpackEntry(a, i, tree, copier);
        if (!written[i])
            status = 1;
        bytesDone += entries[i].length;
        progress.update(++entriesDone, bytesDone);
    }
    progress.finish();

    const std::vector<pak::Extent> gaps = pak::uncoveredRuns(a.index());
    if (!writeGaps(a, gaps, tree) || !writeManifest(a, written, gaps, tree))
        status = 1;
    return status;
}

void addUnpackCommand(CLI::App& app, int& status)
{
    auto options = std::make_shared<UnpackOptions>();
    CLI::App* unpack = app.add_subcommand("unpack", "Write the entries into files of their own, and gorvpak.json");
    unpack->add_option("ARCHIVE", options->archive, "the archive")->required()->type_name("");
    unpack->add_option("-C,--directory", options->directory,
                       "write below this directory (default: beside the archive, named after it)")
        ->type_name("DIR");
    addSelectOptions(*unpack, options->select);
    unpack->add_flag("-q,--quiet", options->quiet, "no progress line");
    unpack->callback([options, &status] { status = runUnpack(*options); });
}

}  // namespace gorvpak
}  // namespace gorv
