// Comparing two loaded archives entry by entry. Entries are matched by key
// (tag, identifier, compressed flag: flaggedEntryKey), the k-th entry of a
// key in A with the k-th of that key in B. The keys are sorted, not compared
// pairwise, so that archives of millions of entries match in n log n. The
// bytes of matched entries are compared through one window of each archive,
// read by position: memory stays the same whatever the entries' sizes, and
// entries stored one after the other cost a read per window instead of one
// each. Nothing is written to the console: each difference and each entry
// that cannot be compared is handed to the caller as it is found.
#ifndef GORV_PAK_OPS_DIFF_H
#define GORV_PAK_OPS_DIFF_H

#include <cstddef>
#include <cstdint>
#include <functional>

#include "pak/ops/Load.h"

namespace gorv {
namespace pak {

// No entry on that side.
const std::size_t noEntry = static_cast<std::size_t>(-1);

enum class DiffKind {
    onlyA,  // entry `a` has no partner in B
    onlyB,  // entry `b` has no partner in A
    bytes,  // the matched entries hold other bytes (or other lengths)
    name,   // the matched entries have other names (a name on one side only, or other bytes)
};

// An entry of one side whose bytes could not be compared.
struct DiffTrouble {
    int side = 0;            // 0 A, 1 B
    std::size_t entry = 0;
    bool pastEnd = false;    // its data runs past the end of its archive (`at` its end)
    const char* what = "";   // else "bytes" or "name": what could not be read, at `at`
    std::uint64_t at = 0;
};

// Told in this order: A's entries in table order (an entry without a
// partner; else, of the pair, trouble with the bytes, a bytes difference,
// trouble with the names, a name difference), then B's
// entries without a partner in table order. `difference` returns false to
// stop the comparison there.
struct DiffEvents {
    std::function<bool(DiffKind kind, std::size_t a, std::size_t b)> difference;
    std::function<void(const DiffTrouble&)> trouble;
};

struct DiffCounts {
    std::uint64_t onlyA = 0;
    std::uint64_t onlyB = 0;
    std::uint64_t otherBytes = 0;
    std::uint64_t otherName = 0;
    bool trouble = false;  // an entry could not be compared
    bool stopped = false;  // `difference` stopped the comparison

    std::uint64_t differences() const { return onlyA + onlyB + otherBytes + otherName; }
};

// Compares the entries of `a` and `b`. With `settleOnFirst`, once a
// difference is known no more bytes are read (no more bytes or name
// differences are told): the answer is "different" unless trouble turns
// up, and the checks that find trouble without reading (entries past the
// end) go on.
DiffCounts diffArchives(const LoadedArchive& a, const LoadedArchive& b, bool settleOnFirst, const DiffEvents& events);

}  // namespace pak
}  // namespace gorv

#endif
