// gorvpak unpack: the selected entries into files of their own below one
// directory, and the manifest beside them.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <CLI/CLI.hpp>

#include "Archive.h"
#include "Commands.h"
#include "Console.h"
#include "pak/Manifest.h"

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

// Writes gorvpak.json; false (reported) when it cannot.
bool writeManifest(const Archive& a, const std::vector<bool>& written, pak::OutputTree& tree)
{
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
            w.entry(i, c.index.entries[i], &path, written[i]);
        }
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

    if (!writeManifest(a, written, tree))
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
