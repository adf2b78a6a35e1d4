#pragma once

namespace drux
{

// Settings of the process for training on the CPU, made once before the
// first batch:
// - the fused kernels, where nearly all the work is, use one thread per core
//   of the machine, unless OMP_NUM_THREADS gives the count (cut to what the
//   machine can use);
// - libtorch's own operations (loss, optimiser step, batch assembly: small
//   tensors) run on the calling thread: its OpenMP threads spin after every
//   operation, which costs more than it saves on tensors of this size and
//   brings training to a crawl on a machine busy with other work;
// - memory freed by one batch stays with the process for the next one: a
//   batch allocates the same large tensors every time, and handing them back
//   to the system and taking them again costs a page fault per 4 KiB and the
//   zeroing of every page.
void prepareCpuTraining();

// The thread count OMP_NUM_THREADS asks for (at most halvex::mostThreads of
// the machine), or one per core of the machine.
int trainingThreads();

} // namespace drux
