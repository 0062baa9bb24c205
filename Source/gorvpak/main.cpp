// gorvpak: lists, extracts and unpacks the entries of .pak archives. Each
// command is a short function over the archive library (Commands.h).
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "Console.h"
#include "pak/Input.h"

#ifndef GORVPAK_VERSION
#define GORVPAK_VERSION "unknown"
#endif

namespace gorv {
namespace gorvpak {

namespace {

const int usageStatus = 64;

void buildApp(CLI::App& app, int& status)
{
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("gorvpak ") + GORVPAK_VERSION);
    app.footer(exitStatusHelp);
    addListCommand(app, status);
    addGetCommand(app, status);
    addUnpackCommand(app, status);
    addInfoCommand(app, status);
    addVerifyCommand(app, status);
    addPackCommand(app, status);
    addReplaceCommand(app, status);
    addDiffCommand(app, status);
}

bool isCommand(CLI::App& app, const std::string& word)
{
    for (const CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
        if (command->get_name() == word)
            return true;
    }
    return false;
}

// An archive dropped on the program: its one argument is an existing
// regular file, not a command and not an option.
bool isDroppedArchive(CLI::App& app, int argc, char** argv)
{
    if (argc != 2 || argv[1][0] == '-' || isCommand(app, argv[1]))
        return false;
    FilePtr file;
    std::string why;
    return pak::openArchiveFile(argv[1], file, why) == pak::OpenResult::opened;
}

int usageError(CLI::App& app, const CLI::ParseError& e, int argc, char** argv)
{
    std::string problem = e.what();
    if (app.get_subcommands().empty() && argc > 1 && argv[1][0] != '-' && !isCommand(app, argv[1]))
        problem = std::string("\"") + argv[1] + "\" is not a command";
    std::string help = "gorvpak --help";
    if (!app.get_subcommands().empty())
        help = "gorvpak " + app.get_subcommands().front()->get_name() + " --help";
    reportPlain(problem + " (see " + help + ")");
    return usageStatus;
}

int runCommandLine(int argc, char** argv)
{
    int status = 0;
    CLI::App app("gorvpak looks into and unpacks .pak archives (layouts 1 and 3).", "gorvpak");
    buildApp(app, status);
    if (isDroppedArchive(app, argc, argv)) {
        UnpackOptions options;
        options.archive = argv[1];
        return runUnpack(options);
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);  // --help, --version
    } catch (const CLI::ParseError& e) {
        return usageError(app, e, argc, argv);
    }
    return status;
}

}  // namespace

}  // namespace gorvpak
}  // namespace gorv

int main(int argc, char** argv)
{
    using namespace gorv::gorvpak;
    const int status = finishStandardOutput(runCommandLine(argc, argv));
    // Started from a window of its own (an archive dropped on the program),
    // the window would close before its messages could be read.
    if (ownsConsoleWindow())
        waitForEnter();
    return status;
}
