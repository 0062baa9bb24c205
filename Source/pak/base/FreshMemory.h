// The large tables of archives with millions of entries (records, names,
// paths, hash tables) take fresh memory, and the system zeroes every page
// of it at its first touch: for a million entries that is a good part of
// the work, and more on a virtual machine whose host takes freed memory
// back and must back each page anew. These helpers reserve such tables
// and move the zeroing to a thread that would otherwise wait.
//
// Huge pages are not asked for: they spare page faults on memory the host
// still backs, but where it has taken the memory back a 2 MiB page costs
// several times what its 512 small pages cost (bench/RESULTS.md, "gorvpak
// after the mapped tables").
#ifndef GORV_PAK_FRESHMEMORY_H
#define GORV_PAK_FRESHMEMORY_H

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace gorv {
namespace pak {

// Has the system back [p, p + bytes) with memory now (Linux 5.14 and later;
// elsewhere nothing), so that a later first write there costs no page
// fault: done on a thread that would otherwise wait, the zeroing is off the
// way of the one that writes the table. Harmless on memory already in use,
// or given back meanwhile.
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

}  // namespace pak
}  // namespace gorv

#endif
