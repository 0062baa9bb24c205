// gorvpak verify: the soundness check (pak/format/Verify.h) of an archive, a line
// per finding and a summary, with an exit status a script can act on.
#include <cstdio>
#include <memory>
#include <string>

#include "Commands.h"
#include "Console.h"
#include "pak/files/Input.h"
#include "pak/text/JsonLines.h"
#include "pak/format/Catalog.h"
#include "pak/format/Reader.h"
#include "pak/format/Verify.h"

namespace gorv {
namespace gorvpak {

namespace {

// The size of an entry record: what the progress line counts as read.
std::uint64_t entryRecordSize(const pak::Index& index)
{
    return index.layout == pak::Layout::v3 ? 24 : 20;
}

// Reads the archive's catalog; the entry table's progress is shown while it
// is read. A broken archive gives its one finding.
std::vector<pak::Finding> check(std::FILE* f, pak::Catalog& catalog, bool progressShown)
{
    std::unique_ptr<Progress> progress;
    pak::CatalogReading reading;
    if (progressShown) {
        reading.namesRead = [&progress, &catalog] {
            const pak::Index& x = catalog.index;
            progress.reset(new Progress(true, x.entryCount, x.entryCount * entryRecordSize(x)));
        };
        reading.entryRead = [&progress](const pak::Index& x, std::size_t read) {
            progress->update(read, read * entryRecordSize(x));
        };
    }
    try {
        pak::readCatalog(f, catalog, reading);
    } catch (const pak::Error& broken) {
        return {pak::brokenFinding(broken)};
    }
    return pak::verify(catalog);
}

std::string plural(std::size_t n, const char* word)
{
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

void appendText(std::string& out, const pak::Finding& f, const pak::Catalog& catalog)
{
    out += pak::severityName(f.severity);
    out += ' ';
    out += pak::kindCode(f.kind);
    out += " at " + std::to_string(f.offset) + ": " + pak::describe(f, catalog) + '\n';
}

void appendJson(std::string& out, const pak::Finding& f, const pak::Catalog& catalog)
{
    pak::JsonLine j(out);
    j.string("kind", pak::kindCode(f.kind)).string("severity", pak::severityName(f.severity));
    j.number("offset", f.offset);
    if (f.entry >= 0)
        j.number("entry", static_cast<std::uint64_t>(f.entry));
    if (f.name >= 0)
        j.number("name", static_cast<std::uint64_t>(f.name));
    if (f.other >= 0)
        j.number("other", static_cast<std::uint64_t>(f.other));
    if (f.hasRange)
        j.number("start", f.range.offset).number("end", f.range.offset + f.range.size);
    j.string("message", pak::describe(f, catalog));
    j.end();
}

}  // namespace

int runVerify(const VerifyOptions& options)
{
    FilePtr file;
    std::string why;
    if (pak::openArchiveFile(options.archive, file, why) != pak::OpenResult::opened) {
        report(options.archive, why);
        return 1;
    }
    pak::Catalog catalog;
    const std::vector<pak::Finding> findings = check(file.get(), catalog, !options.quiet);
    std::size_t counts[3] = {0, 0, 0};  // by severity
    for (const pak::Finding& f : findings)
        ++counts[static_cast<int>(f.severity)];
    const pak::Severity worst = pak::worst(findings);
    const int status = worst == pak::Severity::broken ? 2 : worst == pak::Severity::warning ? 1 : 0;
    if (options.quiet)
        return status;

    bufferStandardOutput();
    std::string out;
    for (const pak::Finding& f : findings) {
        out.clear();
        if (options.json)
            appendJson(out, f, catalog);
        else
            appendText(out, f, catalog);
        if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size())
            return status;  // reported by finishStandardOutput
    }
    out.clear();
    const std::size_t notes = counts[static_cast<int>(pak::Severity::note)];
    const std::size_t warnings = counts[static_cast<int>(pak::Severity::warning)];
    const std::size_t broken = counts[static_cast<int>(pak::Severity::broken)];
    if (options.json) {
        pak::JsonLine(out)
            .string("archive", options.archive)
            .number("findings", findings.size())
            .number("broken", broken)
            .number("warnings", warnings)
            .number("notes", notes)
            .end();
    } else if (findings.empty()) {
        out = options.archive + ": sound, no findings\n";
    } else {
        out = options.archive + ": " + plural(findings.size(), "finding") + " (" + std::to_string(broken) +
              " broken, " + plural(warnings, "warning") + ", " + plural(notes, "note") + ")\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return status;
}

}  // namespace gorvpak
}  // namespace gorv
