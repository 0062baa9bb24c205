#include "pak/ops/Replace.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "pak/files/NewBytes.h"
#include "pak/files/NewFile.h"
#include "pak/files/Sink.h"
#include "pak/files/PositionalFile.h"
#include "pak/format/Coverage.h"
#include "pak/format/EntryKey.h"
#include "pak/text/Text.h"
#include "pak/text/TextWriter.h"

namespace gorv {
namespace pak {

namespace {

const std::size_t noEntry = static_cast<std::size_t>(-1);

// What an edit writes over a copy of the archive read: bytes of the archive
// read that go elsewhere, the new bytes of one entry (at its position in
// the catalog written), then records or tables, which lie where no data
// goes.
struct Edit {
    std::vector<MovedBytes> moves;
    std::size_t newEntry = noEntry;
    const NewBytes* newBytes = nullptr;
    std::vector<TableBytes> tables;
};

// Edited in place, the archive read must be the file locked: only a program
// other than gorvpak can have put another there meanwhile.
bool replacedMeanwhile(const ReplaceRequest& request, const NewArchive& out, int archiveFd)
{
    return (request.output.empty() || sameFile(archiveFd, request.target())) && !out.isTarget(archiveFd);
}

const char replacedMessage[] = "replaced by another program while being read; nothing was changed";

// The one write path of replace, add and rm: the archive read (`oldSize`
// bytes) copied, `edit` put over it, the size set; then the archive read
// closed and the new one read back against `written` and put in its place.
WriteResult writeEdit(const ReplaceRequest& request, NewArchive& out, const Catalog& written, FilePtr archive,
                      std::uint64_t oldSize, const Edit& edit)
{
    WriteResult result;
    try {
        const int archiveFd = descriptorOf(archive.get());
        const std::string archiveName = escapedForMessage(request.archive);
        FileSink sink(out.fd());
        sink.copyFrom(archiveFd, 0, oldSize, 0, archiveName);
        for (const MovedBytes& m : edit.moves)
            sink.copyFrom(archiveFd, m.from, m.length, m.to, archiveName);
        if (edit.newEntry != noEntry) {
            const Entry& e = written.tables.entries[edit.newEntry];
            if (e.length != 0)
                sink.copyFrom(edit.newBytes->fd(), 0, e.length, e.position, escapedForMessage(request.newBytes));
        }
        for (const TableBytes& t : edit.tables)
            sink.put(t.at, t.bytes.data(), t.bytes.size());
        sink.finish(written.tables.fileSize);
        archive.reset();
        out.commit(written);
        result.written = true;
    } catch (const Error& e) {
        result.subject = request.target();
        result.problem = e;
    }
    return result;
}

// The catalog of `archive` as one to write: every name's bytes at hand (a
// long one read from the archive), none read from the mapping, so that the
// records can be added, removed and placed anew. Names in `drop` are left
// out. Throws Error when a long name cannot be read.
Catalog writableCopy(const LoadedArchive& archive, const std::vector<bool>& drop)
{
    const Catalog& from = archive.catalog;
    Catalog to;
    to.tables = from.tables;
    for (std::size_t i = 0; i < from.names.size(); ++i) {
        if (drop[i])
            continue;
        const NameRecord& r = from.names[i];
        Name n;
        std::memcpy(n.tag, r.tag, 4);
        n.id1 = r.id1;
        n.id2 = r.id2;
        n.extra = r.extra;
        n.nameLength = from.nameLength(i);
        n.kept = r.kept();
        if (n.kept) {
            n.name = std::string(from.name(i));
        } else {
            std::string bytes;
            if (!nameBytes(archive, i, bytes))
                throw failure("name record " + std::to_string(i) + "'s name cannot be read");
            to.longNames[static_cast<u32>(to.names.size())] = std::move(bytes);
        }
        to.addName(n);
    }
    return to;
}

// "entry 3 (ships/hull.TEXT)".
std::string entryLabel(const LoadedArchive& a, std::size_t i)
{
    return "entry " + std::to_string(i) + " (" + escapedForMessage(std::string(a.paths[i])) + ")";
}

// The record of the entry `added` describes (its tag and identifier),
// or an Error saying why it cannot be stored.
Entry entryOf(Layout layout, const AddedEntry& added)
{
    Entry e;
    if (added.tag.empty() || added.tag.size() > 4)
        throw failure("the tag \"" + escapedForMessage(added.tag) + "\" is not 1 to 4 bytes long");
    std::memset(e.tag, ' ', 4);
    std::memcpy(e.tag, added.tag.data(), added.tag.size());
    const std::string& id = added.id;
    const unsigned parts = layout == Layout::v1 ? 1 : 3;
    const bool good = readId(id, parts, e.id1, e.id2, e.id3) == parts;
    if (!good)
        throw failure("the id \"" + escapedForMessage(id) + "\" is not " +
                      (layout == Layout::v1 ? "a hexadecimal number of at most 8 digits (as list shows ids: 1f)"
                                            : "ID1:ID2:ID3 in hexadecimal, of at most 8, 4 and 4 digits (as "
                                              "list shows ids: ab:5:c0)"));
    return e;
}

// "TEXT ab:5:c0" (version 1: "TEXT 1f"), the key as list shows it.
std::string keyText(Layout layout, const Entry& e, bool withId3 = true)
{
    std::string out = escapedForMessage(std::string(e.tag, 4)) + " ";
    if (withId3)
        appendEntryId(out, layout, e);
    else
        appendNameId(out, layout, e.id1, e.id2);
    return out;
}

}  // namespace

WriteResult replaceEntry(const ReplaceRequest& request, NewArchive& out, Catalog& catalog, FilePtr archive,
                         std::size_t entry)
{
    if (replacedMeanwhile(request, out, descriptorOf(archive.get())))
        return notWritten(request.archive, "replaced by another program while being read; nothing was replaced");
    std::unique_ptr<NewBytes> newBytes;
    try {
        newBytes.reset(new NewBytes(request.newBytes, out.target()));
    } catch (const Error& e) {
        return notWritten(request.newBytes, e.reason());
    }
    Tables& index = catalog.tables;
    const std::uint64_t oldSize = index.fileSize;
    try {
        placeReplacement(index, entry, newBytes->size());
    } catch (const Error& e) {
        return notWritten(request.archive, e.reason());
    }
    Entry& e = index.entries[entry];
    if (request.comp >= 0)
        e.comp = static_cast<u32>(request.comp);
    Edit edit;
    edit.newEntry = entry;
    edit.newBytes = newBytes.get();
    edit.tables.push_back({e.recordOffset, entryRecord(index.layout, e)});
    return writeEdit(request, out, catalog, std::move(archive), oldSize, edit);
}

WriteResult addEntry(const ReplaceRequest& request, const AddedEntry& added, NewArchive& out, LoadedArchive& archive)
{
    if (replacedMeanwhile(request, out, descriptorOf(archive.file.get())))
        return notWritten(request.archive, replacedMessage);
    const Catalog& catalog = archive.catalog;
    const Layout layout = catalog.tables.layout;
    Entry e;
    try {
        e = entryOf(layout, added);
    } catch (const Error& problem) {
        return notWritten(request.archive, problem.reason());
    }
    e.comp = request.comp > 0 ? 1 : 0;
    const std::vector<Entry>& entries = catalog.tables.entries;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entryKey(entries[i]) == entryKey(e))
            return notWritten(request.archive, "the tag and id " + keyText(layout, e) + " are taken by " +
                                                   entryLabel(archive, i) + "; rm it first, or give another id");
    if (added.named) {
        if (added.name.empty() || added.name.size() > maxKeptName ||
            (layout == Layout::v3 && added.name.find('\0') != std::string::npos))
            return notWritten(request.archive, "a name is 1 to " + std::to_string(maxKeptName) +
                                                   " bytes long, without a zero byte");
        const EntryKey key = nameKey(e.tag, e.id1, e.id2);
        for (std::size_t n = 0; n < catalog.names.size(); ++n) {
            const NameRecord& r = catalog.names[n];
            if (nameKey(r.tag, r.id1, r.id2) != key)
                continue;
            std::string holder = "name record " + std::to_string(n);
            for (std::size_t i = 0; i < entries.size(); ++i)
                if (archive.nameOf[i] == n) {
                    holder += ", which names " + entryLabel(archive, i);
                    break;
                }
            return notWritten(request.archive, "a name for " + keyText(layout, e, false) + " is taken by " + holder +
                                                   "; add the entry without --name, or give another id");
        }
    }
    std::unique_ptr<NewBytes> newBytes;
    try {
        newBytes.reset(new NewBytes(request.newBytes, out.target()));
    } catch (const Error& problem) {
        return notWritten(request.newBytes, problem.reason());
    }
    const std::uint64_t oldSize = catalog.tables.fileSize;
    Catalog written;
    std::vector<MovedBytes> moves;
    try {
        written = writableCopy(archive, std::vector<bool>(catalog.names.size(), false));
        written.tables.entries.push_back(e);
        if (added.named) {
            Name n;
            std::memcpy(n.tag, e.tag, 4);
            n.id1 = e.id1;
            n.id2 = e.id2;
            n.name = added.name;
            n.nameLength = added.name.size();
            n.kept = true;
            written.addName(n);
        }
        moves = placeEditedTables(written, written.tables.entries.size() - 1, newBytes->size());
    } catch (const Error& problem) {
        return notWritten(request.archive, problem.reason());
    }
    Edit edit;
    edit.moves = std::move(moves);
    edit.newEntry = written.tables.entries.size() - 1;
    edit.newBytes = newBytes.get();
    edit.tables = tableBytes(written);
    return writeEdit(request, out, written, std::move(archive.file), oldSize, edit);
}

WriteResult removeEntries(const ReplaceRequest& request, const std::vector<std::size_t>& entries, NewArchive& out,
                          LoadedArchive& archive)
{
    if (replacedMeanwhile(request, out, descriptorOf(archive.file.get())))
        return notWritten(request.archive, replacedMessage);
    const Catalog& catalog = archive.catalog;
    const std::vector<Entry>& all = catalog.tables.entries;
    std::vector<bool> removed(all.size(), false);
    for (const std::size_t i : entries)
        removed[i] = true;
    // The name records of the entries removed, kept where an entry that
    // stays has their key.
    std::vector<bool> drop(catalog.names.size(), false);
    std::vector<EntryKey> staying, going;
    for (std::size_t i = 0; i < all.size(); ++i)
        (removed[i] ? going : staying).push_back(nameKey(all[i].tag, all[i].id1, all[i].id2));
    std::sort(staying.begin(), staying.end());
    std::sort(going.begin(), going.end());
    for (std::size_t n = 0; n < catalog.names.size(); ++n) {
        const NameRecord& r = catalog.names[n];
        const EntryKey key = nameKey(r.tag, r.id1, r.id2);
        drop[n] = std::binary_search(going.begin(), going.end(), key) &&
                  !std::binary_search(staying.begin(), staying.end(), key);
    }
    const std::uint64_t oldSize = catalog.tables.fileSize;
    Catalog written;
    std::vector<MovedBytes> moves;
    try {
        written = writableCopy(archive, drop);
        std::vector<Entry> kept;
        kept.reserve(all.size());
        for (std::size_t i = 0; i < all.size(); ++i)
            if (!removed[i])
                kept.push_back(all[i]);
        written.tables.entries = std::move(kept);
        moves = placeEditedTables(written, noEntry, 0);
        // Data of the entries removed that ended the archive go with them,
        // so that adding and removing an entry again and again leaves the
        // archive as long as it was; the bytes nobody held stay.
        Tables& x = written.tables;
        std::uint64_t end = x.layout == Layout::v3 ? x.dataStart : x.entriesEnd;
        for (const Entry& e : x.entries)
            if (e.length != 0)
                end = std::max(end, e.position + e.length);
        const std::vector<Extent> heldByNobody = uncoveredRuns(catalog.tables);
        if (!heldByNobody.empty())
            end = std::max(end, heldByNobody.back().offset + heldByNobody.back().size);
        x.fileSize = std::min(x.fileSize, end);
    } catch (const Error& problem) {
        return notWritten(request.archive, problem.reason());
    }
    Edit edit;
    edit.moves = std::move(moves);
    edit.tables = tableBytes(written);
    return writeEdit(request, out, written, std::move(archive.file), oldSize, edit);
}

}  // namespace pak
}  // namespace gorv
