// gorvpak list: a line per selected entry, as text or as JSON.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Archive.h"
#include "Commands.h"
#include "Console.h"
#include "pak/files/Input.h"
#include "pak/format/EntryKey.h"
#include "pak/text/TextWriter.h"
#include "pak/text/Text.h"
#include "pak/text/Utf8Text.h"
#include "pak/base/WorkAhead.h"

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

// TAG, ID, COMP, LENGTH, OFFSET and PATH, separated by tabs.
void appendTextLine(std::string& line, const Archive& a, std::size_t i)
{
    const pak::Entry& e = a.entries()[i];
    appendShown(line, std::string_view(e.tag, 4));
    line += '\t';
    pak::appendEntryId(line, a.tables().layout, e);
    line += '\t';
    pak::appendDecimal(line, e.comp);
    line += '\t';
    pak::appendDecimal(line, e.length);
    line += '\t';
    pak::appendDecimal(line, e.position);
    line += '\t';
    appendShown(line, a.paths[i]);
    line += '\n';
}

// Lines gathered in memory, a line written at a time at its end. Each on
// cache lines of its own: two threads that fill two of them side by side
// would otherwise take the line holding both ends from each other at every
// line written, and two threads would make the lines no sooner than one.
class alignas(64) Lines {
public:
    Lines() : data_(1u << 20, '\0') {}

    // Room for `n` more bytes.
    char* room(std::size_t n)
    {
        if (used_ + n > data_.size())
            data_.resize(std::max(2 * data_.size(), used_ + n));
        return &data_[used_];
    }

    // The line ends at `end`.
    void lineDone(char* end) { used_ = static_cast<std::size_t>(end - data_.data()); }

    std::size_t size() const { return used_; }
    void clear() { used_ = 0; }

