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
bool unpackEntry(const Archive& a, std::size_t i, pak::OutputTree& tree)
{
    const pak::Entry& e = a.index.entries[i];
    std::string problem;
    FilePtr file = pak::createFileBelow(tree, a.paths[i], problem);
    if (!file) {
        report(pak::hostPath(tree.root, a.paths[i]), problem);
        return false;
    }
    const pak::CopyResult copied = pak::copyEntry(a.file.get(), e.position, e.length, file.get());
    problem = copyProblem(copied, e.length);
    if (std::fclose(file.release()) != 0 && problem.empty())
        problem = std::string("write failed: ") + std::strerror(errno);
    if (!problem.empty()) {
        report(pak::hostPath(tree.root, a.paths[i]), problem);
        return false;
    }
    return true;
}

// Writes gorvpak.json; false (reported) when it cannot.
bool writeManifest(Archive& a, const std::vector<bool>& written, pak::OutputTree& tree)
{
    pak::Manifest m;
    for (std::size_t i = 0; i < a.index.names.size(); ++i) {
        const pak::Name& n = a.index.names[i];
        std::string bytes;
        if (!n.kept && nameBytes(a, n, bytes))
            m.longNames[static_cast<u32>(i)] = std::move(bytes);
    }
    m.index = std::move(a.index);
    m.paths = std::move(a.paths);
    m.written = written;
    const std::string text = pak::manifestText(m);
    a.index = std::move(m.index);
    a.paths = std::move(m.paths);

    std::string problem;
    FilePtr file = pak::createFileBelow(tree, pak::manifestFileName, problem);
    if (file && std::fwrite(text.data(), 1, text.size(), file.get()) != text.size())
        problem = std::string("write failed: ") + std::strerror(errno);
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
    const std::vector<std::size_t> picked = selectEntries(a, options.select, status);

    pak::OutputTree tree;
    tree.root = options.directory.empty() ? pak::defaultOutputDirectory(options.archive, pak::hostNameRules())
                                          : options.directory;
    std::string problem;
    if (!pak::makeOutputDirectory(tree.root, problem)) {
        report(tree.root, problem);
        return 1;
    }

    std::uint64_t totalBytes = 0;
    for (std::size_t i : picked)
        totalBytes += a.index.entries[i].length;
    Progress progress(!options.quiet, picked.size(), totalBytes);
    std::vector<bool> written(a.index.entries.size(), false);
    std::uint64_t entriesDone = 0;
    std::uint64_t bytesDone = 0;
    for (std::size_t i : picked) {
        written[i] = unpackEntry(a, i, tree);
        if (!written[i])
            status = 1;
        bytesDone += a.index.entries[i].length;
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
