#include "Archive.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include <functional>
#include <utility>
#include <vector>

#include "Console.h"
#include "pak/format/EntryKey.h"
#include "pak/names/Glob.h"
#include "pak/files/Input.h"
#include "pak/format/Reader.h"
#include "pak/text/Text.h"
#include "pak/base/WorkAhead.h"

namespace gorv {
namespace gorvpak {

namespace {

// Reads the catalog of the archive open in archive.file and builds the key
// table of its name records (into `keys`). On POSIX hosts the archive is
// read from the file mapped into memory; where a second thread is at hand,
// it backs the room of the records with memory ahead of the reading and
// fills the key table as the name records are read, so that the table is
// ready shortly after the last record. Throws Error.
void readCatalogAndKeys(Archive& archive, std::unique_ptr<pak::NameKeys>& keys)
{
    pak::CatalogReading reading;
    // An archive cut short by another program while it is read: as a
    // broken archive.
    reading.shrunkMessage = reportLine(archive.path, "the archive became shorter while it was being read");
    reading.shrunkStatus = 2;
    if (!pak::twoThreadsAtHand()) {
        pak::readCatalog(archive.file.get(), archive.catalog, reading);
        keys.reset(new pak::NameKeys(archive.catalog.names));
        return;
    }

    const std::vector<pak::NameRecord>& names = archive.catalog.names;
    std::unique_ptr<pak::NameKeys> table;  // the keys added meanwhile
    bool tableDone = false;                // ... up to the last record
    // The tasks of the second thread, done one after the other in the
    // order given: task t in tasks[t % tasksAhead].
    const std::size_t tasksAhead = 256;
    std::vector<std::function<void()>> tasks(tasksAhead);
    std::size_t given = 0;
    bool addedMeanwhile = false;  // the keys are added as the records are read
    pak::WorkAhead aside(0, tasksAhead, pak::WorkAhead::Share::secondThread,
                         [&tasks](std::size_t t) { tasks[t % tasks.size()](); });
    const auto runAside = [&](std::function<void()> task) {
        if (given >= tasksAhead) {
            aside.await(given - tasksAhead);
            aside.release(given - tasksAhead);
        }
        tasks[given % tasksAhead] = std::move(task);
        aside.supply(++given);
    };
    if (aside.threaded()) {
        reading.aside = runAside;
        // The whole table once all records are read, or, where the records
        // stay in place as they are read, their keys added meanwhile a
        // namesSoFarStep at a time.
        reading.namesSoFar = [&](std::size_t read, std::size_t count) {
            if (read != 0) {
                runAside([&table, read] { table->add(read); });
                return;
            }
            addedMeanwhile = true;
            runAside([&table, &names, count] { table.reset(new pak::NameKeys(names, count)); });
        };
        reading.namesRead = [&] {
            const std::size_t read = names.size();
            if (addedMeanwhile)
                runAside([&table, &tableDone, read] {
                    table->add(read);
                    tableDone = true;
                });
            else
                runAside([&table, &tableDone, &names] {
                    table.reset(new pak::NameKeys(names));
                    tableDone = true;
                });
        };
    }
    pak::readCatalog(archive.file.get(), archive.catalog, reading);
    if (given != 0)
        aside.await(given - 1);
    if (tableDone)
        keys = std::move(table);
    else
        keys.reset(new pak::NameKeys(names));
}

}  // namespace

int loadArchive(const std::string& path, pak::Naming naming, Archive& archive)
{
    archive.path = path;
    std::string why;
    if (pak::openArchiveFile(path, archive.file, why) != pak::OpenResult::opened) {
        report(path, why);
        return 1;
    }
    std::unique_ptr<pak::NameKeys> keys;
    try {
        readCatalogAndKeys(archive, keys);
    } catch (const pak::Error& broken) {
        report(path, "broken archive: " + broken.reason() + " (at offset " + std::to_string(broken.offset) + ")");
        return 2;
    }
    if (archive.index().layout == pak::Layout::unknown) {
        report(path, "not an archive of a known layout");
        return 1;
    }
    archive.paths = pak::assignPaths(archive.catalog, *keys, naming, pak::hostNameRules(), archive.nameOf);
    return 0;
}

std::vector<bool> selectEntries(const Archive& archive, const SelectOptions& select, int& status)
{
    const std::vector<pak::Entry>& entries = archive.entries();
    if (select.patterns.empty() && select.tags.empty())
        return std::vector<bool>(entries.size(), true);
    std::vector<pak::Pattern> patterns;
    for (const std::string& p : select.patterns)
        patterns.push_back(pak::compilePattern(p));
    std::vector<bool> used(patterns.size(), false);
    std::vector<bool> picked(entries.size(), false);
    bool any = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        bool tagOk = select.tags.empty();
        for (const std::string& t : select.tags)
            tagOk = tagOk || pak::tagMatches(t, entries[i].tag);
        if (!tagOk)
            continue;
        bool pathOk = patterns.empty();
        for (std::size_t k = 0; k < patterns.size(); ++k) {
            if (pak::matches(patterns[k], archive.paths[i])) {
                used[k] = true;
                pathOk = true;
            }
        }
        if (pathOk) {
            picked[i] = true;
            any = true;
        }
    }
    for (std::size_t k = 0; k < patterns.size(); ++k) {
        if (!used[k]) {
            report(archive.path, "no entry matches \"" + pak::escapedForMessage(select.patterns[k]) + "\"");
            status = 1;
        }
    }
    if (patterns.empty() && !select.tags.empty() && !any) {
        report(archive.path, "no entry has the tag(s) asked for");
        status = 1;
    }
    return picked;
}

bool nameBytes(const Archive& archive, std::size_t name, std::string& bytes)
{
    const pak::NameRecord& n = archive.catalog.names[name];
    if (n.kept()) {
        bytes = archive.catalog.name(name);
        return true;
    }
    // Read by position, so that two threads may each read names (pread).
    bytes.clear();
    const std::uint64_t length = archive.catalog.nameLength(name);
    if (length > archive.index().fileSize || length > bytes.max_size())
        return false;
    bytes.resize(static_cast<std::size_t>(length));
    return pak::readAt(archive.file.get(), n.nameOffset, &bytes[0], bytes.size()) == bytes.size();
}

int reportWriteError(const std::string& target, const pak::Error& e)
{
    report(target, e.reason());
    if (!e.fault)
        return 1;
    reportPlain("this is a fault of gorvpak, not of the input: nothing was replaced");
    return faultStatus;
}

std::optional<pak::Error> copyProblem(const pak::Copied& copied, std::uint64_t length)
{
    if (copied.failure)
        return copied.failure;
    if (copied.bytes < length) {
        pak::Error e;
        e.what = "incomplete";
        e.why = "wrote " + std::to_string(copied.bytes) + " of " + std::to_string(length) +
                " bytes; the archive ends inside the entry";
        return e;
    }
    return std::nullopt;
}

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

bool selectOne(const Archive& a, const std::string& selector, std::size_t& entry)
{
    const std::vector<std::size_t> found = entriesNamed(a, selector);
    if (found.empty()) {
        report(a.path, "no entry has the path, name or id form \"" + pak::escapedForMessage(selector) + "\"");
        return false;
    }
    if (found.size() > 1) {
        std::string paths;
        for (std::size_t k = 0; k < found.size() && k < 5; ++k)
            paths += (k == 0 ? "" : ", ") + pak::escapedForMessage(std::string(a.paths[found[k]]));
        if (found.size() > 5)
            paths += ", ...";
        report(a.path, std::to_string(found.size()) + " entries match \"" + pak::escapedForMessage(selector) +
                           "\"; give one of their paths: " + paths);
        return false;
    }
    entry = found[0];
    return true;
}

}  // namespace gorvpak
}  // namespace gorv
