#include "AllocationWatch.h"

#include <cstdlib>
#include <new>

namespace {

bool watching = false;
std::size_t largestSeen = 0;

}  // namespace

// Replaces the program's operator new and delete, which all the others
// (arrays, nothrow) forward to. Kept in a file of its own so that no caller
// sees the bodies.
void* operator new(std::size_t n)
{
    if (watching && n > largestSeen)
        largestSeen = n;
    if (void* p = std::malloc(n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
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
