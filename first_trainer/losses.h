#pragma once

#include <torch/torch.h>

namespace morvik
{

// First-order pre-emphasis along the last dimension: y[0] = x[0],
// y[n] = x[n] - 0.9 x[n-1]. Same shape as x [B, C, N].
torch::Tensor preEmphasis(const torch::Tensor& x);

// Error-to-signal ratio of the whole batch after pre-emphasis:
// sum((P - Q)^2) / (sum(P^2) + 1e-10), P of the target, Q of the output.
torch::Tensor preEmphasisEsrLoss(const torch::Tensor& output, const torch::Tensor& target);

} // namespace morvik
