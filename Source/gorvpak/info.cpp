// gorvpak info: what an archive is made of, as text or one JSON document.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "Commands.h"
#include "Console.h"
#include "pak/format/Tables.h"
#include "pak/ops/ArchiveInfo.h"
#include "pak/text/JsonLines.h"
#include "pak/text/Text.h"
#include "pak/text/TextWriter.h"

namespace gorv {
namespace gorvpak {

namespace {

using Json = nlohmann::ordered_json;

// Gives the bytes as text through pak::appendHexBytes, which appends to a string, so that the
// reports can use it inside an expression.
std::string hexBytes(const unsigned char* bytes, std::size_t n)
{
    std::string out;
    pak::appendHexBytes(out, bytes, n);
    return out;
}

// True for n == 0 as well, since no byte then breaks the condition.
bool allZero(const unsigned char* bytes, std::size_t n)
{
    return std::all_of(bytes, bytes + n, [](unsigned char c) { return c == 0; });
}

// A tag as stored, or with control bytes as '?' on a terminal.
std::string shownTag(const char tag[4])
{
    return standardOutputIsTerminal() ? pak::terminalSafe(tag, 4) : std::string(tag, 4);
}

// The second number is begin + size, the offset just past the last byte: begin 64 and size 36 give
// "64..100, 36 bytes".
std::string extentText(std::uint64_t begin, std::uint64_t size)
{
    return std::to_string(begin) + ".." + std::to_string(begin + size) + ", " + std::to_string(size) + " bytes";
}

// Appends one row: the label padded to 15 columns, the value, a newline. "section table" has 13
// characters and so gets two blanks; a label of 15 or more would run straight into its value, and
// snprintf cuts one that does not fit the 32 bytes.
void line(std::string& out, const char* label, const std::string& value)
{
    char padded[32];
    std::snprintf(padded, sizeof padded, "%-15s", label);
    out += padded;
    out += value;
    out += '\n';
}

// Builds the whole report in memory and leaves the writing to infoOf. Rows for the reserved bytes,
// the sections, the section table and the data area appear for layout v3 only.
std::string textReport(const std::string& path, const pak::ArchiveInfo& info)
{
    const pak::Tables& x = info.catalog.tables;
    const bool v3 = x.layout == pak::Layout::v3;
    std::string out;
    line(out, "archive", path);
    line(out, "layout", pak::layoutName(x.layout));
    line(out, "header", "version " + std::to_string(x.header.version1) + " " + std::to_string(x.header.version2) +
                            ", size " + std::to_string(x.header.size));
    if (v3) {
        // "8..64" is literal text, not worked out from the size of x.reserved, so a change to that
        // field has to be made here too. One byte other than zero is enough to have them all shown
        // in hex.
        line(out, "reserved", allZero(x.reserved, sizeof x.reserved) ? "8..64, all zero"
                                                                      : hexBytes(x.reserved, sizeof x.reserved));
    }
    line(out, "archive size", std::to_string(x.fileSize) + " bytes");
    if (v3) {
        line(out, "sections", std::to_string(x.sectionCount));
        for (std::size_t i = 0; i < x.sections.size(); ++i) {
            const pak::Section& s = x.sections[i];
            // The temporary string behind c_str() lives until the whole call to line() ends, so
            // the label pointer stays valid while it is used.
            line(out, ("  " + std::to_string(i)).c_str(),
                 shownTag(s.tag) + " " + std::to_string(s.dataLength) + " bytes, record at " +
                     std::to_string(s.recordOffset));
        }
    }
    line(out, "names", std::to_string(x.nameCount));
    line(out, "entries", std::to_string(x.entryCount) + ", " + std::to_string(info.compressed) + " compressed");
    line(out, "entry bytes", std::to_string(info.entryBytes));
    if (v3)
        line(out, "section table", extentText(x.sectionTable.offset, x.sectionTable.size));
    line(out, "name table", extentText(x.nameTable.offset, x.nameTable.size));
    line(out, "entry table", extentText(x.entryTable.offset, x.entryTable.size));
    if (v3)
        line(out, "data area", extentText(info.dataArea.offset, info.dataArea.size));
    // The extent is shown only when anyData is set; otherwise the row says "none" instead of
    // giving a range.
    line(out, "entry data", info.anyData ? extentText(info.entryData.offset, info.entryData.size) : "none");
    return out;
}

Json extentJson(std::uint64_t offset, std::uint64_t size)
{
    // Braces holding only pairs that start with a string make a JSON object, not an array of
    // arrays.
    return Json{{"offset", offset}, {"size", size}};
}

// ordered_json keeps keys in the order they are assigned, so the statements below fix the order of
// the output. For layouts other than v3 the v3 keys are left out, not set to null.
std::string jsonReport(const std::string& path, const pak::ArchiveInfo& info)
{
    const pak::Tables& x = info.catalog.tables;
    const bool v3 = x.layout == pak::Layout::v3;
    Json j;
    j["archive"] = path;
    j["layout"] = pak::layoutName(x.layout);
    j["header"] = Json{{"version1", x.header.version1}, {"version2", x.header.version2}, {"size", x.header.size}};
    if (v3)
        j["reserved"] = hexBytes(x.reserved, sizeof x.reserved);
    j["archiveSize"] = x.fileSize;
    if (v3) {
        // Starts as an explicit array so that an archive without sections gives [] and not null.
        Json sections = Json::array();
        for (const pak::Section& s : x.sections) {
            // Tags are raw bytes, but JSON text has to be UTF-8. Converting from Latin-1 keeps a
            // byte such as 0xE9 as U+00E9, where dump() below would put U+FFFD for it.
            sections.push_back(Json{{"offset", s.recordOffset},
                                    {"tag", pak::latin1ToUtf8(s.tag, 4)},
                                    {"dataLength", s.dataLength}});
        }
        j["sections"] = sections;
    }
    j["names"] = x.nameCount;
    j["entries"] = x.entryCount;
    j["compressed"] = info.compressed;
    j["entryBytes"] = info.entryBytes;
    if (v3)
        j["sectionTable"] = extentJson(x.sectionTable.offset, x.sectionTable.size);
    j["nameTable"] = extentJson(x.nameTable.offset, x.nameTable.size);
    j["entryTable"] = extentJson(x.entryTable.offset, x.entryTable.size);
    if (v3)
        j["dataArea"] = extentJson(info.dataArea.offset, info.dataArea.size);
    // This key is present in every document: a default Json is null, which stands for no entry
    // data.
    j["entryData"] = info.anyData ? extentJson(info.entryData.offset, info.entryData.size) : Json();
    // A path that is not UTF-8 gets U+FFFD where its bad bytes were.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// The report of one archive; its exit status.
int infoOf(const std::string& archive, const InfoOptions& options, bool first)
{
    pak::ArchiveInfo info;
    const pak::LoadResult read = pak::readArchiveInfo(archive, info);
    switch (read.status) {
    case pak::LoadStatus::loaded:
        break;
    case pak::LoadStatus::cannotOpen:
        report(read.error.path, read.error.reason());
        return 1;
    case pak::LoadStatus::broken:
        // A broken archive gives status 2, the other failures 1, so runInfo's maximum lets it
        // outrank them.
        report(archive,
               "broken archive: " + read.error.plainReason() + " (at offset " + std::to_string(read.error.offset) + ")");
        return 2;
    case pak::LoadStatus::unknownLayout:
        report(archive, "not an archive of a known layout");
        return 1;
    }
    // Text reports of several archives are kept apart by an empty line;
    // JSON ones are a document a line.
    const std::string out = options.json ? jsonReport(archive, info)
                                         : (first ? "" : "\n") + textReport(archive, info);
    // The length is passed explicitly, so a zero byte in a stored tag does not cut the report
    // short.
    std::fwrite(out.data(), 1, out.size(), stdout);  // a failed write is reported by finishStandardOutput
    return 0;
}

}  // namespace

// Goes on after a failed archive and returns the highest status seen, or 0 for an empty list.
int runInfo(const InfoOptions& options)
{
    int status = 0;
    bool first = true;
    for (const std::string& archive : options.archives) {
        const int one = infoOf(archive, options, first);
        // Stays true until a report has been written, as a failed archive puts nothing on standard
        // output. With statuses 1, 0, 2, 0 only the fourth archive's text gets the empty line
        // before it, and the result is 2.
        first = first && one != 0;
        status = std::max(status, one);
    }
    return status;
}

}  // namespace gorvpak
}  // namespace gorv
