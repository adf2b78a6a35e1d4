/*
 * Builds the AM2 network's layers and runs them in sequence: a three-channel convolution with
 * combined channels, an FIR, asinh shaping, a GRU across time, a linear read-out and a final FIR.
 * forward makes its index tensors on the device that useCuda names, so the input must sit on that
 * same device.
 */
#include "first_trainer/rnn.h"

namespace morvik
{

namespace
{

torch::nn::Conv1d makeFir(int64_t channelsOut, int64_t taps)
{
    // One input channel, no padding and no bias, so each output is taps - 1 samples shorter than
    // its input.
    return torch::nn::Conv1d(torch::nn::Conv1dOptions(1, channelsOut, taps)
                                 .stride(1)
                                 .padding(0)
                                 .dilation(1)
                                 .groups(1)
                                 .bias(false));
}

} // namespace

RNN::RNN(int32_t hiddenSize, bool useCuda) : useCuda(useCuda), hiddenSize(hiddenSize)
{
    // The registration order is the parameter order the optimiser receives.
    cnn = register_module("cnn", makeFir(3, 64));
    fir1 = register_module("fir1", makeFir(1, 256));
    rnn = register_module(
        "rnn",
        torch::nn::GRU(
            torch::nn::GRUOptions(1, hiddenSize).num_layers(1).bias(false).batch_first(true)));
    ln = register_module("ln",
                         torch::nn::Linear(torch::nn::LinearOptions(hiddenSize, 1).bias(false)));
    fir2 = register_module("fir2", makeFir(1, 256));
}

torch::Tensor asinhShaping(const torch::Tensor& x)
{
    return torch::log(x + torch::sqrt(x * x + 1));
}

torch::Tensor RNN::forward(const torch::Tensor& input)
{
    const auto indexOptions =
        torch::TensorOptions().dtype(torch::kInt32).device(useCuda ? torch::kCUDA : torch::kCPU);
    const torch::Tensor index2 = torch::full({1}, 2, indexOptions);
    const torch::Tensor index1 = torch::full({1}, 1, indexOptions);
    const torch::Tensor index0 = torch::full({1}, 0, indexOptions);

    // Length trace: 1342 samples lose 63 here (1279), 255 in fir1 (1024) and 255 in fir2 (769).
    torch::Tensor x = cnn->forward(input);
    const torch::Tensor c2 = x.index_select(1, index2);
    const torch::Tensor c1 = x.index_select(1, index1);
    const torch::Tensor c0 = x.index_select(1, index0);
    x = c0 * c1 + c2;
    x = fir1->forward(x);
    x = asinhShaping(x);
    const int64_t steps = x.size(2);
    // The single channel moves to the feature axis, so the batch-first GRU steps through the 1024
    // samples as time.
    x = x.reshape({-1, steps, 1});
    x = std::get<0>(rnn->forward(x));
    x = ln->forward(x);
    // The linear layer's one output per step becomes a single channel again for the last FIR.
    x = x.reshape({-1, 1, steps});
    return fir2->forward(x);
}

} // namespace morvik
