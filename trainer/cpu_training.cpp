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
    // main has set the variable by this rule already; programs that set none
    // (the benchmarks) get the same rule here.
    return halvex::threadsForValue(std::getenv("OMP_NUM_THREADS"),
                                   std::thread::hardware_concurrency());
}

void prepareCpuTraining()
{
    setKernelThreads(trainingThreads());
    at::set_num_threads(1);
    mallopt(M_MMAP_THRESHOLD, kHeapBlockLimit);
    mallopt(M_TRIM_THRESHOLD, 2 * kHeapBlockLimit);
}

} // namespace drux
