// gorvpak's command line: every command's options and help text, and the
// parse that hands them to the command's run function (Commands.h). The
// command line library lives here alone, so that it is compiled once.
#include <algorithm>
#include <cctype>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "CommandLine.h"
#include "Commands.h"
#include "Console.h"
#include "pak/files/Input.h"

#ifndef GORVPAK_VERSION
// Used when the build defines no version; --version then prints "gorvpak unknown".
#define GORVPAK_VERSION "unknown"
#endif

namespace gorv {
namespace gorvpak {

namespace {

// The ends of the commands' own exit statuses.
const char usageExit[] = "; 64 the command line is wrong.";
// Ends the help of replace, add and rm. The numbers are plain text here, so they must be kept in
// step with what loadArchive, beginEdit and reportWriteError return and with usageStatus.
const char editExit[] =
    "Exit status: 0 written; 1 the archive or FILE cannot be read, the entry asked for is not one, or the\n"
    "archive cannot be written (nothing replaced); 2 the archive is broken; 64 the command line is wrong;\n"
    "70 the archive written did not read back as meant, a fault of gorvpak (nothing replaced).";

// The names of gorvpak's commands, in the order --help lists them.
std::vector<std::string> commandNames(const CLI::App& app)
{
    std::vector<std::string> names;
    // The filter that accepts everything makes the library return each command registered. Called
    // without a filter, as in usageError, get_subcommands returns only the commands met on the
    // command line.
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; }))
        names.push_back(command->get_name());
    return names;
}

bool isCommand(const CLI::App& app, const std::string& word)
{
    // The comparison is exact, so "List" is no command; suggestion is what leads the user from
    // there to "list". The names come from the app itself, so this works only after buildApp has
    // registered the commands.
    const std::vector<std::string> names = commandNames(app);
    return std::find(names.begin(), names.end(), word) != names.end();
}

// The edits (a byte put in, left out or changed, or two neighbours swapped)
// that turn `a` into `b`, as far as 3.
std::size_t editDistance(const std::string& a, const std::string& b)
{
    // Lengths more than 3 apart need at least 4 edits, so the capped answer is known without
    // filling the table.
    if (a.size() > b.size() + 3 || b.size() > a.size() + 3)
        return 3;
    // d[i][j] is the number of edits from the first i bytes of a to the first j bytes of b. The
    // extra row and column stand for the empty beginnings, from which i or j single edits lead to
    // the other side.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Only a, the word typed, is lowered; b is a command name, which is lower-case
            // already. "LIST" is therefore 0 edits from "list".
            const std::size_t change = std::tolower(static_cast<unsigned char>(a[i - 1])) == b[j - 1] ? 0 : 1;
            // The three ways to reach this cell: leave out a byte of a, put in a byte of b, or go
            // on from both, at no cost when the bytes are equal.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // Two swapped neighbours count as one edit instead of two: for "lsit" and "list",
            // d[3][3] becomes d[1][1] + 1 = 1, and the equal last byte keeps it at 1. Both indices
            // must be above 1, as the step looks two bytes back.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    // 3 stands for "3 or more", which suggestion treats as too far.
    return std::min<std::size_t>(d[a.size()][b.size()], 3);
}

// "; the commands: list, get, ...".
std::string commandList(const CLI::App& app)
{
    std::string list;
    // The first name gets the opening words because list is still empty then; the later ones get a
    // comma.
    for (const std::string& name : commandNames(app))
        list += (list.empty() ? "; the commands: " : ", ") + name;
    return list;
}

// "; did you mean \"list\"?" for a word one or two edits from a command (one,
// for the shortest), else the commands there are.
std::string suggestion(const CLI::App& app, const std::string& word)
{
    const std::vector<std::string> names = commandNames(app);
    std::string best;
    // Starts at the cap of editDistance, so a name that is 3 or more edits away can never become
    // the best.
    std::size_t bestDistance = 3;
    for (const std::string& name : names) {
        const std::size_t d = editDistance(word, name);
        // The strict comparison lets the command registered first win a tie. The second condition
        // refuses a distance as large as the name itself: "ls" is 2 edits from "rm", which would
        // replace the whole word, but also 2 from "list", which has 4 letters and is suggested.
        if (d < bestDistance && d < name.size()) {
            best = name;
            bestDistance = d;
        }
    }
    return best.empty() ? commandList(app) : "; did you mean \"" + best + "\"?";
}

