// gorvpak's command line: every command's options and help text, and the
// parse that hands them to the command's run function (Commands.h). The
// command line library lives here alone, so that it is compiled once.
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "CommandLine.h"
#include "Commands.h"
#include "Console.h"
#include "pak/files/Input.h"

#ifndef GORVPAK_VERSION
#define GORVPAK_VERSION "unknown"
#endif

namespace gorv {
namespace gorvpak {

namespace {

void addSelectOptions(CLI::App& command, SelectOptions& select)
{
    command.add_option("PATTERN", select.patterns,
                       "select by path: * and ? within a directory, ** across directories")
        ->type_name("");
    command.add_option("--tag", select.tags, "only the entries with this tag (may be repeated)")
        ->allow_extra_args(false)
        ->type_name("TAG");
    command.add_flag("--ids", select.ids, "name every entry by its id form (0_1f.TEXT), not by its name");
}

void addListCommand(CLI::App& app, int& status)
{
    auto options = std::make_shared<ListOptions>();
    CLI::App* list = app.add_subcommand("list", "List the entries: TAG, ID, COMP, LENGTH, OFFSET, PATH a line");
    list->add_option("ARCHIVE", options->archive, "the archive")->required()->type_name("");
    addSelectOptions(*list, options->select);
    list->add_flag("--json", options->json, "one JSON object a line, names and tags as Latin-1 strings");
    list->footer(
        "Text lines: tag, identifier (version 3: id1:id2:id3, hexadecimal), compressed flag, length, absolute\n"
        "offset (decimal), path as unpack writes it, separated by tabs. JSON fields: index, path, name, tag,\n"
        "id (version 1) or id1, id2, id3 (version 3), comp, offset, length.\n\n" +
        std::string(exitStatusHelp));
    list->callback([options, &status] { status = runList(*options); });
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

void addUnpackCommand(CLI::App& app, int& status)
{
    auto options = std::make_shared<UnpackOptions>();
    CLI::App* unpack = app.add_subcommand("unpack", "Write the entries into files of their own, and gorvpak.json");
    unpack->add_option("ARCHIVE", options->archive, "the archive")->required()->type_name("");
    unpack->add_option("-C,--directory", options->directory,
                       "write below this directory (default: beside the archive, named after it)")
        ->type_name("DIR");
    addSelectOptions(*unpack, options->select);
    unpack->add_flag("-k,--keep-old-files", options->keepOld,
                     "keep a file that is there already (it may hold an edit) instead of replacing it");
    unpack->add_flag("-q,--quiet", options->quiet, "no progress line");
    unpack->footer(
        "gorvpak.json records the archive (its path, size and time), and, for entries not selected, what an\n"
        "earlier gorvpak.json of the same archive in DIR says: unpacking a few entries into a full unpack\n"
        "leaves it whole. A file kept by -k is reported, and counts as the entry's file.\n\n" +
        std::string(exitStatusHelp));
    unpack->callback([options, &status] { status = runUnpack(*options); });
}

void addInfoCommand(CLI::App& app, int& status)
{
    auto options = std::make_shared<InfoOptions>();
    CLI::App* info = app.add_subcommand("info", "Show the layout, header, tables and sizes of an archive");
    info->add_option("archive", options->archive, "the archive")->required()->type_name("ARCHIVE");
    info->add_flag("--json", options->json, "one JSON document; tags as Latin-1 strings");
    info->footer(
        "Offsets and sizes are in bytes, decimal; a range a..b ends before b. Version 3: the name and\n"
        "entry tables as their sections declare them, the data area from its start to the end of the\n"
        "archive. Entry data: from the first byte of any entry to the last.");
    info->callback([options, &status] { status = runInfo(*options); });
}

void addVerifyCommand(CLI::App& app, int& status)
{
    auto options = std::make_shared<VerifyOptions>();
    CLI::App* verify = app.add_subcommand("verify", "Check an archive: a line per finding, then a summary");
    verify->add_option("archive", options->archive, "the archive")->required()->type_name("ARCHIVE");
    verify->add_flag("--json", options->json, "one JSON object a line, the summary too");
    verify->add_flag("-q,--quiet", options->quiet, "print nothing; only the exit status tells");
    verify->footer(
        "A line per finding: severity, kind, offset of the record concerned, a sentence. Severities: note\n"
        "(sound all the same), warning (unpacking still works), broken (reading stops there). Exit status:\n"
        "0 no finding or notes only, 1 warnings, 2 broken or of no known layout, 1 when the archive cannot\n"
        "be opened. Kinds: broken, unknown-layout, table-overlap, v3-declared-size-mismatch, name-not-kept,\n"
        "duplicate-name, orphan-name, unnamed-entry, shared-key, dump-name-clash, position-over-32bit,\n"
        "past-end, overlap, shared-data, uncovered.");
    verify->callback([options, &status] { status = runVerify(*options); });
}

void addPackCommand(CLI::App& app, int& status)
{
    auto options = std::make_shared<PackOptions>();
    CLI::App* pack = app.add_subcommand(
        "pack", "Write an archive from a directory that unpack made (its gorvpak.json and files); unchanged, "
                "the archive comes back byte for byte");
    pack->add_option("DIR", options->directory, "the directory")->required()->type_name("");
    pack->add_option("-o,--output", options->output, "the archive to write (replaced only once complete)")
        ->required()
        ->type_name("ARCHIVE");
    pack->add_flag("--compact", options->compact,
                   "lay every entry out anew in table order, without gaps (changes the bytes of the archive)");
    pack->add_option("--from", options->from,
                     "take the entries not unpacked into DIR from this archive (default: the one gorvpak.json "
                     "records, if unchanged)")
        ->type_name("ARCHIVE");
    pack->add_flag("-q,--quiet", options->quiet, "no progress line");
    pack->callback([options, &status] { status = runPack(*options); });
}

void addReplaceCommand(CLI::App& app, int& status)
{
    auto options = std::make_shared<ReplaceOptions>();
    CLI::App* replace = app.add_subcommand(
        "replace", "Give one entry new bytes; every other byte of the archive stays as it was");
    replace->add_option("ARCHIVE", options->archive, "the archive")->required()->type_name("");
    replace->add_option("SELECTOR", options->selector,
                        "the entry: its path as listed, its name, or its id form (0_1f.TEXT)")
        ->required()
        ->type_name("");
    replace->add_option("FILE", options->file, "the entry's new bytes")->required()->type_name("");
    replace->add_option("-o,--output", options->output,
                        "write the changed archive here (default: replace ARCHIVE, once complete)")
        ->type_name("OUT");
    replace->add_option("--comp", options->comp,
                        "set the entry's compressed flag (default: as it is; a flag of 1 kept is warned of)")
        ->check(CLI::Range(0, 1).description(""))
        ->type_name("0|1");
    replace->callback([options, &status] { status = runReplace(*options); });
}

const char editFooter[] =
    "The archive is written anew and replaces ARCHIVE (or goes to OUT) only once complete and read back.\n"
    "Every other byte stays where it is: the name and entry tables grow or shrink where they start\n"
    "(version 3: sections 0 and 1 take their tables' lengths), the data of entries that the grown tables\n"
    "reach move to the end of the archive, and bytes left behind belong to no entry (verify notes them;\n"
    "unpack and pack --compact lay an archive out anew without them).";

void addAddCommand(CLI::App& app, int& status)
{
    auto options = std::make_shared<AddOptions>();
    CLI::App* add = app.add_subcommand("add", "Add an entry with the bytes of a file, and its name record");
    add->add_option("ARCHIVE", options->archive, "the archive")->required()->type_name("");
    add->add_option("FILE", options->file, "the new entry's bytes")->required()->type_name("");
    add->add_option("--tag", options->tag, "its tag, 1 to 4 bytes, padded with spaces")
        ->required()
        ->type_name("TAG");
    add->add_option("--id", options->id,
                    "its identifier in hexadecimal as list shows it, without 0x (version 3: ID1:ID2:ID3)")
        ->required()
        ->type_name("ID");
    CLI::Option* name = add->add_option("--name", options->name, "its name record's name (default: no name)")
                            ->type_name("NAME");
    add->add_option("--comp", options->comp, "its compressed flag (default 0)")
        ->check(CLI::Range(0, 1).description(""))
        ->type_name("0|1");
    add->add_option("-o,--output", options->output,
                    "write the changed archive here (default: replace ARCHIVE, once complete)")
        ->type_name("OUT");
    add->footer(std::string("The new entry's bytes go to the end of the archive. A tag and id that an entry has\n"
                            "already, or a name for them that a name record gives already, are refused.\n") +
                editFooter + "\n\n" + exitStatusHelp);
    add->callback([options, name, &status] {
        options->named = name->count() > 0;
        status = runAdd(*options);
    });
}

void addRmCommand(CLI::App& app, int& status)
{
    auto options = std::make_shared<RmOptions>();
    CLI::App* rm = app.add_subcommand("rm", "Remove entries, and the name records no other entry uses");
    rm->add_option("ARCHIVE", options->archive, "the archive")->required()->type_name("");
    rm->add_option("SELECTOR", options->selectors,
                   "an entry: its path as listed, its name, or its id form (0_1f.TEXT); one or more")
        ->required()
        ->type_name("");
    rm->add_option("-o,--output", options->output,
                   "write the changed archive here (default: replace ARCHIVE, once complete)")
        ->type_name("OUT");
    rm->footer(std::string("Each SELECTOR must name one entry. The data of the entries removed stay where they\n"
                           "were, as bytes that belong to no entry.\n") +
               editFooter + "\n\n" + exitStatusHelp);
    rm->callback([options, &status] { status = runRm(*options); });
}

void addDiffCommand(CLI::App& app, int& status)
{
    auto options = std::make_shared<DiffOptions>();
    CLI::App* diff = app.add_subcommand("diff", "Compare the entries of two archives: a line per difference");
    diff->add_option("A", options->a, "the first archive")->required()->type_name("");
    diff->add_option("B", options->b, "the second archive (either layout)")->required()->type_name("");
    diff->add_flag("-q,--quiet", options->quiet, "no lines and no summary; only the exit status tells");
    diff->footer(
        "Entries are matched by tag, identifier and compressed flag, the k-th entry of a key in A with the\n"
        "k-th of that key in B; a version-1 id matches the version-3 identifier id:0:0. A line per\n"
        "difference, four fields separated by tabs: kind, id form (0_1f.TEXT), path in A, path in B (paths\n"
        "as list shows them, - for no entry). Kinds: only-a, only-b, bytes (another length or other bytes),\n"
        "name (another name, or a name on one side only). A's entries come in A's table order, with the id\n"
        "form in A, then those only in B in B's table order. When the archives differ, a summary goes to\n"
        "standard error.\n\n"
        "Exit status: 0 the archives hold the same entries; 1 they differ; 2 trouble: an archive that\n"
        "cannot be opened, is of no known layout or is broken, an entry whose bytes cannot be compared (it\n"
        "runs past the end of its archive, or cannot be read), or standard output that cannot be written;\n"
        "64 the command line is wrong.");
    diff->callback([options, &status] { status = runDiff(*options); });
}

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
    addAddCommand(app, status);
    addRmCommand(app, status);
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
    pak::Error error;
    return pak::openArchiveFile(argv[1], file, error) == pak::OpenResult::opened;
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

}  // namespace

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


}  // namespace gorvpak
}  // namespace gorv
