#include "AllocationWatch.h"

#include <cstdlib>
#include <new>

namespace {

bool watching = false;
std::size_t largestSeen = 0;

}  // namespace

// Replaces the program's operator new and delete, and their array and
// nothrow forms (std::stable_sort's buffer comes from the nothrow one):
// libstdc++ forwards those to the plain ones, but a sanitizer's runtime
// replaces each form on its own, and memory from its nothrow new freed
// here would be a mismatch. Kept in a file of its own so that no caller
// sees the bodies.
void* operator new(std::size_t n)
{
    if (watching && n > largestSeen)
        largestSeen = n;
    if (void* p = std::malloc(n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t n)
{
    return ::operator new(n);
}

void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    try {
        return ::operator new(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept
{
    return ::operator new(n, tag);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

namespace allocwatch {

AllocationWatch::AllocationWatch()
{
    largestSeen = 0;
    watching = true;
}

AllocationWatch::~AllocationWatch()
{
    watching = false;
}

void AllocationWatch::stop()
{
    watching = false;
}

std::size_t AllocationWatch::largest() const
{
    return largestSeen;
}

}  // namespace allocwatch
