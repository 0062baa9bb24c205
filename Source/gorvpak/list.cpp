// gorvpak list: a line per selected entry, as text or as JSON.
#include <cstdio>
#include <memory>

#include <CLI/CLI.hpp>

#include "Archive.h"
#include "Commands.h"
#include "Console.h"
#include "pak/JsonLines.h"
#include "pak/Text.h"

namespace gorv {
namespace gorvpak {

namespace {

// Names and tags as stored, or with control bytes as '?' on a terminal.
void appendShown(std::string& line, const std::string& bytes)
{
    line += standardOutputIsTerminal() ? pak::terminalSafe(bytes.data(), bytes.size()) : bytes;
}

// TAG, ID, COMP, LENGTH, OFFSET and PATH, separated by tabs.
void appendTextLine(std::string& line, const Archive& a, std::size_t i)
{
    const pak::Entry& e = a.index.entries[i];
    appendShown(line, std::string(e.tag, 4));
    line += '\t';
    if (a.index.layout == pak::Layout::v3)
        line += pak::hexText(e.id1) + ':' + pak::hexText(e.id2) + ':' + pak::hexText(e.id3);
    else
        line += pak::hexText(e.id1);
    line += '\t' + std::to_string(e.comp) + '\t' + std::to_string(e.length) + '\t' + std::to_string(e.position) + '\t';
    appendShown(line, a.paths[i]);
    line += '\n';
}

void appendJsonLine(std::string& line, const Archive& a, std::size_t i, long long nameOf)
{
    const pak::Entry& e = a.index.entries[i];
    pak::JsonLine j(line);
    j.number("index", i).string("path", a.paths[i]);
    std::string name;
    if (nameOf >= 0 && nameBytes(a, a.index.names[static_cast<std::size_t>(nameOf)], name))
        j.string("name", name);
    else
        j.null("name");
    j.string("tag", e.tag, 4);
    if (a.index.layout == pak::Layout::v3)
        j.number("id1", e.id1).number("id2", e.id2).number("id3", e.id3);
    else
        j.string("id", pak::hexText(e.id1));
    j.number("comp", e.comp).number("offset", e.position).number("length", e.length);
    j.end();
}

}  // namespace

int runList(const ListOptions& options)
{
    Archive a;
    int status = loadArchive(options.archive, options.select.ids ? pak::Naming::ids : pak::Naming::names, a);
    if (status != 0)
        return status;
    const std::vector<std::size_t> picked = selectEntries(a, options.select, status);
    bufferStandardOutput();
    std::string line;
    for (std::size_t i : picked) {
        line.clear();
        if (options.json)
            appendJsonLine(line, a, i, a.nameOf[i]);
        else
            appendTextLine(line, a, i);
        if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size())
            break;  // reported by finishStandardOutput
    }
    return status;
}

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

}  // namespace gorvpak
}  // namespace gorv
