#pragma once

namespace drux
{

// Settings of the process for training on the CPU, made once before the
// first batch:
// - libtorch and the fused kernels use one thread per core of the machine,
//   unless OMP_NUM_THREADS gives the count (libtorch's own default is half
//   the cores);
// - memory freed by one batch stays with the process for the next one:
//   a batch allocates the same large tensors every time, and handing them
//   back to the system and taking them again costs a page fault per 4 KiB
//   and the zeroing of every page.
void prepareCpuTraining();

} // namespace drux
