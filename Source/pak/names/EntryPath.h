// The path one entry asks for on its own, before the paths of the other
// entries are looked at: the one its name gives, or its id form.
#ifndef GORV_PAK_ENTRYPATH_H
#define GORV_PAK_ENTRYPATH_H

#include <cstddef>
#include <string>
#include <string_view>

#include "pak/format/Tables.h"
#include "pak/names/NameRules.h"

namespace gorv {
namespace pak {

// An entry whose whole path (below the output directory, with its '/'s and
// tag) would be longer than this many bytes is named by its id form too.
// POSIX hosts refuse a path of PATH_MAX (4,096 on Linux) bytes or more
// given to a call whole; unpack creates each component below the
// descriptor of its directory, where only the component's length counts,
// but a longer path could not then be opened by the user's other tools (or
// by pack from the manifest) by its name. So a fixed bound of 4,095 bytes
// for the relative path, the same under both rules so that an archive
// unpacks to the same paths on every host. (Windows' narrow calls refuse
// whole paths of 260 bytes or more unless long paths are enabled: an entry
// below that limit and over it with the output directory in front is
// reported there as not written, as any other path the host refuses.)
const std::size_t maxPathLength = 4095;

// The entry's id form with a counter as a path: "0_1f.TEXT", "0_1f~2.TEXT",
// ..., its tag made an extension as namedPath makes it ("0_1f.DDS" for the
// tag "DDS ", "0_1f" for one that is all padding).
std::string idPath(Layout layout, const Entry& e, NameRules rules, unsigned counter);

// The path an entry's name asks for, written into `path`, or "" when the
// name gives none: the name split at '\\' and '/', without empty, "." and
// ".." components and without a drive ("C:") in front, the tag after the
// last component, each component cleaned ("" too when a component or the whole
// would be longer than the host takes: maxComponentLength, maxPathLength).
// The tag follows a '.' without the spaces and NULs that pad it at its end
// ("hull.DDS" for "DDS " and "DDS\0"); a tag that is all padding adds
// nothing, not even the '.'. Under the POSIX rules, whose hosts take file
// names as UTF-8, a name or tag that is not UTF-8 is written as the UTF-8
// of its Windows-1252 reading (Utf8Text.h), and the lengths are those of
// that text; under the Windows rules the bytes are the narrow name.
void namedPath(std::string_view name, const char tag[4], NameRules rules, std::string& path);

}  // namespace pak
}  // namespace gorv

#endif