// The -o of a command that writes an archive: a file, never "-" (which
// would make a file of that name, not go to standard output).
CLI::Validator archiveFile()
{
    // The check runs during the parse, so a wrong -o ends as a usage error with status 64 before
    // the command's run function is entered. The commands that write an archive (pack, replace,
    // add and rm) use it.
    return CLI::Validator(
        [](const std::string& value) -> std::string {
            return value == "-" ? "an archive is not written to standard output; give a file with -o FILE" : "";
        },
        "");
}

// Shared by list and unpack. The library keeps references into select and fills them during the
// parse, so select must live as long as the command; both callers pass a member of options that
// their callback holds on to.
void addSelectOptions(CLI::App& command, SelectOptions& select)
{
    command.add_option("PATTERN", select.patterns,
                       "select by path: * and ? within a directory, ** across directories, [a-z] and [!a] one "
                       "byte of a class; \\ is a separator as / is; a directory selects what lies below it")
        ->type_name("");
    command.add_option("--tag", select.tags, "only the entries with one of these tags (TAG,TAG; may be repeated)")
        ->allow_extra_args(false)
        ->delimiter(',')
        ->type_name("TAG");
    // Kept so that --case-sensitive below can name it as its opposite.
    CLI::Option* ignoreCase =
        command.add_flag("-i,--ignore-case", select.ignoreCase,
                         "letters of either case alike in patterns and tags (default on Windows)");
    // A callback and not a plain flag, because this option has to turn the shared field off. With
    // neither option given, the field keeps the default it has in SelectOptions; giving both is a
    // usage error.
    command
        .add_flag_callback("--case-sensitive", [&select] { select.ignoreCase = false; },
                           "letters' case counts in patterns and tags (default elsewhere)")
        ->excludes(ignoreCase);
    command.add_flag("--ids", select.ids, "name every entry by its id form (0_1f.TEXT), not by its name");
}

void addListCommand(CLI::App& app, int& status)
{
    // Held by a shared pointer because the options are filled and used long after this function
    // has returned: the library stores references to the fields, and the callback's copy of the
    // pointer keeps them alive. The other add functions follow the same pattern.
    auto options = std::make_shared<ListOptions>();
    CLI::App* list = app.add_subcommand("list", "List the entries: TAG, ID, COMP, LENGTH, OFFSET, PATH a line");
    // Registered before the patterns, because positional words are handed out in the order of
    // registration: ARCHIVE takes the first word and PATTERN all the rest. Telling further
    // archives from patterns is therefore left to runList.
    list->add_option("ARCHIVE", options->archive,
                     "the archive; the words after it up to the last that names an existing file are archives too")
        ->required()
        ->type_name("");
    addSelectOptions(*list, options->select);
    list->add_flag("--json", options->json, "one JSON object a line, names and tags as Latin-1 strings");
    // The last piece is made a std::string because two character arrays cannot be joined with +;
    // the other help texts do the same in one operand.
    list->footer(
        "Text lines: tag, identifier (version 3: id1:id2:id3, hexadecimal), compressed flag, length, absolute\n"
        "offset (decimal), path as unpack writes it, separated by tabs. JSON fields: index, path, name, tag,\n"
        "id (as the text lines show it: \"1f\", version 3 \"ab:5:c0\"), comp, offset, length.\n"
        "Several archives (gorvpak list *.pak '**/hull.*'): their entries one archive after the other, each\n"
        "line starting with its archive's path and a tab (JSON: the field archive, first); one that cannot be\n"
        "read stops no other; a pattern is reported when it picks nothing in any of them.\n\n"
        "Example: gorvpak list level.pak 'textures/**' --tag DDS\n\n"
        "Exit status, the worst of the archives': 0 listed; 1 an archive cannot be opened or is of no known\n"
        "layout, or a pattern or tag picks nothing; 2 an archive is broken" +
        std::string(usageExit));
    // Runs once the command's words have been parsed and checked, still inside app.parse. The
    // status is taken by reference and lives in runCommandLine, which returns it.
    list->callback([options, &status] { status = runList(*options); });
}

