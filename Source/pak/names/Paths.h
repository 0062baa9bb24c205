// Where each entry of an archive goes when it is unpacked: names become
// relative paths that cannot leave the output directory, that the host
// accepts, and that no two entries share.
//
// Everything here is pure: the host's file-name rules are a parameter, so
// the Windows rules are checked on every host.
#ifndef GORV_PAK_PATHS_H
#define GORV_PAK_PATHS_H

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pak/base/ByteStore.h"
#include "pak/format/Catalog.h"
#include "pak/format/Tables.h"
#include "pak/names/EntryPath.h"
#include "pak/names/NameKeys.h"
#include "pak/names/NameRules.h"

namespace gorv {
namespace pak {

// How entries are named: by the name table, or by their id form only.
enum class Naming { names, ids };

// The file the unpacked directory's manifest is written to, and the side
// file with the bytes that no table or entry covers; no entry gets either
// path.
extern const char manifestFileName[];
extern const char gapsFileName[];

// The paths of all entries in table order, their bytes in one ByteStore.
class PathList {
public:
    std::size_t size() const { return refs_.size(); }
    bool empty() const { return refs_.empty(); }
    std::string_view operator[](std::size_t i) const { return bytes_.view(refs_[i]); }
    void push_back(std::string_view path) { refs_.push_back(bytes_.add(path)); }
    void reserve(std::size_t n);
    std::vector<std::string> strings() const;

private:
    ByteStore bytes_;
    std::vector<ByteStore::Ref> refs_;
};


// The relative path of every entry of `catalog` in table order, as one
// PathList, components separated by '/'; `nameOf` is set to the name
// record of each entry (as nameOfEntries gives it, found through `keys`).
// Entries named as `naming` says: with Naming::names, named entries get the
// name split at '\' and '/', without empty, "." and ".." components and
// without a leading drive ("C:"), the tag appended to the last component
// after a '.', every component cleaned. Entries without a kept name (or all
// with Naming::ids), with a name that leaves no component, with a component
// that would be too long, or with a whole path that would be
// (maxPathLength): their id form, cleaned, at the top. A path that an
// earlier entry (or the manifest) already took, also as a directory, or
// that would put a directory where an earlier entry's file is, is replaced
// by the id form, then by the id form with "~2", "~3", ... before the tag.
// Under the Windows rules paths are compared without regard to case.
PathList assignPaths(const Catalog& catalog, const NameKeys& keys, Naming naming, NameRules rules,
                     std::vector<u32>& nameOf);

// The directory an archive is unpacked into when none is given, beside the
// archive, as gorvdump names it: the path without the file name's last '.'
// and up to three characters after it ("level.pak" gives "level",
// "x.pakfile" "xfile"). A file name without a '.' after its first byte, or
// one that would leave "." or "..", gets "_files" appended instead
// ("archive_files", ".pak_files"). Only a '.' in the file name itself
// counts, not one in a directory above it; under the Windows rules '\' and
// ':' end directory names too.
std::string defaultOutputDirectory(const std::string& archivePath, NameRules rules);

}  // namespace pak
}  // namespace gorv

#endif
