#pragma once

#include <cstdint>
#include <functional>

namespace drux
{

// The worker threads of the fused kernels: one pool for the whole process,
// started on first use and kept, whose idle threads sleep instead of
// spinning, so a machine busy with other work loses no time to them.
// forEachChunk runs kernel(c) for every chunk c in [0, chunks) on the pool's
// threads and the calling thread. Chunks must be independent, so the result
// does not depend on how they are shared out. A call returns once every
// chunk is done; a thread that has not woken up by then is not waited for.
// The first exception a kernel throws is rethrown here once every chunk ran.
// A call made while another one runs (from a kernel or another thread) runs
// its chunks on the calling thread alone.

// Threads the kernels use, the calling thread included (at least 1). The
// default is one per core of the machine. Changed between calls only.
void setKernelThreads(int threads);
int kernelThreads();

void forEachChunk(int64_t chunks, const std::function<void(int64_t)>& kernel);

} // namespace drux