void addGetCommand(CLI::App& app, int& status)
{
    auto options = std::make_shared<GetOptions>();
    CLI::App* get = app.add_subcommand("get", "Write one entry's bytes to standard output or a file");
    // ARCHIVE and SELECTOR are filled in this order, and each takes one word; a third word has no
    // option to go to and is a usage error.
    get->add_option("ARCHIVE", options->archive, "the archive")->required()->type_name("");
    get->add_option("SELECTOR", options->selector,
                    "the entry: its path as listed, its name, or its id form (0_1f.TEXT)")
        ->required()
        ->type_name("");
    // Has no archiveFile check, unlike the commands that write an archive: an entry's bytes may go
    // to standard output, so what "-" means is left to runGet.
    get->add_option("-o,--output", options->output, "write to this file instead")->type_name("FILE");
    get->footer(std::string("Example: gorvpak get level.pak ships/hull.MESH -o hull.MESH\n\n"
                            "Exit status: 0 written; 1 the archive cannot be opened or is of no known layout, the\n"
                            "SELECTOR names no entry or several, the entry runs past the end of the archive, or the\n"
                            "output cannot be written; 2 the archive is broken") +
                usageExit);
    get->callback([options, &status] { status = runGet(*options); });
}

void addUnpackCommand(CLI::App& app, int& status)
{
    // These options have a second user: runCommandLine fills in only the archive when one is
    // dropped on the program. The defaults in UnpackOptions must therefore make sense without any
    // option given.
    auto options = std::make_shared<UnpackOptions>();
    CLI::App* unpack = app.add_subcommand("unpack", "Write the entries into files of their own, and gorvpak.json");
    unpack->add_option("ARCHIVE", options->archive, "the archive")->required()->type_name("");
    // Not required: when it is left out, the directory is derived from the archive's name, which
    // is also what a dropped archive relies on.
    unpack->add_option("-C,--directory", options->directory,
                       "write below this directory (default: beside the archive, named after it)")
        ->type_name("DIR");
    addSelectOptions(*unpack, options->select);
    unpack->add_flag("-k,--keep-old-files", options->keepOld,
                     "keep a file that is there already (it may hold an edit) instead of replacing it");
    unpack->add_flag("-q,--quiet", options->quiet, "no progress line and no line per file kept; only problems are reported");
    unpack->footer(
        "gorvpak.json records the archive (its path, size and time), and, for entries not selected, what an\n"
        "earlier gorvpak.json of the same archive in DIR says: unpacking a few entries into a full unpack\n"
        "leaves it whole. A file kept by -k is reported, and counts as the entry's file.\n\n"
        "Example: gorvpak unpack level.pak -C mod 'textures/ships/**'\n\n"
        "Exit status: 0 every entry selected written; 1 the archive cannot be opened or is of no known layout,\n"
        "a pattern or tag picks nothing, or an entry's file cannot be written in full (the others still\n"
        "are); 2 the archive is broken" +
        std::string(usageExit));
    unpack->callback([options, &status] { status = runUnpack(*options); });
}

