#include "cpu_training.h"

#include <ATen/Parallel.h>

#include <malloc.h>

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

void prepareCpuTraining()
{
    const char* requested = std::getenv("OMP_NUM_THREADS");
    if (requested == nullptr || *requested == '\0')
    {
        const unsigned cores = std::thread::hardware_concurrency();
        if (cores > 0)
        {
            at::set_num_threads(static_cast<int>(cores));
        }
    }
    mallopt(M_MMAP_THRESHOLD, kHeapBlockLimit);
    mallopt(M_TRIM_THRESHOLD, 2 * kHeapBlockLimit);
}

} // namespace drux
