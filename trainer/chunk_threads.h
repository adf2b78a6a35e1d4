#pragma once

#include <ATen/Parallel.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace drux
{

// Runs kernel(c) for every chunk c in [0, chunks) on up to libtorch's
// intra-op thread count, the calling thread included. Plain threads:
// libtorch's at::parallel_for is inline OpenMP code that runs serially in a
// library compiled without OpenMP, as this one is. Chunks must be
// independent, so the result does not depend on how they are shared out. The
// first exception a kernel throws is rethrown here once every thread stopped.
template <typename Kernel> void forEachChunk(int64_t chunks, const Kernel& kernel)
{
    const int64_t threads = std::min<int64_t>(std::max(at::get_num_threads(), 1), chunks);
    std::atomic<int64_t> next{0};
    std::mutex failureLock;
    std::exception_ptr failure;
    auto work = [&]()
    {
        try
        {
            for (int64_t c = next++; c < chunks; c = next++)
            {
                kernel(c);
            }
        }
        catch (...)
        {
            next = chunks;
            std::lock_guard<std::mutex> guard(failureLock);
            failure = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(static_cast<size_t>(std::max<int64_t>(threads - 1, 0)));
    for (int64_t i = 1; i < threads; ++i)
    {
        try
        {
            helpers.emplace_back(work);
        }
        catch (const std::system_error&)
        {
            break; // fewer helpers; this thread takes the remaining chunks
        }
    }
    work();
    for (std::thread& helper : helpers)
    {
        helper.join();
    }
    if (failure)
    {
        std::rethrow_exception(failure);
    }
}

} // namespace drux
