#include "network.h"

#include "file_naming.h"

namespace drux
{

namespace
{

constexpr int kHiddenSize = 16;
constexpr int kInputConvolutionTaps = 64;

// One-channel FIR stage: no bias, no padding, so L samples give L - taps + 1.
torch::nn::Conv1d makeFilter(int outChannels, int taps)
{
    return torch::nn::Conv1d(torch::nn::Conv1dOptions(1, outChannels, taps).bias(false));
}

int secondFilterTaps(int mode)
{
    return mode == kModeAm4 ? 512 : 256;
}

bool isImpulseResponse(int mode)
{
    return mode == kModeIr1024 || mode == kModeIr2048;
}

} // namespace

int firstFilterTaps(int mode)
{
    switch (mode)
    {
    case kModeAm4:
        return 512;
    case kModeIr1024:
        return 1024;
    case kModeIr2048:
        return 2048;
    default:
        return 256;
    }
}

int receptiveFieldForMode(int mode)
{
    switch (mode)
    {
    case kModeAm4:
        return (firstFilterTaps(mode) - 1) + (secondFilterTaps(mode) - 1);
    case kModeIr1024:
    case kModeIr2048:
        return firstFilterTaps(mode) - 1;
    default:
        return (kInputConvolutionTaps - 1) + (firstFilterTaps(mode) - 1) +
               (secondFilterTaps(mode) - 1);
    }
}

RNN::RNN(bool useCudaDevice, int trainMode)
    : useCuda(useCudaDevice), receptiveField(receptiveFieldForMode(trainMode)), mode(trainMode)
{
    if (hasInputConvolution())
    {
        cnn = register_module("cnn", makeFilter(3, kInputConvolutionTaps));
    }
    fir1 = register_module("fir1", makeFilter(1, firstFilterTaps(mode)));
    if (hasGru())
    {
        rnn = register_module("rnn", torch::nn::GRU(torch::nn::GRUOptions(1, kHiddenSize)
                                                        .num_layers(1)
                                                        .bias(mode == kModeAm4)
                                                        .batch_first(true)));
        ln = register_module(
            "ln", torch::nn::Linear(torch::nn::LinearOptions(kHiddenSize, 1).bias(false)));
        fir2 = register_module("fir2", makeFilter(1, secondFilterTaps(mode)));
    }
}

RNN::~RNN() = default;

bool RNN::hasGru() const
{
    return !isImpulseResponse(mode);
}

bool RNN::hasInputConvolution() const
{
    // Every mode outside 1..3 is built and run as AM3, so layout and
    // forward pass always agree.
    return hasGru() && mode != kModeAm4;
}

torch::Tensor RNN::frontEnd(torch::Tensor x)
{
    if (hasInputConvolution())
    {
        const torch::Tensor c = cnn(x);
        const auto indexOptions = torch::TensorOptions().dtype(torch::kLong).device(c.device());
        const torch::Tensor c0 = c.index_select(1, torch::tensor({0}, indexOptions));
        const torch::Tensor c1 = c.index_select(1, torch::tensor({1}, indexOptions));
        const torch::Tensor c2 = c.index_select(1, torch::tensor({2}, indexOptions));
        x = c0 * c1 + c2;
    }
    x = fir1(x);
    if (hasInputConvolution())
    {
        x = torch::log(x + torch::sqrt(x * x + 1));
    }
    return x;
}

torch::Tensor RNN::forward(torch::Tensor x)
{
    x = frontEnd(x);
    if (!hasGru())
    {
        return x;
    }
    const torch::Tensor sequence = std::get<0>(rnn(x.transpose(1, 2)));
    return fir2(ln(sequence).transpose(1, 2));
}

std::pair<torch::Tensor, torch::Tensor> RNN::forwardWithState(torch::Tensor x, torch::Tensor h)
{
    x = frontEnd(x);
    if (!hasGru())
    {
        return {x, h};
    }
    auto result = rnn(x.transpose(1, 2), h);
    const torch::Tensor output = fir2(ln(std::get<0>(result)).transpose(1, 2));
    return {output, std::get<1>(result)};
}

} // namespace drux
