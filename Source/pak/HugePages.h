// A hint for the large tables of archives with millions of entries (the
// records, names, paths and hash tables): on Linux, where transparent huge
// pages are offered on request (madvise mode, as on Debian), the memory is
// backed by 2 MiB pages. A table of 100 MiB then takes some fifty page
// faults instead of 25,000, and its random look-ups miss the TLB far less:
// listing a million entries took 0.63 s of user time with huge pages for
// all large allocations against 1.0 s without (glibc's hugetlb tunable, for
// the measurement). Elsewhere, and for ranges holding no whole huge page,
// it does nothing.
#ifndef GORV_PAK_HUGEPAGES_H
#define GORV_PAK_HUGEPAGES_H

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace gorv {
namespace pak {

// Asks for huge pages for the whole huge pages within [p, p + bytes); best
// made before the memory is first touched.
inline void adviseHugePages(const void* p, std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const std::uintptr_t huge = std::uintptr_t(2) << 20;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t begin = (start + huge - 1) & ~(huge - 1);
    const std::uintptr_t end = (start + bytes) & ~(huge - 1);
    if (end > begin)
        (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

// Has the system back [p, p + bytes) with memory now (Linux 5.14 and later;
// elsewhere nothing), so that a later first write there costs no page
// fault. Zeroing fresh pages is the larger part of reading the tables of a
// million entries, and more so on a virtual machine whose host must back
// each page anew: done on a thread that would otherwise wait, it is off the
// way of the one that reads. Harmless on memory already in use, or given
// back meanwhile.
inline void populateAhead(const void* p, std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    const std::uintptr_t page = 4096;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t begin = start & ~(page - 1);
    if (bytes != 0)
        (void)madvise(reinterpret_cast<void*>(begin), start + bytes - begin, MADV_POPULATE_WRITE);
#else
    (void)p;
    (void)bytes;
#endif
}

// Reserves room for `n` elements and asks for huge pages for it.
template <typename Vector>
void reserveLarge(Vector& v, std::size_t n)
{
    v.reserve(n);
    adviseHugePages(v.data(), v.capacity() * sizeof(typename Vector::value_type));
}

}  // namespace pak
}  // namespace gorv

#endif
