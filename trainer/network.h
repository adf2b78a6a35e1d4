#pragma once

#include "common/train_mode.h"

#include <torch/torch.h>

#include <utility>

namespace drux
{

// The trainer's network, laid out by the mode table. Amplifier modes: [cnn,
// AM3 only] -> fir1 -> [asinh, AM3 only] -> GRU(1 -> 16) -> linear(16 -> 1)
// -> fir2; impulse-response modes: fir1 alone. A NAM conversion builds the
// network it trains (AM3). Takes [B, 1, L] and gives [B, 1, L - receptiveField].
// Modules are registered as "cnn", "fir1", "rnn", "ln", "fir2" (those the
// mode has, in that order) and keep libtorch's default initial values.
class RNN : public torch::nn::Module
{
public:
    RNN(bool useCuda, halvex::TrainMode mode);
    ~RNN() override;

    torch::Tensor forward(torch::Tensor x);

    // Same as forward, but the GRU starts from state h ([1, B, 16]) and its
    // final state is returned; impulse-response modes give h back unchanged.
    std::pair<torch::Tensor, torch::Tensor> forwardWithState(torch::Tensor x, torch::Tensor h);

    // The GRU and its read-out over [B, T, 1] from state h: fused on the
    // CPU, libtorch's modules on CUDA. Gives (read-out [B, T, 1], final state).
    std::pair<torch::Tensor, torch::Tensor> recurrent(torch::Tensor sequence, torch::Tensor h);

    bool hasGru() const;
    bool hasInputConvolution() const;

    bool useCuda;
    torch::nn::GRU rnn{nullptr};
    torch::nn::Linear ln{nullptr};
    torch::nn::Conv1d cnn{nullptr};
    torch::nn::Conv1d fir1{nullptr};
    torch::nn::Conv1d fir2{nullptr};
    halvex::TrainMode mode;
    int receptiveField;

private:
    torch::Tensor frontEnd(torch::Tensor x);
};

} // namespace drux
