#pragma once

#include "common/train_mode.h"

#include <torch/torch.h>

namespace drux
{

// Error-to-signal losses over batches of single-channel blocks [B, 1, N].
// Filters run along the last axis; losses give one value for the whole batch
// and are differentiable. The first loss argument is the network output, the
// second the target (only the target enters the denominator).

// y[n] = x[n + 2] - 0.7225 x[n]: 1 - 0.7225 z^-2 without its first two outputs.
torch::Tensor twoTapPreEmphasis(const torch::Tensor& x);

// y[n] = x[n + 2] - 1.7 x[n + 1] + 0.7225 x[n]: (1 - 0.85 z^-1)^2 without its
// first two outputs.
torch::Tensor doublePreEmphasis(const torch::Tensor& x);

// The zero-phase signal with the magnitude spectrum of x; length N for even N.
torch::Tensor magnitudeOnly(const torch::Tensor& x);

// sum((target - output)^2) / (sum(target^2) + 1e-20), summed over the batch.
torch::Tensor esrLoss(const torch::Tensor& output, const torch::Tensor& target);

// Basic phase of the amplifier modes: ESR of the two-tap pre-emphasised signals.
torch::Tensor basicLoss(const torch::Tensor& output, const torch::Tensor& target);

// Fine-tuning phase: ESR of the zero-phase versions of the doubly
// pre-emphasised signals.
torch::Tensor fineLoss(const torch::Tensor& output, const torch::Tensor& target);

// Impulse-response modes: esrLoss in every phase; amplifier modes: basicLoss
// while phaseCounter is 0, fineLoss after.
torch::Tensor selectLoss(const torch::Tensor& output, const torch::Tensor& target, int phaseCounter,
                         halvex::TrainMode mode);

} // namespace drux
