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
#include "pak/format/Index.h"

namespace gorv {
namespace pak {

// Which file names a host accepts.
//  - posix: any byte but NUL in a component; case matters.
//  - windows: no byte below 0x20 nor any of <>:"|?*, no reserved device
//    name (CON, PRN, AUX, NUL, COM1..9, LPT1..9, ...) with or without an
//    extension, no trailing dot or space; names differing in letter case
//    are the same file.
enum class NameRules { posix, windows };

// The rules of the host this was built for.
NameRules hostNameRules();

// How entries are named: by the name table, or by their id form only.
enum class Naming { names, ids };

// The file the unpacked directory's manifest is written to, and the side
// file with the bytes that no table or entry covers; no entry gets either
// path.
extern const char manifestFileName[];
extern const char gapsFileName[];

// A component longer than this many bytes is refused by common file
// systems; an entry whose name would need one is named by its id form.
const std::size_t maxComponentLength = 255;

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

// For each entry (in table order) the position in catalog.names of its
// name record, or noName when it has none: the first record with the same
// tag and identifier (version 1: id; version 3: id1 and id2).
const u32 noName = 0xffffffffu;
std::vector<u32> nameOfEntries(const Catalog& catalog);

// The first record of each key (tag and identifier) among a catalog's name
// records, for finding the name of each entry (as nameOfEntries does). It
// refers to the records, which must stay as they are while it is used; it
// may be built while the entries are still being read, and asked from
// several threads at once.
class NameKeys {
public:
    explicit NameKeys(const std::vector<NameRecord>& names);

    // Room for the keys of the first `count` records, added by add() as
    // they are read: the table is then the one the records would give.
    NameKeys(const std::vector<NameRecord>& names, std::size_t count);

    // Adds the keys of the records from the last add() (or the first) up to
    // names[upTo], upTo at most the count given. Only those records are
    // looked at (not the vector's size): later ones may be added to the
    // vector meanwhile, on another thread, as long as it does not move the
    // records (its room holds them all).
    void add(std::size_t upTo);

    // For each of entries[from, to), into out[0 .. to - from), the position
    // of its name record, or noName.
    void find(const std::vector<Entry>& entries, std::size_t from, std::size_t to, u32* out) const;

    struct Slot {
        u32 hash = 0;
        u32 ref = 0;  // 0: empty; else the record's position + 1
    };

private:
    const std::vector<NameRecord>& names_;
    std::vector<Slot> table_;
    std::size_t added_ = 0;  // the records whose keys are in the table
    std::size_t count_ = 0;  // the records that add() may add up to
    bool repeats_ = false;   // a record added has the key of one before it
};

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

// One path component as the host accepts it: bytes the rules refuse become
// '_', a reserved device name gets a leading '_', trailing dots and spaces
// become '_' (Windows). The component must not be empty, "." or "..".
std::string cleanComponent(const std::string& component, NameRules rules);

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
