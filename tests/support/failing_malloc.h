// A malloc that can be told to fail: this test program's malloc and free
// stand in front of the C runtime's for the whole process, the library
// included. While armed, every malloc is counted, the one at the chosen
// index returns null, and every block handed out is tracked until freed.
#ifndef SARVETKU_TESTS_SUPPORT_FAILING_MALLOC_H
#define SARVETKU_TESTS_SUPPORT_FAILING_MALLOC_H

#include <cstddef>

namespace sarvetku_test {

struct AllocationReport {
    std::size_t allocations = 0;  // malloc calls made while armed
    std::size_t failed = 0;       // of them, the ones made to fail
    std::size_t unreleased = 0;   // blocks obtained while armed and not freed
    std::size_t foreignFrees = 0; // frees of blocks not obtained while armed
};

// Arms the interposer: the malloc call with index failAt (0-based) fails;
// SIZE_MAX fails none. Only one thread may allocate while armed.
void armAllocations(std::size_t failAt);
AllocationReport disarmAllocations();

}  // namespace sarvetku_test

#endif
