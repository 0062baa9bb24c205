#include "pak/ops/Replace.h"

#include <memory>
#include <utility>

#include "pak/files/NewBytes.h"
#include "pak/files/NewFile.h"
#include "pak/files/Sink.h"
#include "pak/files/PositionalFile.h"
#include "pak/text/Text.h"

namespace gorv {
namespace pak {

WriteResult replaceEntry(const ReplaceRequest& request, NewArchive& out, Catalog& catalog, FilePtr archive,
                         std::size_t entry)
{
    const int archiveFd = descriptorOf(archive.get());
    // Replaced in place, the archive read must be the file locked: only a
    // program other than gorvpak can have put another there meanwhile.
    if ((request.output.empty() || sameFile(archiveFd, request.target())) && !out.isTarget(archiveFd))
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

    WriteResult result;
    try {
        FileSink sink(out.fd());
        sink.copyFrom(archiveFd, 0, oldSize, 0, escapedForMessage(request.archive));
        const Entry& e = index.entries[entry];
        if (e.length != 0)
            sink.copyFrom(newBytes->fd(), 0, e.length, e.position, escapedForMessage(request.newBytes));
        const std::string record = entryRecord(index.layout, e);
        sink.put(e.recordOffset, record.data(), record.size());
        sink.finish(index.fileSize);
        archive.reset();
        out.commit(catalog);
        result.written = true;
    } catch (const Error& e) {
        result.subject = request.target();
        result.problem = e;
    }
    return result;
}

}  // namespace pak
}  // namespace gorv
