#pragma once

#include <ATen/Parallel.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>

namespace drux
{

// Runs kernel(c) for every chunk c in [0, chunks) on up to libtorch's
// intra-op thread count, the calling thread included. The chunks run on
// libtorch's own OpenMP thread pool, which lives for the whole run: threads
// started per call cost their start-up every time and, worse, compete for
// the cores with the pool's threads, which spin for a while after each
// libtorch operation. Chunks must be independent, so the result does not
// depend on how they are shared out. The first exception a kernel throws is
// rethrown here once every thread stopped.
template <typename Kernel> void forEachChunk(int64_t chunks, const Kernel& kernel)
{
    const int threads =
        static_cast<int>(std::min<int64_t>(std::max(at::get_num_threads(), 1), chunks));
    std::atomic<int64_t> next{0};
    std::mutex failureLock;
    std::exception_ptr failure;
#pragma omp parallel num_threads(threads)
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
    }
    if (failure)
    {
        std::rethrow_exception(failure);
    }
}

} // namespace drux
