// gorvpak replace: one entry of an archive given new bytes, every other
// byte as it was.
#include <cstdio>
#include <memory>

#include "Archive.h"
#include "Commands.h"
#include "Console.h"
#include "pak/ops/Pack.h"
#include "pak/text/Text.h"
#include "pak/files/PositionalFile.h"
#include "pak/files/NewBytes.h"
#include "pak/format/NewArchive.h"
#include "pak/format/Writer.h"

namespace gorv {
namespace gorvpak {

int runReplace(const ReplaceOptions& options)
{
    // The target is locked before the archive is read: a second replace of
    // the same archive waits here until this one is done, then reads the
    // archive this one wrote, so that neither change is lost.
    const std::string target = options.output.empty() ? options.archive : options.output;
    std::unique_ptr<pak::NewArchive> out;
    try {
        out.reset(new pak::NewArchive(target));
    } catch (const pak::Error& e) {
        report(target, e.reason());
        return 1;
    }

    Archive a;
    int status = loadArchive(options.archive, pak::Naming::names, a);
    if (status != 0)
        return status;
    std::size_t entry = 0;
    if (!selectOne(a, options.selector, entry))
        return 1;
    // The archive is read once: its catalog as loaded, and its bytes copied
    // through the descriptor it was loaded from, closed before the new
    // archive replaces it (Windows renames nothing over a file that is open).
    const int archiveFd = pak::descriptorOf(a.file.get());
    // Replaced in place, the archive read must be the file locked: only a
    // program other than gorvpak can have put another there meanwhile.
    if ((options.output.empty() || pak::sameFile(archiveFd, target)) && !out->isTarget(archiveFd)) {
        report(options.archive, "replaced by another program while being read; nothing was replaced");
        return 1;
    }
    std::unique_ptr<pak::NewBytes> newBytes;
    try {
        newBytes.reset(new pak::NewBytes(options.file, out->target()));
    } catch (const pak::Error& e) {
        report(options.file, e.reason());
        return 1;
    }
    pak::Index& index = a.catalog.index;
    const std::uint64_t oldSize = index.fileSize;
    try {
        pak::placeReplacement(index, entry, newBytes->size());
    } catch (const pak::Error& e) {
        report(options.archive, e.reason());
        return 1;
    }

    try {
        pak::FileSink sink(out->fd());
        sink.copyFrom(archiveFd, 0, oldSize, 0, pak::escapedForMessage(options.archive));
        const pak::Entry& e = index.entries[entry];
        if (e.length != 0)
            sink.copyFrom(newBytes->fd(), 0, e.length, e.position, pak::escapedForMessage(options.file));
        const std::string record = pak::entryRecord(index.layout, e);
        sink.put(e.recordOffset, record.data(), record.size());
        sink.finish(index.fileSize);
        a.file.reset();
        out->commit(a.catalog);
    } catch (const pak::Error& e) {
        return reportWriteError(target, e);
    }
    return 0;
}

}  // namespace gorvpak
}  // namespace gorv
