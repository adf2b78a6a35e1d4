#include "trainer/network.h"

#include "trainer/elementwise_stages.h"
#include "trainer/fir_filter.h"
#include "trainer/fused_gru.h"

namespace drux
{

namespace
{

constexpr int kHiddenSize = 16;
constexpr int kInputConvolutionChannels = 3;

// One-channel FIR stage: no bias, no padding, so L samples give L - taps + 1.
torch::nn::Conv1d makeFilter(int outChannels, int taps)
{
    return torch::nn::Conv1d(torch::nn::Conv1dOptions(1, outChannels, taps).bias(false));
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

RNN::RNN(bool useCudaDevice, halvex::TrainMode trainMode)
    : useCuda(useCudaDevice), mode(halvex::modeFacts(trainMode).trainedAs),
      receptiveField(halvex::modeFacts(mode).receptiveField())
{
    const halvex::ModeFacts& facts = halvex::modeFacts(mode);
    if (hasInputConvolution())
    {
        cnn = register_module("cnn",
                              makeFilter(kInputConvolutionChannels, facts.inputConvolutionTaps));
    }
    fir1 = register_module("fir1", makeFilter(1, facts.firstFilterTaps));
    if (hasGru())
    {
        rnn = register_module("rnn", torch::nn::GRU(torch::nn::GRUOptions(1, kHiddenSize)
                                                        .num_layers(1)
                                                        .bias(facts.gruBias)
                                                        .batch_first(true)));
        ln = register_module(
            "ln", torch::nn::Linear(torch::nn::LinearOptions(kHiddenSize, 1).bias(false)));
        fir2 = register_module("fir2", makeFilter(1, facts.secondFilterTaps));
    }
}

RNN::~RNN() = default;

bool RNN::hasGru() const
{
    return !halvex::modeFacts(mode).impulseResponse;
}

bool RNN::hasInputConvolution() const
{
    return halvex::modeFacts(mode).inputConvolutionTaps > 0;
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
        x = fused ? inverseHyperbolicSine(x) : symmetricAsinh(x);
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
