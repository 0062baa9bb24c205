#include "pak/ops/Load.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "pak/base/WorkAhead.h"
#include "pak/files/Input.h"
#include "pak/format/Reader.h"

namespace gorv {
namespace pak {

namespace {

// Reads the catalog of the archive open in archive.file and builds the key
// table of its name records (into `keys`). Where a second thread is at
// hand, it backs the room of the records with memory ahead of the reading
// and fills the key table as the name records are read, so that the table
// is ready shortly after the last record. Throws Error.
void readCatalogAndKeys(LoadedArchive& archive, const std::string& shrunkMessage, std::unique_ptr<NameKeys>& keys)
{
    CatalogReading reading;
    // An archive cut short by another program while it is read: as a
    // broken archive.
    reading.shrunkMessage = shrunkMessage;
    reading.shrunkStatus = 2;
    if (!twoThreadsAtHand()) {
        readCatalog(archive.file.get(), archive.catalog, reading);
        keys.reset(new NameKeys(archive.catalog.names));
        return;
    }

    const std::vector<NameRecord>& names = archive.catalog.names;
    std::unique_ptr<NameKeys> table;  // the keys added meanwhile
    bool tableDone = false;           // ... up to the last record
    // The tasks of the second thread, done one after the other in the
    // order given: task t in tasks[t % tasksAhead].
    const std::size_t tasksAhead = 256;
    std::vector<std::function<void()>> tasks(tasksAhead);
    std::size_t given = 0;
    bool addedMeanwhile = false;  // the keys are added as the records are read
    WorkAhead secondThread(0, tasksAhead, WorkAhead::Share::secondThread,
                    [&tasks](std::size_t t) { tasks[t % tasks.size()](); });
    const auto runOnSecondThread = [&](std::function<void()> task) {
        if (given >= tasksAhead) {
            secondThread.await(given - tasksAhead);
            secondThread.release(given - tasksAhead);
        }
        tasks[given % tasksAhead] = std::move(task);
        secondThread.supply(++given);
    };
    if (secondThread.threaded()) {
        reading.runOnSecondThread = runOnSecondThread;
        // The whole table once all records are read, or, where the records
        // stay in place as they are read, their keys added meanwhile a
        // namesSoFarStep at a time.
        reading.namesSoFar = [&](std::size_t read, std::size_t count) {
            if (read != 0) {
                runOnSecondThread([&table, read] { table->add(read); });
                return;
            }
            addedMeanwhile = true;
            runOnSecondThread([&table, &names, count] { table.reset(new NameKeys(names, count)); });
        };
        reading.namesRead = [&] {
            const std::size_t read = names.size();
            if (addedMeanwhile)
                runOnSecondThread([&table, &tableDone, read] {
                    table->add(read);
                    tableDone = true;
                });
            else
                runOnSecondThread([&table, &tableDone, &names] {
                    table.reset(new NameKeys(names));
                    tableDone = true;
                });
        };
    }
    readCatalog(archive.file.get(), archive.catalog, reading);
    if (given != 0)
        secondThread.await(given - 1);
    if (tableDone)
        keys = std::move(table);
    else
        keys.reset(new NameKeys(names));
}

}  // namespace

LoadResult load(const std::string& path, Naming naming, const std::string& shrunkMessage, LoadedArchive& archive)
{
    LoadResult result;
    archive.path = path;
    if (openArchiveFile(path, archive.file, result.error) != OpenResult::opened) {
        result.status = LoadStatus::cannotOpen;
        return result;
    }
    std::unique_ptr<NameKeys> keys;
    try {
        readCatalogAndKeys(archive, shrunkMessage, keys);
    } catch (const Error& broken) {
        result.status = LoadStatus::broken;
        result.error = broken;
        return result;
    }
    if (archive.tables().layout == Layout::unknown) {
        result.status = LoadStatus::unknownLayout;
        return result;
    }
    archive.paths = assignPaths(archive.catalog, *keys, naming, hostNameRules(), archive.nameOf);
    return result;
}

bool nameBytes(const LoadedArchive& archive, std::size_t name, std::string& bytes)
{
    const NameRecord& n = archive.catalog.names[name];
    if (n.kept()) {
        bytes = archive.catalog.name(name);
        return true;
    }
    bytes.clear();
    const std::uint64_t length = archive.catalog.nameLength(name);
    if (length > archive.tables().fileSize || length > bytes.max_size())
        return false;
    bytes.resize(static_cast<std::size_t>(length));
    return readAt(archive.file.get(), n.nameOffset, &bytes[0], bytes.size()) == bytes.size();
}

}  // namespace pak
}  // namespace gorv