void addInfoCommand(CLI::App& app, int& status)
{
    auto options = std::make_shared<InfoOptions>();
    CLI::App* info = app.add_subcommand("info", "Show the layout, header, tables and sizes of archives");
    // Fills a list, so it takes all the words that follow; being required, it refuses an empty
    // list as a usage error.
    info->add_option("ARCHIVE", options->archives, "the archives: a report each, in this order")
        ->required()
        ->type_name("");
    info->add_flag("--json", options->json, "one JSON document a line, an archive each; tags as Latin-1 strings");
    info->footer(
        "Offsets and sizes are in bytes, decimal; a range a..b ends before b. Version 3: the name and\n"
        "entry tables as their sections declare them, the data area from its start to the end of the\n"
        "archive. Entry data: from the first byte of any entry to the last. Several archives: the reports\n"
        "one after the other, an empty line between two; one that cannot be read is reported and the others\n"
        "still are.\n\n"
        "Example: gorvpak info level.pak\n\n"
        "Exit status, the worst of the archives': 0 read; 1 not to be opened or of no known layout; 2 broken" +
        std::string(usageExit));
    info->callback([options, &status] { status = runInfo(*options); });
}

void addVerifyCommand(CLI::App& app, int& status)
{
    auto options = std::make_shared<VerifyOptions>();
    CLI::App* verify = app.add_subcommand("verify", "Check archives: a line per finding, then a summary each");
    verify->add_option("ARCHIVE", options->archives, "the archives, one after the other")
        ->required()
        ->type_name("");
    verify->add_flag("--json", options->json, "one JSON object a line, the summary too");
    verify->add_flag("-q,--quiet", options->quiet, "print nothing; only the exit status tells");
    // The statuses mean something else here than for list or info: 1 stands for warnings, so an
    // archive that cannot be opened or has no known layout gives 2, not 1. The kinds named in the
    // text are what scripts match on, so they have to be kept in step with what runVerify prints.
    verify->footer(
        "A line per finding: severity, kind (given once where it is the severity's word: broken), offset of\n"
        "the record concerned, a sentence. Severities: note (sound all the same), warning (unpacking still\n"
        "works), broken (reading stops there). Several archives: each line of findings starts with its\n"
        "archive's path (JSON: the field archive). Kinds: broken, unknown-layout, table-overlap,\n"
        "v3-declared-size-mismatch, name-not-kept, duplicate-name, orphan-name, unnamed-entry, shared-key,\n"
        "dump-name-clash, position-over-32bit, past-end, overlap, shared-data, uncovered.\n\n"
        "Example: gorvpak verify *.pak\n\n"
        "Exit status, the worst of the archives': 0 no finding or notes only; 1 warnings; 2 the archive\n"
        "cannot be read: broken, of no known layout, or not to be opened" +
        std::string(usageExit));
    verify->callback([options, &status] { status = runVerify(*options); });
}

void addPackCommand(CLI::App& app, int& status)
{
    auto options = std::make_shared<PackOptions>();
    CLI::App* pack = app.add_subcommand(
        "pack", "Write an archive from a directory that unpack made (its gorvpak.json and files); unchanged, "
                "the archive comes back byte for byte");
    pack->add_option("DIR", options->directory, "the directory")->required()->type_name("");
    // Required here, while the edits leave it optional: pack is given a directory, so there is no
    // archive argument that could serve as the default target.
    pack->add_option("-o,--output", options->output, "the archive to write (replaced only once complete)")
        ->required()
        ->check(archiveFile())
        ->type_name("ARCHIVE");
    pack->add_flag("--compact", options->compact,
                   "lay every entry out anew in table order, without gaps (changes the bytes of the archive)");
    // Matters only when some entries were not unpacked into DIR. It is not checked during the
    // parse, so an archive that cannot be read is reported by runPack and not as a usage error.
    pack->add_option("--from", options->from,
                     "take the entries not unpacked into DIR from this archive (default: the one gorvpak.json "
                     "records, if unchanged)")
        ->type_name("ARCHIVE");
    pack->add_flag("-q,--quiet", options->quiet,
                   "no progress line, and nothing said of entries copied or files left out; only problems are "
                   "reported");
    pack->footer(std::string("Files below DIR that gorvpak.json does not list are named and left out (add them with\n"
                             "gorvpak add). Entries not unpacked into DIR come from the archive it was unpacked from,\n"
                             "when that is unchanged, or from --from.\n\n"
                             "Example: gorvpak pack mod -o level-mod.pak\n\n"
                             "Exit status: 0 written; 1 DIR, its gorvpak.json or an entry's file cannot be read, the\n"
                             "entries not unpacked cannot be taken from an archive, or the archive cannot be written\n"
                             "(nothing replaced); 64 the command line is wrong; 70 the archive written did not read\n"
                             "back as meant, a fault of gorvpak (nothing replaced)."));
    pack->callback([options, &status] { status = runPack(*options); });
}

