// gorvpak info: what an archive is made of, as text or one JSON document.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "Commands.h"
#include "Console.h"
#include "pak/format/Catalog.h"
#include "pak/text/JsonLines.h"
#include "pak/format/Reader.h"
#include "pak/text/Text.h"
#include "pak/text/TextWriter.h"

namespace gorv {
namespace gorvpak {

namespace {

using Json = nlohmann::ordered_json;

// What info shows beyond the index itself.
struct Totals {
    std::uint64_t compressed = 0;
    std::uint64_t entryBytes = 0;     // the lengths added up
    bool anyData = false;             // an entry of length > 0
    std::uint64_t dataBegin = 0;      // where the first such entry's data begins
    std::uint64_t dataEnd = 0;        // where the last one's ends
};

Totals totalsOf(const pak::Index& index)
{
    Totals t;
    for (const pak::Entry& e : index.entries) {
        t.compressed += e.comp;
        t.entryBytes += e.length;
        if (e.length == 0)
            continue;
        const std::uint64_t end = e.position + e.length;
        t.dataBegin = t.anyData ? std::min(t.dataBegin, e.position) : e.position;
        t.dataEnd = t.anyData ? std::max(t.dataEnd, end) : end;
        t.anyData = true;
    }
    return t;
}

// The bytes a version-3 data area takes: from its start to the end of the
// archive (none when it starts past the end).
pak::Extent dataArea(const pak::Index& index)
{
    const std::uint64_t end = std::max(index.fileSize, index.dataStart);
    return pak::Extent{index.dataStart, end - index.dataStart};
}

std::string hexBytes(const unsigned char* bytes, std::size_t n)
{
    std::string out;
    pak::appendHexBytes(out, bytes, n);
    return out;
}

bool allZero(const unsigned char* bytes, std::size_t n)
{
    return std::all_of(bytes, bytes + n, [](unsigned char c) { return c == 0; });
}

// A tag as stored, or with control bytes as '?' on a terminal.
std::string shownTag(const char tag[4])
{
    return standardOutputIsTerminal() ? pak::terminalSafe(tag, 4) : std::string(tag, 4);
}

std::string extentText(std::uint64_t begin, std::uint64_t size)
{
    return std::to_string(begin) + ".." + std::to_string(begin + size) + ", " + std::to_string(size) + " bytes";
}

void line(std::string& out, const char* label, const std::string& value)
{
    char padded[32];
    std::snprintf(padded, sizeof padded, "%-15s", label);
    out += padded;
    out += value;
    out += '\n';
}

std::string textReport(const std::string& path, const pak::Index& x)
{
    const Totals t = totalsOf(x);
    const bool v3 = x.layout == pak::Layout::v3;
    std::string out;
    line(out, "archive", path);
    line(out, "layout", v3 ? "3" : "1");
    line(out, "header", "version " + std::to_string(x.header.version1) + " " + std::to_string(x.header.version2) +
                            ", size " + std::to_string(x.header.size));
    if (v3) {
        line(out, "reserved", allZero(x.reserved, sizeof x.reserved) ? "8..64, all zero"
                                                                      : hexBytes(x.reserved, sizeof x.reserved));
    }
    line(out, "archive size", std::to_string(x.fileSize) + " bytes");
    if (v3) {
        line(out, "sections", std::to_string(x.sectionCount));
        for (std::size_t i = 0; i < x.sections.size(); ++i) {
            const pak::Section& s = x.sections[i];
            line(out, ("  " + std::to_string(i)).c_str(),
                 shownTag(s.tag) + " " + std::to_string(s.dataLength) + " bytes, record at " +
                     std::to_string(s.recordOffset));
        }
    }
    line(out, "names", std::to_string(x.nameCount));
    line(out, "entries", std::to_string(x.entryCount) + ", " + std::to_string(t.compressed) + " compressed");
    line(out, "entry bytes", std::to_string(t.entryBytes));
    if (v3)
        line(out, "section table", extentText(x.sectionTable.offset, x.sectionTable.size));
    line(out, "name table", extentText(x.nameTable.offset, x.nameTable.size));
    line(out, "entry table", extentText(x.entryTable.offset, x.entryTable.size));
    if (v3) {
        const pak::Extent area = dataArea(x);
        line(out, "data area", extentText(area.offset, area.size));
    }
    line(out, "entry data", t.anyData ? extentText(t.dataBegin, t.dataEnd - t.dataBegin) : "none");
    return out;
}

Json extentJson(std::uint64_t offset, std::uint64_t size)
{
    return Json{{"offset", offset}, {"size", size}};
}

std::string jsonReport(const std::string& path, const pak::Index& x)
{
    const Totals t = totalsOf(x);
    const bool v3 = x.layout == pak::Layout::v3;
    Json j;
    j["archive"] = path;
    j["layout"] = v3 ? 3 : 1;
    j["header"] = Json{{"version1", x.header.version1}, {"version2", x.header.version2}, {"size", x.header.size}};
    if (v3)
        j["reserved"] = hexBytes(x.reserved, sizeof x.reserved);
    j["archiveSize"] = x.fileSize;
    if (v3) {
        Json sections = Json::array();
        for (const pak::Section& s : x.sections) {
            sections.push_back(Json{{"offset", s.recordOffset},
                                    {"tag", pak::latin1ToUtf8(s.tag, 4)},
                                    {"dataLength", s.dataLength}});
        }
        j["sections"] = sections;
    }
    j["names"] = x.nameCount;
    j["entries"] = x.entryCount;
    j["compressed"] = t.compressed;
    j["entryBytes"] = t.entryBytes;
    if (v3)
        j["sectionTable"] = extentJson(x.sectionTable.offset, x.sectionTable.size);
    j["nameTable"] = extentJson(x.nameTable.offset, x.nameTable.size);
    j["entryTable"] = extentJson(x.entryTable.offset, x.entryTable.size);
    if (v3) {
        const pak::Extent area = dataArea(x);
        j["dataArea"] = extentJson(area.offset, area.size);
    }
    j["entryData"] = t.anyData ? extentJson(t.dataBegin, t.dataEnd - t.dataBegin) : Json();
    // A path that is not UTF-8 gets U+FFFD where its bad bytes were.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace

int runInfo(const InfoOptions& options)
{
    pak::Catalog catalog;
    const pak::Index& index = catalog.index;
    std::string why;
    try {
        if (!pak::readIndex(options.archive, catalog, why)) {
            report(options.archive, why);
            return 1;
        }
    } catch (const pak::Error& broken) {
        report(options.archive,
               "broken archive: " + broken.reason() + " (at offset " + std::to_string(broken.offset) + ")");
        return 2;
    }
    if (index.layout == pak::Layout::unknown) {
        report(options.archive, "not an archive of a known layout");
        return 1;
    }
    const std::string out = options.json ? jsonReport(options.archive, index) : textReport(options.archive, index);
    std::fwrite(out.data(), 1, out.size(), stdout);  // a failed write is reported by finishStandardOutput
    return 0;
}

}  // namespace gorvpak
}  // namespace gorv
