// gorvpak verify: the soundness check (pak/format/Verify.h) of an archive, a line
// per finding and a summary, with an exit status a script can act on.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Commands.h"
#include "Console.h"
#include "pak/format/Verify.h"
#include "pak/ops/VerifyArchive.h"
#include "pak/text/JsonLines.h"

namespace gorv {
namespace gorvpak {

namespace {

std::string plural(std::size_t n, const char* word)
{
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// "severity kind at offset: sentence"; a kind named as its severity
// (broken) is given once: "broken at 34: ...". When several archives are
// checked, the archive's path and ": " come first.
void appendText(std::string& out, const std::string& prefix, const pak::Finding& f, const pak::Catalog& catalog)
{
    const std::string severity = pak::severityName(f.severity);
    const std::string kind = pak::kindCode(f.kind);
    out += prefix;
    out += severity;
    if (kind != severity)
        out += ' ' + kind;
    out += " at " + std::to_string(f.offset) + ": " + pak::describe(f, catalog) + '\n';
}

// Checks one archive and writes its findings and summary; its exit status:
// 0 sound or notes only, 1 warnings, 2 broken, of no known layout or not
// to be opened.
int verifyOne(const std::string& archive, const VerifyOptions& options, bool several)
{
    pak::VerifiedArchive verified;
    pak::Error error;
    std::unique_ptr<Progress> progress;
    pak::VerifyEvents events;
    if (!options.quiet) {
        events.started = [&progress](std::uint64_t entries, std::uint64_t bytes) {
            progress.reset(new Progress(true, entries, bytes));
        };
        events.progressed = [&progress](std::uint64_t entries, std::uint64_t bytes) {
            progress->update(entries, bytes);
        };
    }
    if (!pak::verifyArchive(archive, verified, error, events)) {
        report(error.path, error.reason());
        return 2;
    }
    progress.reset();
    const pak::Catalog& catalog = verified.catalog;
    const std::vector<pak::Finding>& findings = verified.findings;
    const pak::Severity worst = verified.worst;
    const int status = worst == pak::Severity::broken ? 2 : worst == pak::Severity::warning ? 1 : 0;
    if (options.quiet)
        return status;

    std::string out;
    for (const pak::Finding& f : findings) {
        out.clear();
        if (options.json)
            pak::appendFindingJson(out, several ? &archive : nullptr, f, catalog);
        else
            appendText(out, several ? archive + ": " : std::string(), f, catalog);
        if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size())
            return status;  // reported by finishStandardOutput
    }
    out.clear();
    const std::size_t notes = verified.count(pak::Severity::note);
    const std::size_t warnings = verified.count(pak::Severity::warning);
    const std::size_t broken = verified.count(pak::Severity::broken);
    if (options.json) {
        pak::JsonLine(out)
            .string("archive", archive)
            .number("findings", findings.size())
            .number("broken", broken)
            .number("warnings", warnings)
            .number("notes", notes)
            .end();
    } else if (findings.empty()) {
        out = archive + ": sound, no findings\n";
    } else {
        out = archive + ": " + plural(findings.size(), "finding") + " (" + std::to_string(broken) +
              " broken, " + plural(warnings, "warning") + ", " + plural(notes, "note") + ")\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return status;
}

}  // namespace

int runVerify(const VerifyOptions& options)
{
    int status = 0;
    bufferStandardOutput();
    for (const std::string& archive : options.archives)
        status = std::max(status, verifyOne(archive, options, options.archives.size() > 1));
    return status;
}

}  // namespace gorvpak
}  // namespace gorv
