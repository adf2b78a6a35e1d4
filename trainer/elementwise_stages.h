#pragma once

#include <torch/torch.h>

namespace drux
{

// The AM3 front end's two element-wise stages as single autograd nodes on
// the CPU, run in chunks of batch rows on the kernel threads: as chains of
// libtorch operations they were a dozen passes over the batch on one thread.
// Both compute what the written-out libtorch expressions compute, and the
// same gradients.

// c: float [B, 3, L]; gives c0 * c1 + c2, [B, 1, L].
torch::Tensor channelProductSum(const torch::Tensor& c);

// x: float [B, 1, L]; gives log(x + sqrt(x * x + 1)), element-wise, worked
// out on |x| with the sign of x put back, so that large negative values do
// not cancel to minus infinity (see symmetricAsinh).
torch::Tensor inverseHyperbolicSine(const torch::Tensor& x);

// The same stage as written-out libtorch operations, for CUDA and as the
// reference of the fused one.
torch::Tensor symmetricAsinh(const torch::Tensor& x);

// Whether the two stages can run on this tensor: a CPU float tensor.
bool elementwiseStagesSupport(const torch::Tensor& x);

} // namespace drux
