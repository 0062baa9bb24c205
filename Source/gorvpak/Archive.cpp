/*
 * Turns the archive library's results into what a command needs: a message for the user and an
 * exit status. An archive is loaded first; entries are then picked from it by patterns and tags or
 * by a single selector. Output goes into a new file that takes its place only once it is written,
 * while an edit creates its target before it loads the archive it changes. Messages quote
 * patterns, selectors and entry paths in escaped form.
 */
#include "Archive.h"

#include <string>
#include <utility>
#include <vector>

#include "Console.h"
#include "pak/files/PositionalFile.h"
#include "pak/text/Text.h"

namespace gorv {
namespace gorvpak {

int loadArchive(const std::string& path, pak::Naming naming, Archive& archive)
{
    const pak::LoadResult loaded =
        pak::load(path, naming, reportLine(path, "the archive became shorter while it was being read"), archive);
    // There is no default case: unknownLayout leaves the switch for the report below it, while the
    // other statuses return from their own case.
    switch (loaded.status) {
    case pak::LoadStatus::loaded:
        return 0;
    case pak::LoadStatus::cannotOpen:
        report(loaded.error.path, loaded.error.reason());
        return 1;
    case pak::LoadStatus::broken:
        report(path, "broken archive: " + loaded.error.plainReason() + " (at offset " + std::to_string(loaded.error.offset) +
                         ")");
        return 2;
    case pak::LoadStatus::unknownLayout:
        break;
    }
    report(path, "not an archive of a known layout");
    return 1;
}

std::vector<bool> selectEntries(const Archive& archive, const SelectOptions& select, int& status)
{
    // status is set to 1 on a finding and otherwise left as it was, so the caller must give it a
    // starting value.
    pak::Selection selection = pak::selectEntries(archive, select.patterns, select.tags, select.ignoreCase);
    for (std::size_t k : selection.unmatched) {
        report(archive.path, "no entry matches \"" + pak::escapedForMessage(select.patterns[k]) + "\"");
        status = 1;
    }
    if (selection.noTagMatch) {
        report(archive.path, "no entry has the tag(s) asked for");
        status = 1;
    }
    // picked is a member of a local object, which a plain return would copy.
    return std::move(selection.picked);
}

int beginEdit(const pak::ReplaceRequest& request, std::unique_ptr<pak::NewArchive>& out, Archive& archive)
{
    try {
        out.reset(new pak::NewArchive(request.target()));
    } catch (const pak::Error& e) {
        report(request.target(), e.reason());
        return 1;
    }
    return loadArchive(request.archive, pak::Naming::names, archive);
}

int reportWriteError(const std::string& target, const pak::Error& e)
{
    report(target, e.reason());
    if (!e.fault)
        return 1;
    reportPlain("this is a fault of gorvpak, not of the input: nothing was replaced");
    return faultStatus;
}

bool selectOne(const Archive& a, const std::string& selector, std::size_t& entry)
{
    const std::vector<std::size_t> found = pak::entriesNamed(a, selector);
    if (found.empty()) {
        report(a.path, "no entry has the path, name or id form \"" + pak::escapedForMessage(selector) + "\"");
        return false;
    }
    if (found.size() > 1) {
        std::string paths;
        // Names at most five paths: seven matches show the first five and then "...".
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

int replaceOutput(const Archive& a, const std::string& output, const std::function<void(pak::NewFile&)>& write)
{
    try {
        pak::NewFile file(output);
        // Compared through the open archive's descriptor, not by the text of the two paths, and
        // before write puts anything into the new file.
        if (file.isTarget(pak::descriptorOf(a.file.get()))) {
            report(output, "is the archive being read; give another output");
            return 1;
        }
        write(file);
        file.putInPlace();
    } catch (const pak::Error& error) {
        report(output, error.reason());
        return 1;
    }
    return 0;
}

}  // namespace gorvpak
}  // namespace gorv