// Shared by the help of replace, add and rm, which write their archives the same way. It stands
// before the first of them because a name must be declared before it is used.
const char editFooter[] =
    "The archive is written anew and replaces ARCHIVE (or goes to OUT) only once complete and read back.\n"
    "Every other byte stays where it is: the name and entry tables grow or shrink where they start\n"
    "(version 3: sections 0 and 1 take their tables' lengths), the data of entries that the grown tables\n"
    "reach move to the end of the archive, and bytes left behind belong to no entry (verify notes them;\n"
    "unpack and pack --compact lay an archive out anew without them).";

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
    // Optional, as the archive given is replaced by default. archiveFile still refuses "-", which
    // would otherwise make a file of that name.
    replace->add_option("-o,--output", options->output,
                        "write the changed archive here (default: replace ARCHIVE, once complete)")
        ->check(archiveFile())
        ->type_name("OUT");
    // Anything but 0 or 1 is refused during the parse: "--comp 2" is a usage error with status 64,
    // and the archive is never opened.
    replace->add_option("--comp", options->comp,
                        "set the entry's compressed flag (default: as it is; a flag of 1 kept is warned of)")
        ->check(CLI::Range(0, 1).description(""))
        ->type_name("0|1");
    replace->add_flag("-q,--quiet", options->quiet, "no warning; only problems are reported");
    replace->footer(std::string(editFooter) +
                    "\n\nExample: gorvpak replace level.pak textures/ships/hull.DDS hull.DDS\n\n" +
                    editExit);
    replace->callback([options, &status] { status = runReplace(*options); });
}

void addAddCommand(CLI::App& app, int& status)
{
    auto options = std::make_shared<AddOptions>();
    CLI::App* add = app.add_subcommand("add", "Add an entry with the bytes of a file, and its name record");
    add->add_option("ARCHIVE", options->archive, "the archive")->required()->type_name("");
    add->add_option("FILE", options->file, "the new entry's bytes")->required()->type_name("");
    // Only its presence is checked here; the length of 1 to 4 bytes is not, so a longer tag gets
    // through the parse and is left to runAdd.
    add->add_option("--tag", options->tag, "its tag, 1 to 4 bytes, padded with spaces")
        ->required()
        ->type_name("TAG");
    // Read as text, since its form depends on the layout of the archive, which is not known until
    // the archive has been opened: one number, or three joined by colons.
    add->add_option("--id", options->id,
                    "its identifier in hexadecimal as list shows it, without 0x (version 3: ID1:ID2:ID3)")
        ->required()
        ->type_name("ID");
    // The option itself is kept, not just its value, for the callback to ask whether it was given.
    CLI::Option* name = add->add_option("--name", options->name, "its name record's name (default: no name)")
                            ->type_name("NAME");
    add->add_option("--comp", options->comp, "its compressed flag (default 0)")
        ->check(CLI::Range(0, 1).description(""))
        ->type_name("0|1");
    add->add_option("-o,--output", options->output,
                    "write the changed archive here (default: replace ARCHIVE, once complete)")
        ->check(archiveFile())
        ->type_name("OUT");
    add->footer(std::string("The new entry's bytes go to the end of the archive. A tag and id that an entry has\n"
                            "already, or a name for them that a name record gives already, are refused.\n") +
                editFooter +
                "\n\nExample: gorvpak add level.pak decal.DDS --tag DDS --id 1f00 --name textures\\decal\n\n" +
                editExit);
    add->callback([options, name, &status] {
        // Tells an entry without a name record from one given an empty name, which look alike in
        // options->name. The count is known only after the parse, so this is done here and not
        // where the option is registered. The pointer is still good then, as the app owns its
        // options.
        options->named = name->count() > 0;
        status = runAdd(*options);
    });
}

