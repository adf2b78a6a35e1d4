#include "tests/support/failing_allocation.h"

#include <cstdlib>
#include <new>

namespace
{
// 0: nothing fails.
thread_local std::size_t failingFrom = 0;
} // namespace

LargeAllocationsFail::LargeAllocationsFail(std::size_t bytes)
{
    failingFrom = bytes;
}

LargeAllocationsFail::~LargeAllocationsFail()
{
    failingFrom = 0;
}

// The library's own operator new, but for the sizes made to fail. The array
// and non-throwing forms call this one.
void* operator new(std::size_t size)
{
    if (failingFrom != 0 && size >= failingFrom)
    {
        throw std::bad_alloc();
    }
    for (;;)
    {
        if (void* block = std::malloc(size == 0 ? 1 : size))
        {
            return block;
        }
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr)
        {
            throw std::bad_alloc();
        }
        handler();
    }
}
