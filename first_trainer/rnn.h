#pragma once

#include <torch/torch.h>

namespace morvik
{

// The AM2 network: x [B, 1, 1342] -> [B, 1, 769]. A 3-channel 64-tap
// convolution combined as c0 * c1 + c2, a 256-tap FIR, asinh shaping, a GRU
// (16 hidden, no bias) over the 1024 samples from a zero state, a linear
// read-out and a second 256-tap FIR. Submodules are registered as "cnn",
// "fir1", "rnn", "ln", "fir2" (1536 floats); all parameters start on the CPU.
struct RNN : torch::nn::Module
{
    RNN(int32_t hiddenSize, bool useCuda);

    torch::Tensor forward(const torch::Tensor& x);

    bool useCuda = false;
    torch::nn::GRU rnn{nullptr};
    torch::nn::Linear ln{nullptr};
    torch::nn::Conv1d cnn{nullptr};
    torch::nn::Conv1d fir1{nullptr};
    torch::nn::Conv1d fir2{nullptr};
    int32_t hiddenSize = 16;
};

// log(x + sqrt(x * x + 1)) as written, not the library's asinh: the unit
// runs this formula, so large negative values reach minus infinity here too.
torch::Tensor asinhShaping(const torch::Tensor& x);

} // namespace morvik
