#pragma once

#include <cstddef>

// While alive, every allocation through operator new of at least bytes fails
// with std::bad_alloc on the constructing thread, as on a machine whose memory
// ran out, while smaller ones go through. The replaced operator new lives in
// failing_allocation.cpp, which a suite lists among its own sources.
class LargeAllocationsFail
{
public:
    explicit LargeAllocationsFail(std::size_t bytes);
    ~LargeAllocationsFail();
    LargeAllocationsFail(const LargeAllocationsFail&) = delete;
    LargeAllocationsFail& operator=(const LargeAllocationsFail&) = delete;
};
