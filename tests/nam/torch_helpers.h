#pragma once

// libtorch counterparts of the library's pieces, for the reference tests.
#include <torch/torch.h>
#include <vector>

namespace namtest
{

// The library's fast tanh formula built from torch operations, step for step.
torch::Tensor fastTanhTorch(const torch::Tensor& x);

// Appends the values of a tensor, in memory order, to weights.
void appendTensor(std::vector<float>& weights, const torch::Tensor& tensor);

std::vector<float> toVector(const torch::Tensor& tensor);
torch::Tensor toTensor(const std::vector<float>& values);

} // namespace namtest
