// The largest single allocation a piece of code makes, for tests that check
// that no count or length read from an archive reserves memory. The test
// program's operator new reports to it (AllocationWatch.cpp).
#ifndef GORVDUMP_TESTS_ALLOCATIONWATCH_H
#define GORVDUMP_TESTS_ALLOCATIONWATCH_H

#include <cstddef>

namespace allocwatch {

// Watches from construction to destruction (or stop()); one at a time.
class AllocationWatch {
public:
    AllocationWatch();
    ~AllocationWatch();
    AllocationWatch(const AllocationWatch&) = delete;
    AllocationWatch& operator=(const AllocationWatch&) = delete;

    void stop();
    // The largest size asked of operator new while watching.
    std::size_t largest() const;
};

}  // namespace allocwatch

#endif
