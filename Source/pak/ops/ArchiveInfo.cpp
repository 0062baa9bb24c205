/*
 * Reads an archive's index and works out totals and extents in one pass over its entries; a
 * failure returns a status before any figure is touched.
 */
#include "pak/ops/ArchiveInfo.h"

#include <algorithm>

#include "pak/format/Reader.h"

namespace gorv {
namespace pak {

LoadResult readArchiveInfo(const std::string& path, ArchiveInfo& info)
{
    LoadResult result;
    try {
        if (!readIndex(path, info.catalog, result.error)) {
            result.status = LoadStatus::cannotOpen;
            return result;
        }
    } catch (const Error& broken) {
        result.status = LoadStatus::broken;
        result.error = broken;
        return result;
    }
    const Tables& index = info.catalog.tables;
    if (index.layout == Layout::unknown) {
        result.status = LoadStatus::unknownLayout;
        return result;
    }
    std::uint64_t dataBegin = 0;
    std::uint64_t dataEnd = 0;
    // The sums and anyData build on what info already holds, so it must come in fresh.
    for (const Entry& e : index.entries) {
        info.compressed += e.comp;
        info.entryBytes += e.length;
        if (e.length == 0)
            continue;
        const std::uint64_t end = e.position + e.length;
        // The first non-empty entry sets both ends, as the initial 0 would win each min: 100..150
        // then 40..60 gives 40..150.
        dataBegin = info.anyData ? std::min(dataBegin, e.position) : e.position;
        dataEnd = info.anyData ? std::max(dataEnd, end) : end;
        info.anyData = true;
    }
    info.entryData = Extent{dataBegin, dataEnd - dataBegin};
    // The larger value keeps the unsigned subtraction from wrapping: start 500 in a 400-byte file
    // gives length 0.
    const std::uint64_t end = std::max(index.fileSize, index.dataStart);
    info.dataArea = Extent{index.dataStart, end - index.dataStart};
    return result;
}

}  // namespace pak
}  // namespace gorv