void addRmCommand(CLI::App& app, int& status)
{
    auto options = std::make_shared<RmOptions>();
    CLI::App* rm = app.add_subcommand("rm", "Remove entries, and the name records no other entry uses");
    rm->add_option("ARCHIVE", options->archive, "the archive")->required()->type_name("");
    // Fills a list, so one call can remove several entries: every word after the archive is a
    // selector.
    rm->add_option("SELECTOR", options->selectors,
                   "an entry: its path as listed, its name, or its id form (0_1f.TEXT); one or more")
        ->required()
        ->type_name("");
    rm->add_option("-o,--output", options->output,
                   "write the changed archive here (default: replace ARCHIVE, once complete)")
        ->check(archiveFile())
        ->type_name("OUT");
    // Made of three shared or joined parts, of which the first has to be a std::string for + to
    // work.
    rm->footer(std::string("Each SELECTOR must name one entry. The data of the entries removed stay where they\n"
                           "were, as bytes that belong to no entry.\n") +
               editFooter + "\n\nExample: gorvpak rm level.pak textures/decal.DDS\n\n" + editExit);
    rm->callback([options, &status] { status = runRm(*options); });
}

void addDiffCommand(CLI::App& app, int& status)
{
    auto options = std::make_shared<DiffOptions>();
    CLI::App* diff = app.add_subcommand("diff", "Compare the entries of two archives: a line per difference");
    diff->add_option("A", options->a, "the first archive")->required()->type_name("");
    diff->add_option("B", options->b, "the second archive (either layout)")->required()->type_name("");
    diff->add_flag("-q,--quiet", options->quiet, "no lines and no summary; only the exit status tells");
    // Status 1 is taken by "they differ", so everything that keeps the comparison from being made
    // gives 2, including archives that other commands answer with 1. A script can then tell a
    // difference from a failure.
    diff->footer(
        "Entries are matched by tag, identifier and compressed flag, the k-th entry of a key in A with the\n"
        "k-th of that key in B; a version-1 id matches the version-3 identifier id:0:0. A line per\n"
        "difference, six fields separated by tabs: kind, tag, identifier, compressed flag, path in A, path in\n"
        "B (as list shows them, - for no entry). Kinds: only-a, only-b, bytes (another length or other\n"
        "bytes), name (another name, or a name on one side only). A's entries come in A's table order, with\n"
        "the tag and identifier in A, then those only in B in B's table order. When the archives differ, a\n"
        "summary goes to standard error.\n\n"
        "Example: gorvpak diff level.pak level-mod.pak\n\n"
        "Exit status: 0 the archives hold the same entries; 1 they differ; 2 trouble: an archive that\n"
        "cannot be opened, is of no known layout or is broken, an entry whose bytes cannot be compared (it\n"
        "runs past the end of its archive, or cannot be read), or standard output that cannot be written;\n"
        "64 the command line is wrong.");
    diff->callback([options, &status] { status = runDiff(*options); });
}

void addMapCommand(CLI::App& app, int& status)
{
    auto options = std::make_shared<MapOptions>();
    CLI::App* map = app.add_subcommand("map", "Draw where the header, tables, entries, gaps and overlaps lie, as SVG");
    map->add_option("ARCHIVE", options->archive, "the archive")->required()->type_name("");
    // Has no archiveFile check, because the drawing goes to standard output by default.
    map->add_option("-o,--output", options->output, "write to this file (default: standard output)")
        ->type_name("FILE");
    map->footer(std::string(
                    "One bar for the whole file, left to right, in the colours of a legend below it: the header,\n"
                    "the name and entry tables, each entry (compressed ones in their own colour), the gaps that\n"
                    "belong to nothing and the overlaps that belong to several parts. Half of the bar is shared\n"
                    "by the parts equally, half by their sizes, so that small entries stay visible; a browser\n"
                    "shows what lies under the pointer.\n\n"
                    "Example: gorvpak map level.pak -o level.svg\n\n"
                    "Exit status: 0 written; 1 the archive cannot be opened or is of no known layout, or the\n"
                    "output cannot be written; 2 the archive is broken") +
                usageExit);
    map->callback([options, &status] { status = runMap(*options); });
}

