#include "pak/ops/VerifyArchive.h"

#include "Host.h"
#include "pak/files/Input.h"
#include "pak/format/Reader.h"

namespace gorv {
namespace pak {

namespace {

// The size of an entry record: what the progress counts as read.
std::uint64_t entryRecordSize(const Tables& index)
{
    return index.layout == Layout::v3 ? 24 : 20;
}

// Reads the catalog of the archive open in `f` and checks it; a broken
// archive gives its one finding.
std::vector<Finding> check(std::FILE* f, Catalog& catalog, const VerifyEvents& events)
{
    CatalogReading reading;
    if (events.started) {
        reading.namesRead = [&events, &catalog] {
            const Tables& x = catalog.tables;
            events.started(x.entryCount, x.entryCount * entryRecordSize(x));
        };
    }
    if (events.progressed) {
        reading.entryRead = [&events](const Tables& x, std::size_t read) {
            events.progressed(read, read * entryRecordSize(x));
        };
    }
    try {
        readCatalog(f, catalog, reading);
    } catch (const Error& broken) {
        return {brokenFinding(broken)};
    }
    return verify(catalog);
}

}  // namespace

bool verifyArchive(const std::string& path, VerifiedArchive& out, Error& error, const VerifyEvents& events)
{
    FilePtr file;
    if (openArchiveFile(path, file, error) != OpenResult::opened)
        return false;
    out.findings = check(file.get(), out.catalog, events);
    for (const Finding& f : out.findings)
        ++out.counts[static_cast<int>(f.severity)];
    out.worst = worst(out.findings);
    return true;
}

}  // namespace pak
}  // namespace gorv