    // Writes the lines to standard output and clears them; false, reported,
    // when that fails.
    bool flush()
    {
        errno = 0;
        const bool ok = used_ == 0 || std::fwrite(data_.data(), 1, used_, stdout) == used_;
        used_ = 0;
        if (!ok)
            reportStandardOutputFailure(errno);
        return ok;
    }

private:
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

// {"index":..,"path":..,"name":..,"tag":..,"id":"1f" (version 3 "ab:5:c0"),
// "comp":..,"offset":..,"length":..}
// `scratch` is room for a name, `pathRoom` for a path's text.
void writeJsonLine(Lines& out, const Archive& a, std::size_t i, bool withArchive, std::string& scratch,
                   std::string& pathRoom)
{
    const pak::Entry& e = a.entries()[i];
    // The path as the text that names the file (a script's `jq -r .path`
    // opens it): under POSIX every path is UTF-8; a Windows path is bytes
    // of the code page, read as Windows-1252.
    const std::string_view path = pak::utf8Text(a.paths[i], pathRoom);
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
    char* p = out.room(340 + pak::jsonStringRoom(path.size()) + pak::jsonStringRoom(name.size()) +
                       (withArchive ? pak::jsonStringRoom(a.path.size()) : 0));
    *p++ = '{';
    if (withArchive) {
        p = put(p, "\"archive\":");
        p = pak::writeJsonText(p, a.path.data(), a.path.size());
        *p++ = ',';
    }
    p = put(p, "\"index\":");
    p = pak::writeDecimal(p, i);
    p = put(p, ",\"path\":");
    p = pak::writeJsonText(p, path.data(), path.size());
    p = put(p, ",\"name\":");
    p = hasName ? putString(p, name) : put(p, "null");
    p = put(p, ",\"tag\":");
    p = putString(p, std::string_view(e.tag, 4));
    p = put(p, ",\"id\":\"");
    p = pak::writeEntryId(p, a.tables().layout, e);
    *p++ = '"';
    p = put(p, ",\"comp\":");
    p = pak::writeDecimal(p, e.comp);
    p = put(p, ",\"offset\":");
    p = pak::writeDecimal(p, e.position);
    p = put(p, ",\"length\":");
    p = pak::writeDecimal(p, e.length);
    p = put(p, "}\n");
    out.lineDone(p);
}

void writeTextLine(Lines& out, const Archive& a, std::size_t i, bool withArchive, std::string& line)
{
    line.clear();
    if (withArchive) {
        appendShown(line, a.path);
        line += '\t';
    }
    appendTextLine(line, a, i);
    out.lineDone(put(out.room(line.size()), line.data(), line.size()));
}

// Lines gathered in memory before they are written (or, on two threads,
// before a chunk's making stops): however long the names, a buffer holds
// little more.
const std::size_t linesBuffered = 1u << 20;

// The lines of the picked entries among [from, to), added to `out` until it
// holds linesBuffered bytes or more; returns where it stopped (`to` when it
// made them all).
std::size_t writeLines(const ListOptions& options, const Archive& a, const std::vector<bool>& picked,
                       std::size_t from, std::size_t to, Lines& out, std::string& scratch)
{
    std::string pathRoom;  // used only by a path that is not UTF-8 (Windows)
    std::size_t i = from;
    for (; i < to && out.size() < linesBuffered; ++i) {
        if (!picked[i])
            continue;
        if (options.json)
            writeJsonLine(out, a, i, options.several, scratch, pathRoom);
        else
            writeTextLine(out, a, i, options.several, scratch);
    }
    return i;
}

// Writes the lines of the picked entries among [from, to) to standard
// output, through `out`, linesBuffered bytes at a time (a line at a time
// with `eachLine`); false when standard output fails.
bool writeAllLines(const ListOptions& options, const Archive& a, const std::vector<bool>& picked, std::size_t from,
                   std::size_t to, Lines& out, std::string& scratch, bool eachLine = false)
{
    while (from < to) {
        from = writeLines(options, a, picked, from, eachLine ? from + 1 : to, out, scratch);
        if (!out.flush())
            return false;
    }
    return true;
}

// Entries whose lines a thread makes at once.
const std::size_t chunkLength = 4096;

// From this many entries on, the lines are made on two threads, a chunk at
// a time, and written in order by this one.
const std::size_t twoThreadsFrom = 4 * chunkLength;

// False when standard output fails.
bool listOnTwoThreads(const ListOptions& options, const Archive& a, const std::vector<bool>& picked)
{
    const pak::ItemSteps chunks{picked.size(), chunkLength};
    // Chunk c is made into made[c % chunksAhead], by whichever thread is
    // free, with the scratch of that place.
    const std::size_t chunksAhead = 4;
    Lines made[chunksAhead];
    std::string scratches[chunksAhead];
    std::size_t madeUpTo[chunksAhead] = {};  // where the making of the chunk in each place stopped
    pak::WorkAhead work(chunks.count(), chunksAhead, pak::WorkAhead::Share::bothThreads, [&](std::size_t c) {
        Lines& out = made[c % chunksAhead];
        out.clear();
        madeUpTo[c % chunksAhead] =
            writeLines(options, a, picked, chunks.begin(c), chunks.end(c), out, scratches[c % chunksAhead]);
    });
    std::string scratch;
    for (std::size_t c = 0; c < chunks.count(); ++c) {
        work.await(c);
        // The lines made, then those of a chunk whose making stopped early
        // (long names), made and written here.
        Lines& out = made[c % chunksAhead];
        if (!out.flush() || !writeAllLines(options, a, picked, madeUpTo[c % chunksAhead], chunks.end(c), out, scratch))
            return false;
        work.release(c);
    }
    return true;
}

// Lists the entries of one archive that the selection picks; its status.
// `matched`, when given (several archives), gathers which patterns picked
// an entry, for the caller to report those that picked none in any.
int listOne(const ListOptions& options, std::vector<bool>* matched)
{
    Archive a;
    int status = loadArchive(options.archive, options.select.ids ? pak::Naming::ids : pak::Naming::names, a);
    if (status != 0)
        return status;
    std::vector<bool> picked;
    if (matched) {
        pak::Selection selection =
            pak::selectEntries(a, options.select.patterns, options.select.tags, options.select.ignoreCase);
        std::vector<bool> unmatched(matched->size(), false);
        for (std::size_t k : selection.unmatched)
            unmatched[k] = true;
        for (std::size_t k = 0; k < matched->size(); ++k)
            (*matched)[k] = (*matched)[k] || !unmatched[k];
        picked = std::move(selection.picked);
    } else {
        picked = selectEntries(a, options.select, status);
    }
    // On a terminal each line is shown as soon as it is made.
    const bool eachLine = standardOutputIsTerminal();
    if (!eachLine && picked.size() >= twoThreadsFrom && pak::twoThreadsAtHand()) {
        listOnTwoThreads(options, a, picked);
        return status;
    }
    Lines out;
    std::string scratch;
    writeAllLines(options, a, picked, 0, picked.size(), out, scratch, eachLine);
    return status;
}

// The archives to list: the first argument, and every pattern up to the
// last one that names an existing regular file (`gorvpak list *.pak
// '**/hull.*'`; an archive gone among them is still one, and reported).
// `firstPattern` is set to the index of the first true pattern.
std::vector<std::string> archivesOf(const ListOptions& options, std::size_t& firstPattern)
{
    const std::vector<std::string>& patterns = options.select.patterns;
    pak::FileStamp stamp;
    pak::Error error;
    firstPattern = 0;
    for (std::size_t k = patterns.size(); k > 0; --k) {
        if (pak::stampAt(patterns[k - 1], stamp, error)) {
            firstPattern = k;
            break;
        }
    }
    std::vector<std::string> archives{options.archive};
    archives.insert(archives.end(), patterns.begin(), patterns.begin() + static_cast<std::ptrdiff_t>(firstPattern));
    return archives;
}

}  // namespace

int runList(const ListOptions& given)
{
    std::size_t firstPattern = 0;
    const std::vector<std::string> archives = archivesOf(given, firstPattern);
    ListOptions options = given;
    options.select.patterns.erase(options.select.patterns.begin(),
                                  options.select.patterns.begin() + static_cast<std::ptrdiff_t>(firstPattern));
    options.several = archives.size() > 1;
    bufferStandardOutput();
    if (!options.several)
        return listOne(options, nullptr);
    // Several: each archive's lines in turn; one that cannot be read stops
    // no other; a pattern is reported only when it picked nothing in any.
    int status = 0;
    std::vector<bool> matched(options.select.patterns.size(), false);
    for (const std::string& archive : archives) {
        options.archive = archive;
        status = std::max(status, listOne(options, &matched));
    }
    for (std::size_t k = 0; k < matched.size(); ++k) {
        if (!matched[k]) {
            reportPlain("no entry of the " + std::to_string(archives.size()) + " archives matches \"" +
                        pak::escapedForMessage(options.select.patterns[k]) + "\"");
            status = std::max(status, 1);
        }
    }
    return status;
}

}  // namespace gorvpak
}  // namespace gorv