void addBrowseCommand(CLI::App& app, int& status)
{
    auto options = std::make_shared<BrowseOptions>();
    CLI::App* browse = app.add_subcommand("browse", "Show the archive in a web browser, served from this machine");
    browse->add_option("ARCHIVE", options->archive, "the archive")->required()->type_name("");
    // Port 0 is refused: a free port is asked for by leaving the option out. A value beyond 65535
    // is a usage error, so runBrowse never sees one from the command line.
    browse->add_option("--port", options->port, "listen on this port (default: a free one)")
        ->check(CLI::Range(1, 65535).description(""))
        ->type_name("PORT");
    browse->add_flag("--no-open", options->noOpen, "only print the URL; open no browser");
    browse->footer(std::string(
                       "Serves a page on 127.0.0.1 and opens it in the desktop's browser: the tree of directories,\n"
                       "the entries a screen at a time, filtered by the patterns of list and sorted by any column;\n"
                       "each entry's preview (an image, a sound or text, else its first bytes in hexadecimal), its\n"
                       "bytes to download and its findings; the map of gorvpak map. Edits (replace, remove, add)\n"
                       "go into a new archive, made as those commands make one, which the page saves as a download.\n"
                       "Standard output gets the URL, which carries a random token: requests without it are\n"
                       "refused, as are those to another host name. The archive given is only read. The server\n"
                       "stops a few seconds after its last page is closed, or with Ctrl-C.\n\n"
                       "Example: gorvpak browse level.pak\n\n"
                       "Exit status: 0 stopped once its pages were closed; 1 the archive cannot be opened or is of\n"
                       "no known layout, or no port can be listened on; 2 the archive is broken") +
                   usageExit);
    browse->callback([options, &status] { status = runBrowse(*options); });
}

// gorvpak help [COMMAND]: the help text of gorvpak or of one command, as
// --help shows it.
void addHelpCommand(CLI::App& app, int& status)
{
    // Shared for the same reason as the other commands' options: the callback reads it after this
    // function has returned. It stays empty when no command is named, which asks for the general
    // help.
    auto command = std::make_shared<std::string>();
    CLI::App* help = app.add_subcommand("help", "Show the help of gorvpak, or of one command");
    help->add_option("COMMAND", *command, "the command")->type_name("");
    help->footer(std::string("Example: gorvpak help unpack\n\nExit status: 0 shown") + usageExit);
    // Takes the app by reference, which holds because the callback runs inside app.parse while the
    // app is alive in runCommandLine.
    help->callback([&app, command, &status] {
        // The exception passes out of app.parse into the handler for parse errors in
        // runCommandLine, so an unknown word gives status 64 like other usage errors. "help unpak"
        // is answered with "did you mean "unpack"?", the two being one edit apart.
        if (!command->empty() && (!isCommand(app, *command) || *command == "help"))
            throw CLI::ValidationError("\"" + *command + "\" is not a command" + suggestion(app, *command));
        // (app.help() would show the help of the command now running: help.)
        std::cout << (command->empty() ? app.get_formatter()->make_help(&app, "gorvpak", CLI::AppFormatMode::Normal)
                                       : app.get_subcommand(*command)->help("gorvpak"))
                  << std::flush;
        // Tested after the flush above, so that a write that fails only when the buffer is
        // emptied, as into a full disk, still gives 1.
        status = std::cout ? 0 : 1;
    });
}

// The help texts spell this number out, so a change here has to be made there too.
const int usageStatus = 64;

// Only registers commands; nothing runs until app.parse. The order of the calls below is the order
// in which help lists the commands, and it also decides which of two equally near names suggestion
// picks.
void buildApp(CLI::App& app, int& status)
{
    // Exactly one command. Without any, the parse fails as a usage error; and once one has been
    // met, later words are no longer taken as commands, so in "gorvpak help list" the word list
    // reaches help as its argument.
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
    addMapCommand(app, status);
    addBrowseCommand(app, status);
    addHelpCommand(app, status);
}


