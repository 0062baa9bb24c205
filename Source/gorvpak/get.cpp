// gorvpak get: one entry's bytes, to standard output or a file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <CLI/CLI.hpp>

#include "Archive.h"
#include "Commands.h"
#include "Console.h"

namespace gorv {
namespace gorvpak {

namespace {

// The entries the selector names: the one whose listed path it is; else
// those whose name it is; else those whose id form it is.
std::vector<std::size_t> entriesNamed(const Archive& a, const std::string& selector)
{
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < a.paths.size(); ++i) {
        if (a.paths[i] == selector)
            return {i};
    }
    for (std::size_t i = 0; i < a.nameOf.size(); ++i) {
        if (a.nameOf[i] == pak::noName)
            continue;
        if (a.catalog.names[a.nameOf[i]].kept() && a.catalog.name(a.nameOf[i]) == selector)
            found.push_back(i);
    }
    if (!found.empty())
        return found;
    for (std::size_t i = 0; i < a.entries().size(); ++i) {
        if (pak::idForm(a.index().layout, a.entries()[i]) == selector)
            found.push_back(i);
    }
    return found;
}

}  // namespace

int runGet(const GetOptions& options)
{
    Archive a;
    int status = loadArchive(options.archive, pak::Naming::names, a);
    if (status != 0)
        return status;
    const std::vector<std::size_t> found = entriesNamed(a, options.selector);
    if (found.empty()) {
        report(options.archive, "no entry has the path, name or id form \"" + options.selector + "\"");
        return 1;
    }
    if (found.size() > 1) {
        std::string paths;
        for (std::size_t k = 0; k < found.size() && k < 5; ++k)
            paths += (k == 0 ? "" : ", ") + std::string(a.paths[found[k]]);
        if (found.size() > 5)
            paths += ", ...";
        report(options.archive, std::to_string(found.size()) + " entries match \"" + options.selector +
                                    "\"; give one of their paths: " + paths);
        return 1;
    }
    const pak::Entry& e = a.entries()[found[0]];
    const bool toFile = !options.output.empty() && options.output != "-";
    FilePtr file;
    std::FILE* out = stdout;
    if (toFile) {
        file = pak::createOutputFile(options.output);
        if (!file) {
            report(options.output, std::string("cannot create: ") + std::strerror(errno));
            return 1;
        }
        out = file.get();
    } else {
        useBinaryStandardOutput();
    }
    const pak::CopyResult copied = pak::copyEntry(a.file.get(), e.position, e.length, out);
    if (!toFile && copied.writeError != 0) {
        reportStandardOutputFailure(copied.writeError);
        return 1;
    }
    std::string problem = copyProblem(copied, e.length);
    if (toFile && std::fclose(file.release()) != 0 && problem.empty())
        problem = std::string("write failed: ") + std::strerror(errno);
    if (!problem.empty()) {
        report(toFile ? options.output : std::string(a.paths[found[0]]), problem);
        status = 1;
    }
    return status;
}

void addGetCommand(CLI::App& app, int& status)
{
    auto options = std::make_shared<GetOptions>();
    CLI::App* get = app.add_subcommand("get", "Write one entry's bytes to standard output or a file");
    get->add_option("ARCHIVE", options->archive, "the archive")->required()->type_name("");
    get->add_option("SELECTOR", options->selector,
                    "the entry: its path as listed, its name, or its id form (0_1f.TEXT)")
        ->required()
        ->type_name("");
    get->add_option("-o,--output", options->output, "write to this file instead")->type_name("FILE");
    get->callback([options, &status] { status = runGet(*options); });
}

}  // namespace gorvpak
}  // namespace gorv
