#include "Archive.h"

#include <cstdio>
#include <cstring>
#include <memory>

#ifndef _WIN32
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <utility>

#include "pak/SecondThread.h"
#endif

#include "Console.h"
#include "pak/EntryKey.h"
#include "pak/Glob.h"
#include "pak/Input.h"
#include "pak/Reader.h"
#include "pak/Text.h"

namespace gorv {
namespace gorvpak {

namespace {

#ifndef _WIN32
// A second thread that runs the tasks given to it in order, while this one
// goes on; every task given is done when it goes out of scope.
class Aside {
public:
    Aside()
    {
        try {
            thread_.start([this] { work(); });
        } catch (const std::system_error&) {
            // No second thread: tasks run at once.
        }
    }

    // False when no second thread could be started: tasks then run at once.
    bool threaded() const { return thread_.started(); }

    void run(std::function<void()> task)
    {
        if (!thread_.started()) {
            task();
            return;
        }
        thread_.advance([&] { tasks_.push_back(std::move(task)); });
    }

private:
    // Until told to stop and out of tasks.
    void work()
    {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> hold(thread_.lock);
                thread_.changed.wait(hold, [this] { return thread_.stop || !tasks_.empty(); });
                if (tasks_.empty())
                    return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    std::deque<std::function<void()>> tasks_;
    pak::SecondThread thread_;  // last: it ends before the tasks do
};

// How far the reading of the name records has got, told by the thread that
// reads them to the one that adds their keys to the key table meanwhile.
class NamesSoFar {
public:
    struct State {
        std::size_t read = 0;  // the records in place
        bool ended = false;    // no more will come
        bool all = false;      // ... because all are read
    };

    void tell(std::size_t read) { change([&] { state_.read = read; }); }

    // All records are read.
    void finish(std::size_t read)
    {
        change([&] {
            state_.read = read;
            state_.ended = true;
            state_.all = true;
        });
    }

    // The reading ended (no more will come), whether or not all were read.
    void stop() { change([&] { state_.ended = true; }); }

    // Waits until more than `added` records are in place or the reading ended.
    State next(std::size_t added)
    {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] { return state_.read > added || state_.ended; });
        return state_;
    }

private:
    template <typename Change>
    void change(const Change& c)
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            c();
        }
        changed_.notify_one();
    }

    std::mutex lock_;
    std::condition_variable changed_;
    State state_;
};
#endif

// Reads the catalog of the archive open in archive.file and builds the key
// table of its name records (into `keys`). On POSIX hosts the archive is
// read from the file mapped into memory, and a second thread backs the
// room of the records with memory ahead of the reading and fills the key
// table as the name records are read (1,000,000 names: read in 0.031 to
// 0.036 s, the entries in 0.022 to 0.025 s, the key table ready by then).
// Throws Broken.
void readCatalogAndKeys(Archive& archive, std::unique_ptr<pak::NameKeys>& keys)
{
    pak::CatalogReading reading;
    // An archive cut short by another program while it is read: as a
    // broken archive.
    reading.shrunkMessage = reportLine(archive.path, "the archive became shorter while it was being read");
    reading.shrunkStatus = 2;
#ifndef _WIN32
    std::exception_ptr keysFailed;
    {
        NamesSoFar soFar;  // before the side thread, which it outlives
        Aside aside;
        // However the reading ends, the key table's thread stops waiting
        // for more records before the side thread is joined.
        struct StopWaiting {
            NamesSoFar& soFar;
            ~StopWaiting() { soFar.stop(); }
        } stopWaiting{soFar};
        const std::vector<pak::NameRecord>& names = archive.catalog.names;
        // The whole table once all records are read, or, where the records
        // stay in place as they are read, their keys added meanwhile a
        // namesSoFarStep at a time (the key table is then ready shortly
        // after the last record).
        bool addedMeanwhile = false;
        const auto keep = [&keysFailed](const std::function<void()>& work) {
            try {
                work();
            } catch (...) {
                keysFailed = std::current_exception();
            }
        };
        reading.aside = [&aside](std::function<void()> task) { aside.run(std::move(task)); };
        reading.namesSoFar = [&](std::size_t read, std::size_t count) {
            if (read != 0) {
                soFar.tell(read);
                return;
            }
            if (!aside.threaded())
                return;
            addedMeanwhile = true;
            aside.run([&, count] {
                keep([&] {
                    std::unique_ptr<pak::NameKeys> table(new pak::NameKeys(names, count));
                    for (std::size_t added = 0;;) {
                        const NamesSoFar::State now = soFar.next(added);
                        table->add(now.read);
                        added = now.read;
                        if (now.ended) {
                            if (now.all)
                                keys = std::move(table);
                            return;
                        }
                    }
                });
            });
        };
        reading.namesRead = [&] {
            if (addedMeanwhile)
                soFar.finish(names.size());
            else
                aside.run([&] { keep([&] { keys.reset(new pak::NameKeys(names)); }); });
        };
        pak::readCatalog(archive.file.get(), archive.catalog, reading);
    }
    if (keysFailed)
        std::rethrow_exception(keysFailed);
#else
    pak::readCatalog(archive.file.get(), archive.catalog, reading);
#endif
    if (!keys)
        keys.reset(new pak::NameKeys(archive.catalog.names));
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
    } catch (const pak::Broken& broken) {
        report(path, "broken archive: " + broken.reason + " (at offset " + std::to_string(broken.offset) + ")");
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

std::string copyProblem(const pak::CopyResult& result, std::uint64_t length)
{
    if (result.writeError != 0)
        return std::string("write failed: ") + std::strerror(result.writeError);
    if (result.readError != 0)
        return std::string("read failed: ") + std::strerror(result.readError);
    if (result.copied < length)
        return "incomplete: wrote " + std::to_string(result.copied) + " of " + std::to_string(length) +
               " bytes; the archive ends inside the entry";
    return std::string();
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
