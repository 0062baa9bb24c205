// gorvpak list: a line per selected entry, as text or as JSON.
#include <cstdio>
#include <cstring>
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
void appendShown(std::string& line, std::string_view bytes)
{
    if (standardOutputIsTerminal())
        line += pak::terminalSafe(bytes.data(), bytes.size());
    else
        line.append(bytes.data(), bytes.size());
}

void appendNumber(std::string& line, std::uint64_t value)
{
    char digits[20];
    std::size_t n = sizeof digits;
    do {
        digits[--n] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    line.append(digits + n, sizeof digits - n);
}

// TAG, ID, COMP, LENGTH, OFFSET and PATH, separated by tabs.
void appendTextLine(std::string& line, const Archive& a, std::size_t i)
{
    const pak::Entry& e = a.entries()[i];
    appendShown(line, std::string_view(e.tag, 4));
    line += '\t';
    if (a.index().layout == pak::Layout::v3)
        line += pak::hexText(e.id1) + ':' + pak::hexText(e.id2) + ':' + pak::hexText(e.id3);
    else
        line += pak::hexText(e.id1);
    line += '\t';
    appendNumber(line, e.comp);
    line += '\t';
    appendNumber(line, e.length);
    line += '\t';
    appendNumber(line, e.position);
    line += '\t';
    appendShown(line, a.paths[i]);
    line += '\n';
}

// Standard output's lines, gathered and written out a MiB at a time (on a
// terminal, each line at once).
class Listing {
public:
    explicit Listing(bool eachLine) : eachLine_(eachLine), data_(2u << 20, '\0') {}

    // Room for `n` more bytes; null when standard output failed.
    char* room(std::size_t n)
    {
        if (used_ + n > data_.size()) {
            if (!flush())
                return nullptr;
            if (n > data_.size())
                data_.resize(n);
        }
        return &data_[used_];
    }

    // The line ends at `end`; false when standard output failed.
    bool lineDone(char* end)
    {
        used_ = static_cast<std::size_t>(end - data_.data());
        return (!eachLine_ && used_ < (1u << 20)) || flush();
    }

    bool flush()
    {
        // A failure is reported by finishStandardOutput.
        const bool ok = used_ == 0 || std::fwrite(data_.data(), 1, used_, stdout) == used_;
        used_ = 0;
        return ok;
    }

private:
    bool eachLine_;
    std::string data_;
    std::size_t used_ = 0;
};

char* put(char* out, const char* text, std::size_t n)
{
    std::memcpy(out, text, n);
    return out + n;
}

template <std::size_t N>
char* put(char* out, const char (&text)[N])
{
    return put(out, text, N - 1);
}

char* putString(char* out, std::string_view bytes)
{
    return pak::writeJsonString(out, bytes.data(), bytes.size());
}

// {"index":..,"path":..,"name":..,"tag":..,"id":.. (or "id1","id2","id3"),
// "comp":..,"offset":..,"length":..}
bool writeJsonLine(Listing& out, const Archive& a, std::size_t i, std::string& scratch)
{
    const pak::Entry& e = a.entries()[i];
    const std::string_view path = a.paths[i];
    const u32 nameIndex = a.nameOf[i];
    std::string_view name;
    bool hasName = false;
    if (nameIndex != pak::noName && a.catalog.names[nameIndex].kept()) {
        name = a.catalog.name(nameIndex);
        hasName = true;
    } else if (nameIndex != pak::noName && nameBytes(a, nameIndex, scratch)) {
        name = scratch;
        hasName = true;
    }
    char* p = out.room(320 + pak::jsonStringRoom(path.size()) + pak::jsonStringRoom(name.size()));
    if (!p)
        return false;
    p = put(p, "{\"index\":");
    p = pak::writeDecimal(p, i);
    p = put(p, ",\"path\":");
    p = putString(p, path);
    p = put(p, ",\"name\":");
    p = hasName ? putString(p, name) : put(p, "null");
    p = put(p, ",\"tag\":");
    p = putString(p, std::string_view(e.tag, 4));
    if (a.index().layout == pak::Layout::v3) {
        p = put(p, ",\"id1\":");
        p = pak::writeDecimal(p, e.id1);
        p = put(p, ",\"id2\":");
        p = pak::writeDecimal(p, e.id2);
        p = put(p, ",\"id3\":");
        p = pak::writeDecimal(p, e.id3);
    } else {
        static const char hex[] = "0123456789abcdef";
        char digits[8];
        std::size_t n = sizeof digits;
        u32 v = e.id1;
        do {
            digits[--n] = hex[v & 15];
            v >>= 4;
        } while (v != 0);
        p = put(p, ",\"id\":\"");
        p = put(p, digits + n, sizeof digits - n);
        *p++ = '"';
    }
    p = put(p, ",\"comp\":");
    p = pak::writeDecimal(p, e.comp);
    p = put(p, ",\"offset\":");
    p = pak::writeDecimal(p, e.position);
    p = put(p, ",\"length\":");
    p = pak::writeDecimal(p, e.length);
    p = put(p, "}\n");
    return out.lineDone(p);
}

bool writeTextLine(Listing& out, const Archive& a, std::size_t i, std::string& line)
{
    line.clear();
    appendTextLine(line, a, i);
    char* p = out.room(line.size());
    return p && out.lineDone(put(p, line.data(), line.size()));
}

}  // namespace

int runList(const ListOptions& options)
{
    Archive a;
    int status = loadArchive(options.archive, options.select.ids ? pak::Naming::ids : pak::Naming::names, a);
    if (status != 0)
        return status;
    const std::vector<bool> picked = selectEntries(a, options.select, status);
    bufferStandardOutput();
    Listing out(standardOutputIsTerminal());
    std::string scratch;
    for (std::size_t i = 0; i < picked.size(); ++i) {
        if (!picked[i])
            continue;
        if (!(options.json ? writeJsonLine(out, a, i, scratch) : writeTextLine(out, a, i, scratch)))
            return status;  // reported by finishStandardOutput
    }
    out.flush();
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
