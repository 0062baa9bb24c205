// Which entries of a loaded archive a command works on: those that glob
// patterns on their paths and tags pick, or the one entry a selector names.
// What picked nothing is returned for the caller to report.
#ifndef GORV_PAK_OPS_SELECT_H
#define GORV_PAK_OPS_SELECT_H

#include <cstddef>
#include <string>
#include <vector>

#include "pak/ops/Load.h"

namespace gorv {
namespace pak {

struct Selection {
    std::vector<bool> picked;            // per entry
    std::vector<std::size_t> unmatched;  // the patterns (by position) that picked no entry
    bool noTagMatch = false;             // tags alone were given, and no entry has any of them
};

// Per entry, whether it has one of `tags` (any, when none are given) and
// its path matches one of `patterns` (any, when none are given; Glob.h),
// letters A to Z of either case alike when `ignoreCase`.
Selection selectEntries(const LoadedArchive& archive, const std::vector<std::string>& patterns,
                        const std::vector<std::string>& tags, bool ignoreCase = false);

// The entries `selector` names: the one whose listed path it is; else those
// whose kept name it is; else those whose id form (0_1f.TEXT) it is, with
// the tag as stored or as paths have it (idPath). Empty when none does.
std::vector<std::size_t> entriesNamed(const LoadedArchive& archive, const std::string& selector);

}  // namespace pak
}  // namespace gorv

#endif