// An archive dropped on the program: its one argument is an existing
// regular file, not a command and not an option.
bool isDroppedArchive(CLI::App& app, int argc, char** argv)
{
    // The count comes first, so that argv[1] is known to exist. Commands are ruled out before any
    // file is tried: a file called "list" in the current directory must not change what "gorvpak
    // list" means.
    if (argc != 2 || argv[1][0] == '-' || isCommand(app, argv[1]))
        return false;
    FilePtr file;
    pak::Error error;
    // Opening is only the test; the stream is closed again on return, and runUnpack opens the
    // archive by its path. The contents are not looked at, so a file of another kind is accepted
    // here and refused when it is loaded.
    return pak::openArchiveFile(argv[1], file, error) == pak::OpenResult::opened;
}

// What is wrong with a first word that is no command: a file that exists
// (given with more words, or not an archive), a path to nothing, or a word.
std::string notACommand(const CLI::App& app, const std::string& word)
{
    FilePtr file;
    pak::Error error;
    // The result sorts the word into the cases below, from the most certain to the least: a file
    // that opens, something that is there but cannot be opened, a word that looks like a path, and
    // a plain word.
    const pak::OpenResult opened = pak::openArchiveFile(word, file, error);
    const std::string quoted = "\"" + word + "\"";
    if (opened == pak::OpenResult::opened)
        return quoted + " is an archive: the command comes first (gorvpak list " + word + ")";
    // Something stands at that path, so guessing at a mistyped command would mislead; the reason
    // it could not be opened is given instead.
    if (opened != pak::OpenResult::missing)
        return quoted + " is not a command, and as an archive: " + error.reason();
    // A dot or a separator marks the word as a path: "level.pk" is told that no archive can be
    // opened there and gets the list of commands, while "lsit" goes on to the last case and gets
    // "did you mean "list"?".
    if (word.find_first_of("./\\") != std::string::npos)
        return quoted + " is not a command, and no archive can be opened there (" + error.reason() + ")" +
               commandList(app);
    return quoted + " is not a command" + suggestion(app, word);
}

int usageError(CLI::App& app, const CLI::ParseError& e, int argc, char** argv)
{
    // Starts from the library's own message, which is kept unless the first word turns out to be
    // the real problem.
    std::string problem = e.what();
    std::string help = "gorvpak --help";
    // A first word that is neither an option nor a command explains the failure better than
    // whatever the library stumbled over. Words starting with "-" are left to the library's
    // message, as they are mistyped options and not commands.
    if (argc > 1 && argv[1][0] != '-' && !isCommand(app, argv[1]))
        problem = notACommand(app, argv[1]);
    else if (!app.get_subcommands().empty())
        help = "gorvpak " + app.get_subcommands().front()->get_name() + " --help";
    reportPlain(problem + " (see " + help + ")");
    return usageStatus;
}

}  // namespace

// The parse also does the work: the chosen command's callback calls its run function from within
// app.parse and leaves the result in status. The exceptions caught here are those of the command
// line library.
int runCommandLine(int argc, char** argv)
{
    int status = 0;
    CLI::App app("gorvpak lists, extracts, checks, compares, packs and edits .pak archives (layouts 1 and 3).",
                 "gorvpak");
    // Must come before isDroppedArchive, which asks the app for its command names.
    buildApp(app, status);
    if (isDroppedArchive(app, argc, argv)) {
        // Goes past the parser altogether, since a lone path names no command and would be refused
        // there. The archive is unpacked with the default options.
        UnpackOptions options;
        options.archive = argv[1];
        return runUnpack(options);
    }
    try {
        // Declared before this, status and app outlive the callbacks, which hold references to
        // them.
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);  // --help, --version
    } catch (const CLI::ParseError& e) {
        return usageError(app, e, argc, argv);
    }
    // Still 0 unless the command's callback put another value there.
    return status;
}


}  // namespace gorvpak
}  // namespace gorv
