#pragma once

#include <torch/torch.h>

namespace drux
{

// A one-input-channel FIR stage (Conv1d with no bias, no padding, stride 1)
// as one autograd node on the CPU, with hand-written forward and backward
// loops, because libtorch's (oneDNN's) convolution is slow for one channel
// and long kernels, above all its backward. It computes what
// torch::nn::Conv1d computes:
//   y[b, o, t] = sum_k weight[o, 0, k] * input[b, 0, t + k]
// input: float [B, 1, L]; weight: float [O, 1, K] with 1 <= K <= L (the
// Conv1d module's own weight tensor). Gives [B, O, L - K + 1] and the
// gradients of input and weight when they are required.
torch::Tensor firFilter(const torch::Tensor& input, const torch::Tensor& weight);

// Whether firFilter can run on these tensors: CPU float tensors.
bool firFilterSupports(const torch::Tensor& input, const torch::Tensor& weight);

} // namespace drux
