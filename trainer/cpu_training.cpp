#include "trainer/cpu_training.h"

#include "trainer/kernel_threads.h"

#include "common/thread_count.h"

#include <ATen/Parallel.h>

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace drux
{

namespace
{

// Blocks up to this size come from the heap, and the heap keeps up to twice
// as much free memory, instead of mapping and unmapping each large block.
constexpr int kHeapBlockLimit = 256 * 1024 * 1024;

} // namespace

int trainingThreads()
{
    const char* requested = std::getenv("OMP_NUM_THREADS");
    if (requested != nullptr)
    {
        // main has cut the variable already; programs that set none (the
        // benchmarks) get the same rule here.
        const int most = halvex::mostThreads(std::thread::hardware_concurrency());
        if (halvex::asksForMoreThreads(requested, most))
        {
            return most;
        }
        const int threads = std::atoi(requested);
        if (threads > 0)
        {
            return threads;
        }
    }
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

void prepareCpuTraining()
{
    setKernelThreads(trainingThreads());
    at::set_num_threads(1);
    mallopt(M_MMAP_THRESHOLD, kHeapBlockLimit);
    mallopt(M_TRIM_THRESHOLD, 2 * kHeapBlockLimit);
}

} // namespace drux
