#include "pak/ops/MapPicture.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "pak/format/Coverage.h"
#include "pak/format/EntryKey.h"
#include "pak/text/Text.h"
#include "pak/text/Utf8Text.h"

namespace gorv {
namespace pak {

namespace {

const double barWidth = 1200;
const double barHeight = 48;
const double margin = 20;
const double barTop = 44;

// The kinds of boxes, in the legend's order.
enum Kind { header, nameTable, entryTable, stored, compressed, gap, overlap, kinds };

const char* const kindNames[kinds] = {"header", "name-table", "entry-table", "entry", "entry", "gap", "overlap"};
const char* const kindLabels[kinds] = {"header",        "name table", "entry table", "entry", "compressed entry",
                                       "gap (no part)", "overlap (several parts)"};
// Two shades for entries, taken in turn, so that neighbours stay apart.
const char* const kindColours[kinds][2] = {{"#6b7280", "#6b7280"}, {"#2563eb", "#2563eb"}, {"#0ea5e9", "#0ea5e9"},
                                           {"#16a34a", "#4ade80"}, {"#7c3aed", "#a78bfa"}, {"#facc15", "#facc15"},
                                           {"#dc2626", "#dc2626"}};

Kind kindOf(const LoadedArchive& a, const MapRun& r)
{
    switch (r.part) {
    case MapPart::header: return header;
    case MapPart::nameTable: return nameTable;
    case MapPart::entryTable: return entryTable;
    case MapPart::entry: return a.entries()[r.entry].comp != 0 ? compressed : stored;
    case MapPart::gap: return gap;
    case MapPart::overlap: return overlap;
    }
    return gap;
}

// `text` as the character data of an XML element or attribute.
void appendXml(std::string& out, std::string_view text)
{
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
}

// Bytes from an archive or the command line as text an XML document may
// hold: UTF-8 (other bytes read as Windows-1252, as names are written
// under POSIX), control characters as \xNN.
std::string shown(std::string_view bytes)
{
    std::string room;
    return escapedForMessage(std::string(utf8Text(bytes, room)));
}

// The kind a box of two kinds is drawn as: an overlap, else a gap, else
// entries (compressed only when all are), else a table.
Kind notable(Kind a, Kind b)
{
    static const int weight[kinds] = {0, 0, 0, 2, 1, 3, 4};  // header .. overlap
    return weight[a] >= weight[b] ? a : b;
}

std::string number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", v);
    return text;
}

std::string bytesText(std::uint64_t begin, std::uint64_t end)
{
    return "bytes " + std::to_string(begin) + ".." + std::to_string(end) + " (" + std::to_string(end - begin) +
           (end - begin == 1 ? " byte)" : " bytes)");
}

std::string counted(std::size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A box of the bar: runs side by side, drawn as one.
struct Box {
    MapRun first;  // the first run; the whole of it when the box has one
    std::uint64_t end = 0;
    std::size_t runs = 0;
    std::size_t counts[kinds] = {};
    Kind kind = gap;  // as drawn (notable)
    double width = 0;
    std::size_t firstEntry = 0, lastEntry = 0;  // the entries it shows, when it shows any
    bool entries = false;
};

// What a box shows on hovering.
std::string title(const LoadedArchive& a, const Box& box)
{
    const MapRun& r = box.first;
    const std::string bytes = bytesText(r.begin, box.end);
    if (box.runs > 1) {
        std::string parts;
        const auto add = [&parts](std::size_t n, const char* one, const char* many) {
            if (n != 0)
                parts += (parts.empty() ? "" : ", ") + counted(n, one, many);
        };
        add(box.counts[stored] + box.counts[compressed], "entry", "entries");
        add(box.counts[gap], "gap", "gaps");
        add(box.counts[overlap], "overlap", "overlaps");
        add(box.counts[header] + box.counts[nameTable] + box.counts[entryTable], "table", "tables");
        return parts + ", " + bytes;
    }
    switch (box.kind) {
    case stored:
    case compressed: {
        const Entry& e = a.entries()[r.entry];
        return "entry " + std::to_string(r.entry) + ": " + shown(a.paths[r.entry]) + " (" +
               shown(std::string_view(e.tag, 4)) + " " + entryId(a.tables().layout, e) + "), " + bytes +
               (box.kind == compressed ? ", compressed" : "");
    }
    case overlap: return "overlap: " + bytes + " belong to " + std::to_string(r.parts) + " parts";
    case gap: return "gap: " + bytes + " belong to no table and no entry";
    default: return std::string(kindLabels[box.kind]) + ", " + bytes;
    }
}

}  // namespace

std::string mapPicture(const LoadedArchive& a, const std::string& name)
{
    // Two sweeps over the map (forEachMapRun), so that its runs are never
    // all held: the first counts them, which the scale needs, the second
    // draws them.
    const Tables& x = a.tables();
    std::size_t runs = 0;
    std::size_t counts[kinds] = {};
    forEachMapRun(x, [&](const MapRun& r) {
        ++runs;
        ++counts[kindOf(a, r)];
    });
    const double n = static_cast<double>(runs);
    const double total = x.fileSize != 0 ? static_cast<double>(x.fileSize) : 1;
    const auto widthOf = [&](const MapRun& r) {
        return barWidth * (0.5 / n + 0.5 * static_cast<double>(r.end - r.begin) / total);
    };

    const double height = barTop + barHeight + 96;
    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(barWidth + 2 * margin) + "\" height=\"" +
           number(height) + "\" viewBox=\"0 0 " + number(barWidth + 2 * margin) + " " + number(height) +
           "\" font-family=\"sans-serif\" font-size=\"13\">\n";
    std::string heading = shown(name) + ": " + std::to_string(x.fileSize) + " bytes, layout " +
                          layoutName(x.layout) + ", " + std::to_string(x.entries.size()) + " entries, " +
                          std::to_string(counts[gap]) + (counts[gap] == 1 ? " gap, " : " gaps, ") +
                          std::to_string(counts[overlap]) + (counts[overlap] == 1 ? " overlap" : " overlaps");
    out += "<title>";
    appendXml(out, "Map of " + heading);
    out += "</title>\n<text x=\"" + number(margin) + "\" y=\"24\">";
    appendXml(out, heading);
    out += "</text>\n<g id=\"bar\">\n";

    // Runs narrower than a unit go into a box with those after them, until
    // it is a unit wide.
    double left = margin;
    unsigned shade[kinds] = {};
    Box box;
    const auto draw = [&]() {
        out += "<rect x=\"" + number(left) + "\" y=\"" + number(barTop) + "\" width=\"" + number(box.width) +
               "\" height=\"" + number(barHeight) + "\" fill=\"" + kindColours[box.kind][shade[box.kind]++ % 2] +
               "\" data-part=\"" + kindNames[box.kind] + "\" data-begin=\"" + std::to_string(box.first.begin) +
               "\" data-end=\"" + std::to_string(box.end) + "\"";
        // The first and last entry the box shows, for a page to pick.
        if (box.entries)
            out += " data-first=\"" + std::to_string(box.firstEntry) + "\" data-last=\"" +
                   std::to_string(box.lastEntry) + "\"";
        out += "><title>";
        appendXml(out, title(a, box));
        out += "</title></rect>\n";
        left += box.width;
        box = Box();
    };
    forEachMapRun(x, [&](const MapRun& r) {
        const Kind kind = kindOf(a, r);
        if (box.runs == 0) {
            box.first = r;
            box.kind = kind;
        } else {
            box.kind = notable(box.kind, kind);
        }
        ++box.runs;
        ++box.counts[kind];
        box.end = r.end;
        box.width += widthOf(r);
        if (r.part == MapPart::entry) {
            if (!box.entries)
                box.firstEntry = r.entry;
            box.lastEntry = r.entry;
            box.entries = true;
        }
        if (box.width >= 1)
            draw();
    });
    if (box.runs != 0)
        draw();
    out += "</g>\n";

    // The ends of the file under the bar, and the legend of the kinds drawn.
    const double below = barTop + barHeight + 18;
    out += "<text x=\"" + number(margin) + "\" y=\"" + number(below) + "\">0</text>\n";
    out += "<text x=\"" + number(margin + barWidth) + "\" y=\"" + number(below) + "\" text-anchor=\"end\">" +
           std::to_string(x.fileSize) + "</text>\n";
    double legend = margin;
    const double legendTop = below + 22;
    for (int k = 0; k < kinds; ++k) {
        if (counts[k] == 0)
            continue;
        out += "<rect x=\"" + number(legend) + "\" y=\"" + number(legendTop) +
               "\" width=\"14\" height=\"14\" fill=\"" + kindColours[k][0] + "\"/>";
        out += "<text x=\"" + number(legend + 20) + "\" y=\"" + number(legendTop + 12) + "\">" + kindLabels[k] +
               "</text>\n";
        legend += 40 + 8 * static_cast<double>(std::string_view(kindLabels[k]).size());
    }
    out += "</svg>\n";
    return out;
}

}  // namespace pak
}  // namespace gorv
