#include "Archive.h"

#include <cstdio>
#include <cstring>

#include "Console.h"
#include "pak/Glob.h"
#include "pak/Input.h"
#include "pak/Reader.h"

namespace gorv {
namespace gorvpak {

int loadArchive(const std::string& path, pak::Naming naming, Archive& archive)
{
    archive.path = path;
    std::string why;
    if (pak::openArchiveFile(path, archive.file, why) != pak::OpenResult::opened) {
        report(path, why);
        return 1;
    }
    try {
        pak::readCatalog(archive.file.get(), archive.catalog);
    } catch (const pak::Broken& broken) {
        report(path, "broken archive: " + broken.reason + " (at offset " + std::to_string(broken.offset) + ")");
        return 2;
    }
    if (archive.index().layout == pak::Layout::unknown) {
        report(path, "not an archive of a known layout");
        return 1;
    }
    archive.nameOf = pak::nameOfEntries(archive.catalog);
    if (naming == pak::Naming::names) {
        archive.paths = pak::assignPaths(archive.catalog, archive.nameOf, pak::hostNameRules());
    } else {
        archive.paths = pak::assignPaths(archive.catalog, std::vector<u32>(archive.nameOf.size(), pak::noName),
                                         pak::hostNameRules());
    }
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
            report(archive.path, "no entry matches \"" + select.patterns[k] + "\"");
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
    bytes.clear();
    try {
        pak::readBytes(archive.file.get(), n.nameOffset, n.nameLength,
                       [&bytes](const char* piece, std::size_t n) { bytes.append(piece, n); });
    } catch (const pak::Broken&) {
        return false;
    }
    return true;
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

}  // namespace gorvpak
}  // namespace gorv
