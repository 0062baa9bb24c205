// The picture of an archive's map (archiveMap, Coverage.h) as an SVG
// document: one bar for the whole file, from its first byte on the left to
// its last on the right, the header, the tables, every entry, the gaps and
// the overlaps in their places and colours, and a legend below.
//
// The bar is not drawn to one scale: half of its width is shared by the
// runs equally and half by their sizes, so that an entry of a few bytes
// beside one of megabytes stays visible. Runs that would be drawn narrower
// than a unit are drawn as one box with those after them, up to a unit,
// whatever they are (a box of 90 entries and a gap, drawn in the colour of
// what matters most in it: an overlap, else a gap, else entries), so that
// the picture of an archive of a million entries stays a few thousand
// boxes. Each box carries a title,
// which a browser shows on hovering over it (what lies there, its bytes),
// and its bytes as data attributes (data-part, data-begin, data-end, and
// data-first and data-last for entries), so that a page or a test can find
// what is drawn where.
#ifndef GORV_PAK_OPS_MAPPICTURE_H
#define GORV_PAK_OPS_MAPPICTURE_H

#include <string>

#include "pak/ops/Load.h"

namespace gorv {
namespace pak {

// The map of `a` as an SVG document, titled with `name` (the archive's
// path as given; shown as text, its control bytes escaped).
std::string mapPicture(const LoadedArchive& a, const std::string& name);

}  // namespace pak
}  // namespace gorv

#endif
