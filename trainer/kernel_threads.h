#pragma once

#include <algorithm>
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

// A batch's rows split in order into chunks of rowsPerChunk rows, the last
// chunk taking what is left; chunk c is rows [first, last). Kernels pass a
// fixed chunk size, never one from the thread count, so the split, and any
// sum over it, is the same on every thread count.
struct RowChunk
{
    int64_t first;
    int64_t last;
};

inline int64_t rowChunkCount(int64_t rows, int64_t rowsPerChunk)
{
    return (rows + rowsPerChunk - 1) / rowsPerChunk;
}

inline RowChunk rowChunk(int64_t chunk, int64_t rows, int64_t rowsPerChunk)
{
    const int64_t first = chunk * rowsPerChunk;
    return {first, std::min(rows, first + rowsPerChunk)};
}

// Runs kernel(chunk, first, last) for every chunk of the split with forEachChunk.
template <typename RowKernel>
void forEachRowChunk(int64_t rows, int64_t rowsPerChunk, const RowKernel& kernel)
{
    forEachChunk(rowChunkCount(rows, rowsPerChunk),
                 [&](int64_t chunk)
                 {
                     const RowChunk r = rowChunk(chunk, rows, rowsPerChunk);
                     kernel(chunk, r.first, r.last);
                 });
}

// sum[i] = the sum over c < chunks of partials[c * size + i], added in chunk
// order from zero, so the total does not depend on how the chunks ran.
void sumChunkPartials(const float* partials, int64_t chunks, int64_t size, float* sum);

} // namespace drux
