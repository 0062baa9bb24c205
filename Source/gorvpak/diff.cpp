// gorvpak diff: the entries two archives do not have alike, a line each
// (the comparison: pak/ops/Diff.h).
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "Archive.h"
#include "Commands.h"
#include "Console.h"
#include "pak/format/EntryKey.h"
#include "pak/ops/Diff.h"
#include "pak/text/Text.h"

namespace gorv {
namespace gorvpak {

namespace {

const int same = 0;
const int different = 1;
const int trouble = 2;

// The lines and messages of one comparison.
class DiffReport {
public:
    DiffReport(const DiffOptions& options, const Archive& a, const Archive& b) : options_(options), side_{&a, &b} {}

    // KIND, the tag, identifier and compressed flag of the entry the line is
    // about (as list shows them), the path in A and the path in B ("-"
    // where there is no entry); false when standard output failed
    // (reported).
    bool line(pak::DiffKind kind, std::size_t i, std::size_t j)
    {
        if (options_.quiet)
            return true;
        const bool onlyB = kind == pak::DiffKind::onlyB;
        text_ = kind == pak::DiffKind::onlyA ? "only-a" : onlyB ? "only-b" : kind == pak::DiffKind::bytes ? "bytes" : "name";
        text_ += '\t';
        const Archive& idArchive = *side_[onlyB ? 1 : 0];
        const pak::Entry& e = idArchive.entries()[onlyB ? j : i];
        appendShown(std::string_view(e.tag, 4));
        text_ += '\t';
        pak::appendEntryId(text_, idArchive.tables().layout, e);
        text_ += '\t';
        pak::appendDecimal(text_, e.comp);
        text_ += '\t';
        if (i == pak::noEntry)
            text_ += '-';
        else
            appendShown(side_[0]->paths[i]);
        text_ += '\t';
        if (j == pak::noEntry)
            text_ += '-';
        else
            appendShown(side_[1]->paths[j]);
        text_ += '\n';
        errno = 0;
        if (std::fwrite(text_.data(), 1, text_.size(), stdout) != text_.size()) {
            reportStandardOutputFailure(errno);
            return false;
        }
        return true;
    }

    // An entry whose bytes cannot be compared.
    void trouble(const pak::DiffTrouble& t) const
    {
        const Archive& archive = *side_[t.side];
        if (t.pastEnd) {
            const pak::Entry& entry = archive.entries()[t.entry];
            report(archive.path, describe(t.side, t.entry) + " holds bytes " + std::to_string(entry.position) + ".." +
                                     std::to_string(t.at) + ", past the end of the archive at " +
                                     std::to_string(archive.tables().fileSize) + "; its bytes cannot be compared");
            return;
        }
        report(archive.path, describe(t.side, t.entry) + ": cannot read its " + t.what + " at " +
                                 std::to_string(t.at) + "; they cannot be compared");
    }

    // "A and B differ: 1 entry only in A, 2 entries with other bytes"
    std::string summary(const pak::DiffCounts& c) const
    {
        std::string text = pak::escapedForMessage(options_.a) + " and " + pak::escapedForMessage(options_.b) +
                           " differ: ";
        const std::string parts[] = {
            count(c.onlyA, " only in " + pak::escapedForMessage(options_.a)),
            count(c.onlyB, " only in " + pak::escapedForMessage(options_.b)),
            count(c.otherBytes, " with other bytes"),
            count(c.otherName, " with another name"),
        };
        bool first = true;
        for (const std::string& part : parts) {
            if (part.empty())
                continue;
            text += (first ? "" : ", ") + part;
            first = false;
        }
        return text;
    }

private:
    static std::string count(std::uint64_t n, const std::string& what)
    {
        if (n == 0)
            return std::string();
        return std::to_string(n) + (n == 1 ? " entry" : " entries") + what;
    }

    // "path (TAG id)" of an entry, for a message.
    std::string describe(int side, std::size_t e) const
    {
        const Archive& archive = *side_[side];
        const pak::Entry& entry = archive.entries()[e];
        return pak::escapedForMessage(std::string(archive.paths[e])) + " (" +
               pak::escapedForMessage(std::string(entry.tag, 4)) + " " +
               pak::entryId(archive.tables().layout, entry) + ")";
    }

    // Tags and paths as stored, or with control bytes as '?' on a terminal.
    void appendShown(std::string_view bytes)
    {
        if (standardOutputIsTerminal())
            text_ += pak::terminalSafe(bytes.data(), bytes.size());
        else
            text_.append(bytes.data(), bytes.size());
    }

    const DiffOptions& options_;
    const Archive* side_[2];
    std::string text_;
};

}  // namespace

int runDiff(const DiffOptions& options)
{
    // Both are loaded whatever becomes of the first, so that a problem
    // with each is reported in one run.
    Archive a, b;
    const bool loadedA = loadArchive(options.a, pak::Naming::names, a) == 0;
    const bool loadedB = loadArchive(options.b, pak::Naming::names, b) == 0;
    if (!loadedA || !loadedB)
        return trouble;
    bufferStandardOutput();
    DiffReport out(options, a, b);
    pak::DiffEvents events;
    events.difference = [&out](pak::DiffKind kind, std::size_t i, std::size_t j) { return out.line(kind, i, j); };
    events.trouble = [&out](const pak::DiffTrouble& t) { out.trouble(t); };
    // Once a difference is known, -q needs no more bytes read.
    const pak::DiffCounts counts = pak::diffArchives(a, b, options.quiet, events);
    if (counts.stopped)
        return trouble;
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        reportStandardOutputFailure(errno);
        return trouble;
    }
    if (!options.quiet && counts.differences() != 0)
        reportPlain(out.summary(counts));
    return counts.trouble ? trouble : counts.differences() != 0 ? different : same;
}

}  // namespace gorvpak
}  // namespace gorv
