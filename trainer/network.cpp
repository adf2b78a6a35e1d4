#include "network.h"

#include "elementwise_stages.h"
#include "file_naming.h"
#include "fir_filter.h"
#include "fused_gru.h"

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

// oneDNN's one-channel convolution is slow on the CPU, its backward above
// all; the hand-written FIR computes the same there. CUDA keeps the module.
torch::Tensor applyFilter(torch::nn::Conv1d& filter, const torch::Tensor& x)
{
    if (firFilterSupports(x, filter->weight))
    {
        return firFilter(x, filter->weight);
    }
    return filter(x);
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
    // On the CPU the element-wise stages run as single nodes on the kernel
    // threads; CUDA keeps the written-out libtorch operations.
    const bool fused = elementwiseStagesSupport(x);
    if (hasInputConvolution())
    {
        const torch::Tensor c = applyFilter(cnn, x);
        if (fused)
        {
            x = channelProductSum(c);
        }
        else
        {
            const auto indexOptions = torch::TensorOptions().dtype(torch::kLong).device(c.device());
            const torch::Tensor c0 = c.index_select(1, torch::tensor({0}, indexOptions));
            const torch::Tensor c1 = c.index_select(1, torch::tensor({1}, indexOptions));
            const torch::Tensor c2 = c.index_select(1, torch::tensor({2}, indexOptions));
            x = c0 * c1 + c2;
        }
    }
    x = applyFilter(fir1, x);
    if (hasInputConvolution())
    {
        x = fused ? inverseHyperbolicSine(x) : torch::log(x + torch::sqrt(x * x + 1));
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
    const auto initial = torch::zeros({1, x.size(0), kHiddenSize}, x.options());
    return applyFilter(fir2, recurrent(x.transpose(1, 2), initial).first.transpose(1, 2));
}

std::pair<torch::Tensor, torch::Tensor> RNN::forwardWithState(torch::Tensor x, torch::Tensor h)
{
    x = frontEnd(x);
    if (!hasGru())
    {
        return {x, h};
    }
    auto result = recurrent(x.transpose(1, 2), h);
    return {applyFilter(fir2, result.first.transpose(1, 2)), result.second};
}

std::pair<torch::Tensor, torch::Tensor> RNN::recurrent(torch::Tensor sequence, torch::Tensor h)
{
    // libtorch's CPU GRU runs step by step through thousands of small
    // operations; the fused one does the same arithmetic, read-out included,
    // in one pass each way. CUDA keeps libtorch's own (cuDNN) GRU.
    const auto weights = rnn->all_weights();
    if (fusedGruSupports(sequence, weights[1]))
    {
        const bool hasBias = weights.size() == 4;
        return fusedGru(sequence, h, weights[0], weights[1], ln->weight,
                        hasBias ? weights[2] : torch::Tensor(),
                        hasBias ? weights[3] : torch::Tensor());
    }
    auto result = rnn(sequence, h);
    return {ln(std::get<0>(result)), std::get<1>(result)};
}

} // namespace drux
