// Each architecture against an independent reference built from libtorch's own
// layers, with random weights and signals; and block-size independence.
#include "tests/nam/nam_test_helpers.h"
#include "tests/nam/torch_helpers.h"

#include "nam/kernels.h"
#include "nam/model_loader.h"

#include <functional>
#include <gtest/gtest.h>

using namespace namtest;
using nlohmann::json;

namespace
{

// Outputs may differ from the reference by summation order only.
constexpr float tolerance = 1e-4f;
// Zero samples in front of the reference signal: longer than any test model's
// receptive field, so the reference starts from the same settled state as a
// model after its warm-up.
constexpr long settle = 600;

using TensorFunction = std::function<torch::Tensor(const torch::Tensor&)>;

// The reference of a named activation; "Tanh" is the fast one in a model
// loaded with fast tanh.
TensorFunction activationFor(const std::string& name, bool fastTanh)
{
    // An unrecognised name falls through to sigmoid, and the "Sigmoid" case relies on this.
    if (name == "Fasttanh" || (name == "Tanh" && fastTanh))
        return fastTanhTorch;
    if (name == "Tanh")
        return [](const torch::Tensor& x) { return torch::tanh(x); };
    if (name == "ReLU")
        return [](const torch::Tensor& x) { return torch::relu(x); };
    if (name == "LeakyReLU")
        return [](const torch::Tensor& x) { return torch::leaky_relu(x, 0.01); };
    if (name == "Hardtanh")
        return [](const torch::Tensor& x) { return torch::hardtanh(x); };
    return [](const torch::Tensor& x) { return torch::sigmoid(x); };
}

// Keeps the last length steps of the time axis (dimension 2) of a [batch, channels, time] tensor.
// This lines earlier tensors up with the shorter output of an unpadded dilated convolution. For
// example, kernel 3 with dilation 2 over 100 steps gives 96 columns, so 4 are dropped from the
// front.
torch::Tensor lastColumns(const torch::Tensor& x, long length)
{
    return x.narrow(2, x.size(2) - length, length);
}

// Shapes the padded signal as [1, 1, settle + n], the batch, channel and time layout Conv1d takes.
torch::Tensor paddedInput(const std::vector<float>& signal)
{
    return torch::cat({torch::zeros({settle}), toTensor(signal)}).reshape({1, 1, -1});
}

// A model file and the reference that renders a signal the way it should.
struct ReferenceModel
{
    json file;
    // Maps an input signal to the expected output, sample for sample and of the same length.
    std::function<std::vector<float>(const std::vector<float>&)> reference;
};

// ConvNet ----------------------------------------------------------------------

struct ConvNetCase
{
    int channels;
    std::vector<int> dilations;
    bool batchnorm;
    std::string activation;
    bool fastTanh;
};

// Weights are appended in the order the model file lists them. For each stage: the kernel-2 conv
// weight, then either the batchnorm mean, variance, scale, shift and eps, or the conv bias. The
// head weight and bias come last.
ReferenceModel makeConvNet(const ConvNetCase& c, unsigned seed)
{
    // The default initialisation of the Conv1d and Linear modules draws from torch's generator, so
    // the seed fixes every weight.
    torch::manual_seed(seed);
    std::vector<float> weights;
    // Held through shared pointers so the reference lambda, which captures by value, uses the same
    // modules whose weights went into the file.
    auto convs = std::make_shared<std::vector<torch::nn::Conv1d>>();
    auto norms = std::make_shared<std::vector<torch::nn::BatchNorm1d>>();
    for (size_t k = 0; k < c.dilations.size(); ++k)
    {
        const int in = k == 0 ? 1 : c.channels;
        torch::nn::Conv1d conv(torch::nn::Conv1dOptions(in, c.channels, 2)
                                   .dilation(c.dilations[k])
                                   .bias(!c.batchnorm));
        appendTensor(weights, conv->weight);
        if (c.batchnorm)
        {
            torch::nn::BatchNorm1d norm(torch::nn::BatchNorm1dOptions(c.channels).eps(1e-3));
            // Random statistics and affine terms, so batchnorm is not close to an identity and its
            // use is actually tested.
            norm->running_mean.uniform_(-0.5, 0.5);
            norm->running_var.uniform_(0.5, 2.0);
            norm->weight.data().uniform_(0.5, 1.5);
            norm->bias.data().uniform_(-0.5, 0.5);
            // Evaluation mode makes forward use the running statistics written to the file, not
            // the statistics of the batch.
            norm->eval();
            appendTensor(weights, norm->running_mean);
            appendTensor(weights, norm->running_var);
            appendTensor(weights, norm->weight);
            appendTensor(weights, norm->bias);
            // The eps value travels as a weight and must match the 1e-3 given to the reference
            // module.
            weights.push_back(1e-3f);
            norms->push_back(norm);
        }
        else
        {
            appendTensor(weights, conv->bias);
        }
        convs->push_back(conv);
    }
    torch::nn::Linear head(c.channels, 1);
    appendTensor(weights, head->weight);
    appendTensor(weights, head->bias);

    const json config{{"channels", c.channels},
                      {"dilations", c.dilations},
                      {"batchnorm", c.batchnorm},
                      {"activation", c.activation}};
    ReferenceModel model{namFile("ConvNet", config, weights), {}};
    const bool batchnorm = c.batchnorm;
    const TensorFunction f = activationFor(c.activation, c.fastTanh);
    model.reference = [=](const std::vector<float>& signal) mutable
    {
        torch::NoGradGuard noGrad;
        torch::Tensor x = paddedInput(signal);
        for (size_t k = 0; k < convs->size(); ++k)
        {
            x = (*convs)[k]->forward(x);
            if (batchnorm)
                x = (*norms)[k]->forward(x);
            x = f(x);
        }
        // Transposed to [1, time, channels] so the Linear head maps channels to one output at each
        // step. The conv stack has already shortened the time axis by the sum of the dilations.
        const torch::Tensor y = head->forward(x.transpose(1, 2)).reshape({-1});
        // Keeps the last signal.size() outputs. For example, 600 + 700 samples with dilations 1,
        // 2, 4 give 1293 outputs, and the first 593 are dropped.
        return toVector(y.narrow(0, y.size(0) - static_cast<long>(signal.size()),
                                 static_cast<long>(signal.size())));
    };
    return model;
}

// LSTM -------------------------------------------------------------------------

struct LstmCase
{
    int layers;
    int hidden;
    bool fastTanh;
};

// Plain tensors shared by both references and the file, so the exact and stepwise cells see
// identical numbers.
struct LstmParts
{
    std::vector<torch::Tensor> weightsIh, weightsHh, biases, h0, c0;
    torch::nn::Linear head{nullptr};
};

// The reference is libtorch's LSTM for exact gates, and a step-by-step cell
// with the fast functions for fast gates.
ReferenceModel makeLstm(const LstmCase& c, unsigned seed, bool fastGates)
{
    torch::manual_seed(seed);
    auto parts = std::make_shared<LstmParts>();
    std::vector<float> weights;
    const int h = c.hidden;
    // Each layer draws input and recurrent matrices of 4h rows, one bias and initial h and c
    // states, all uniform in [-0.5, 0.5).
    for (int k = 0; k < c.layers; ++k)
    {
        const int in = k == 0 ? 1 : h;
        parts->weightsIh.push_back(torch::rand({4 * h, in}) - 0.5);
        parts->weightsHh.push_back(torch::rand({4 * h, h}) - 0.5);
        parts->biases.push_back(torch::rand({4 * h}) - 0.5);
        parts->h0.push_back(torch::rand({h}) - 0.5);
        parts->c0.push_back(torch::rand({h}) - 0.5);
        // The file stores the input and recurrent matrices joined side by side as one 4h x (in +
        // h) matrix, followed by the bias, h0 and c0.
        appendTensor(weights, torch::cat({parts->weightsIh[k], parts->weightsHh[k]}, 1));
        appendTensor(weights, parts->biases[k]);
        appendTensor(weights, parts->h0[k]);
        appendTensor(weights, parts->c0[k]);
    }
    parts->head = torch::nn::Linear(h, 1);
    appendTensor(weights, parts->head->weight);
    appendTensor(weights, parts->head->bias);

    const json config{{"num_layers", c.layers}, {"input_size", 1}, {"hidden_size", h}};
    ReferenceModel model{namFile("LSTM", config, weights), {}};
    // Without "sample_rate" the model warms up with one block of 512 zeros.
    const long warmUp = 512;
    const int layers = c.layers;
    model.reference = [=](const std::vector<float>& signal) mutable
    {
        torch::NoGradGuard noGrad;
        const torch::Tensor input =
            torch::cat({torch::zeros({warmUp}), toTensor(signal)}).reshape({-1, 1, 1});
        torch::Tensor hidden;
        if (!fastGates)
        {
            torch::nn::LSTM lstm(torch::nn::LSTMOptions(1, h).num_layers(layers));
            for (int k = 0; k < layers; ++k)
            {
                const std::string suffix = "_l" + std::to_string(k);
                lstm->named_parameters()["weight_ih" + suffix].copy_(parts->weightsIh[k]);
                lstm->named_parameters()["weight_hh" + suffix].copy_(parts->weightsHh[k]);
                lstm->named_parameters()["bias_ih" + suffix].copy_(parts->biases[k]);
                // Torch adds two bias vectors. The model's single bias goes into bias_ih and
                // bias_hh is zeroed, so their sum is that single bias.
                lstm->named_parameters()["bias_hh" + suffix].zero_();
            }
            // Initial states stacked to [layers, batch 1, h], one row per layer, as LSTM::forward
            // takes them.
            const auto state = std::make_tuple(torch::stack(parts->h0).reshape({layers, 1, h}),
                                               torch::stack(parts->c0).reshape({layers, 1, h}));
            hidden = std::get<0>(lstm->forward(input, state)).reshape({-1, h});
        }
        else
        {
            // Logistic function built from fast tanh, using sigmoid(v) = (tanh(v / 2) + 1) / 2.
            auto sigma = [](const torch::Tensor& v)
            { return (fastTanhTorch(0.5f * v) + 1.0f) * 0.5f; };
            std::vector<torch::Tensor> hs = parts->h0, cs = parts->c0;
            std::vector<torch::Tensor> outputs;
            for (long t = 0; t < input.size(0); ++t)
            {
                torch::Tensor x = input[t].reshape({1});
                for (int k = 0; k < layers; ++k)
                {
                    const torch::Tensor g = torch::matmul(parts->weightsIh[k], x) +
                                            torch::matmul(parts->weightsHh[k], hs[k]) +
                                            parts->biases[k];
                    // The chunks follow torch's gate order: input, forget, cell, output. So c = i
                    // * tanh(g) + f * c and h = o * tanh(c).
                    const auto gates = g.chunk(4);
                    cs[k] = sigma(gates[0]) * fastTanhTorch(gates[2]) + sigma(gates[1]) * cs[k];
                    hs[k] = sigma(gates[3]) * fastTanhTorch(cs[k]);
                    // Each layer's new h feeds the next layer at the same time step; the top
                    // layer's h is the step's output.
                    x = hs[k];
                }
                outputs.push_back(x);
            }
            hidden = torch::stack(outputs);
        }
        const torch::Tensor y = parts->head->forward(hidden).reshape({-1});
        // Drops the 512 warm-up outputs. With a 700-sample signal, outputs 512 through 1211 are
        // returned.
        return toVector(y.narrow(0, warmUp, static_cast<long>(signal.size())));
    };
    return model;
}

// WaveNet ----------------------------------------------------------------------

struct GroupCase
{
    int channels;
    int headSize;
    int kernelSize;
    std::vector<int> dilations;
    std::string activation;
    bool gated;
    bool headBias;
};

struct WaveNetCase
{
    std::vector<GroupCase> groups;
    bool fastTanh;
};

// One dilated layer: conv over the layer input, mix adding the one-channel condition, and residual
// mapping the activation back onto the layer input.
struct RefLayer
{
    torch::nn::Conv1d conv{nullptr}, mix{nullptr}, residual{nullptr};
};

struct RefGroup
{
    GroupCase params;
    torch::nn::Conv1d inputProjection{nullptr}, headProjection{nullptr};
    std::vector<RefLayer> layers;
};

// Weights are appended in the file's order. For each group: the input projection, then per layer
// the conv weight and bias, the mix weight and the residual weight and bias, then the head
// projection and optional bias. The head scale comes last.
ReferenceModel makeWaveNet(const WaveNetCase& c, unsigned seed)
{
    torch::manual_seed(seed);
    auto groups = std::make_shared<std::vector<RefGroup>>();
    std::vector<float> weights;
    json layersJson = json::array();
    int inputSize = 1;
    for (const GroupCase& g : c.groups)
    {
        RefGroup group;
        group.params = g;
        // Gated layers produce twice the channels: the first half goes through the activation and
        // the second half through a sigmoid gate.
        const int out = g.gated ? 2 * g.channels : g.channels;
        // A bias-free 1x1 projection from the previous group's channels; the first group uses the
        // single input channel.
        group.inputProjection =
            torch::nn::Conv1d(torch::nn::Conv1dOptions(inputSize, g.channels, 1).bias(false));
        appendTensor(weights, group.inputProjection->weight);
        for (int d : g.dilations)
        {
            RefLayer layer;
            layer.conv = torch::nn::Conv1d(
                torch::nn::Conv1dOptions(g.channels, out, g.kernelSize).dilation(d));
            layer.mix = torch::nn::Conv1d(torch::nn::Conv1dOptions(1, out, 1).bias(false));
            layer.residual = torch::nn::Conv1d(torch::nn::Conv1dOptions(g.channels, g.channels, 1));
            appendTensor(weights, layer.conv->weight);
            appendTensor(weights, layer.conv->bias);
            appendTensor(weights, layer.mix->weight);
            appendTensor(weights, layer.residual->weight);
            appendTensor(weights, layer.residual->bias);
            group.layers.push_back(layer);
        }
        group.headProjection =
            torch::nn::Conv1d(torch::nn::Conv1dOptions(g.channels, g.headSize, 1).bias(g.headBias));
        appendTensor(weights, group.headProjection->weight);
        if (g.headBias)
            appendTensor(weights, group.headProjection->bias);
        layersJson.push_back({{"input_size", inputSize},
                              {"condition_size", 1},
                              {"head_size", g.headSize},
                              {"channels", g.channels},
                              {"kernel_size", g.kernelSize},
                              {"dilations", g.dilations},
                              {"activation", g.activation},
                              {"gated", g.gated},
                              {"head_bias", g.headBias}});
        groups->push_back(group);
        inputSize = g.channels;
    }
    const float headScale = 0.37f;
    weights.push_back(headScale);
    const bool fastTanh = c.fastTanh;

    // The reference scales by the weight 0.37, not by the config's 99.0, so a match shows the
    // model takes the scale from the weights list.
    const json config{{"layers", layersJson}, {"head", nullptr}, {"head_scale", 99.0}};
    ReferenceModel model{namFile("WaveNet", config, weights), {}};
    model.reference = [=](const std::vector<float>& signal) mutable
    {
        torch::NoGradGuard noGrad;
        const torch::Tensor condition = paddedInput(signal);
        torch::Tensor layerInput = condition;
        // The head accumulator starts at zero with the first group's channel count and the full
        // padded length.
        torch::Tensor headInput =
            torch::zeros({1, (*groups)[0].params.channels, condition.size(2)});
        for (RefGroup& group : *groups)
        {
            const TensorFunction f = activationFor(group.params.activation, fastTanh);
            const long channels = group.params.channels;
            torch::Tensor x = group.inputProjection->forward(layerInput);
            torch::Tensor head = headInput;
            for (RefLayer& layer : group.layers)
            {
                torch::Tensor z = layer.conv->forward(x);
                const long length = z.size(2);
                // The condition is trimmed to the conv's output length, aligned at the most recent
                // samples.
                z = z + layer.mix->forward(lastColumns(condition, length));
                torch::Tensor a = group.params.gated
                                      ? f(z.narrow(1, 0, channels)) *
                                            torch::sigmoid(z.narrow(1, channels, channels))
                                      : f(z);
                // Each layer shortens the time axis by (kernel - 1) x dilation, so head and x are
                // trimmed to match before adding. For example, kernel 3 with dilation 8 drops 16
                // columns.
                head = lastColumns(head, length) + a;
                x = lastColumns(x, length) + layer.residual->forward(a);
            }
            layerInput = x;
            // This projected head becomes the next group's accumulator, so a group's headSize must
            // equal the next group's channels.
            headInput = group.headProjection->forward(head);
        }
        // Output is channel 0 of the last group's head projection, times the head scale.
        const torch::Tensor y = headScale * headInput[0][0];
        return toVector(y.narrow(0, y.size(0) - static_cast<long>(signal.size()),
                                 static_cast<long>(signal.size())));
    };
    return model;
}

void PrintTo(const ConvNetCase& c, std::ostream* out)
{
    *out << "ConvNet " << c.channels << " ch, " << c.dilations.size() << " stages, "
         << c.activation;
}

void PrintTo(const LstmCase& c, std::ostream* out)
{
    *out << "LSTM " << c.layers << " x " << c.hidden;
}

void PrintTo(const WaveNetCase& c, std::ostream* out)
{
    *out << "WaveNet, " << c.groups.size() << " groups";
}

// Renders the model in blocks of 64 and compares it with the reference on the same 700- or
// 200-sample noise.
void expectMatchesReference(const ReferenceModel& model, bool fastTanh, size_t length)
{
    const std::vector<float> signal = noise(length, 0.8f, 7);
    const std::unique_ptr<nam::DSP> dsp = loadFromJson(model.file, fastTanh);
    const std::vector<float> expected = model.reference(signal);
    const std::vector<float> actual = render(*dsp, signal, 64);
    ASSERT_GT(peak(expected), 1e-3f) << "the reference is silent; the case tests nothing";
    // The bound grows with the signal level. For example, a peak of 2 allows a difference of 3e-4.
    EXPECT_LT(maxDifference(actual, expected), tolerance * (1.0f + peak(expected)));
}

} // namespace

// Every case runs once on the vector kernels and once on the portable ones.
template <typename Case>
class ReferenceTest : public ::testing::TestWithParam<std::tuple<Case, bool>>
{
protected:
    void SetUp() override
    {
        // The tuple's bool selects the portable kernels; TearDown restores the vector kernels for
        // later tests.
        nam::kernels::forceGenericKernels(std::get<1>(this->GetParam()));
    }
    void TearDown() override
    {
        nam::kernels::forceGenericKernels(false);
    }
    const Case& testCase() const
    {
        return std::get<0>(this->GetParam());
    }
};

template <typename Case>
std::string caseName(const ::testing::TestParamInfo<std::tuple<Case, bool>>& info)
{
    const Case& c = std::get<0>(info.param);
    // Combine varies the bool fastest, so indices 2k and 2k + 1 share case k. For example, index 5
    // gives Case2 with the portable kernels.
    return "Case" + std::to_string(info.index / 2) + (c.fastTanh ? "_FastTanh" : "_ExactTanh") +
           (std::get<1>(info.param) ? "_Portable" : "_Vector");
}

using ConvNetReference = ReferenceTest<ConvNetCase>;
using LstmReference = ReferenceTest<LstmCase>;
using WaveNetReference = ReferenceTest<WaveNetCase>;

TEST_P(ConvNetReference, MatchesTorchLayers)
{
    expectMatchesReference(makeConvNet(testCase(), 11), testCase().fastTanh, 700);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvNetReference,
    ::testing::Combine(::testing::Values(ConvNetCase{3, {1, 2, 4}, false, "Tanh", false},
                                         ConvNetCase{3, {1, 2, 4}, false, "Tanh", true},
                                         ConvNetCase{4, {4, 1, 8}, true, "Tanh", false},
                                         ConvNetCase{5, {1, 3}, true, "ReLU", false},
                                         ConvNetCase{2, {2, 1}, false, "LeakyReLU", false},
                                         ConvNetCase{9, {1, 2}, false, "Hardtanh", false},
                                         ConvNetCase{3, {1, 16}, false, "Sigmoid", false}),
                       ::testing::Bool()),
    caseName<ConvNetCase>);

TEST_P(LstmReference, MatchesTorchLstm)
{
    expectMatchesReference(makeLstm(testCase(), 21, false), false, 700);
}

TEST_P(LstmReference, FastGatesMatchStepwiseTorchReference)
{
    // Shorter, because the stepwise reference does small products for every layer at every sample.
    expectMatchesReference(makeLstm(testCase(), 22, true), true, 200);
}

INSTANTIATE_TEST_SUITE_P(Cases, LstmReference,
                         ::testing::Combine(::testing::Values(LstmCase{1, 16, false},
                                                              LstmCase{2, 8, false},
                                                              LstmCase{3, 5, false}),
                                            ::testing::Bool()),
                         caseName<LstmCase>);

TEST_P(WaveNetReference, MatchesTorchLayers)
{
    expectMatchesReference(makeWaveNet(testCase(), 31), testCase().fastTanh, 700);
}

// The fields are, in order: channels, headSize, kernelSize, dilations, activation, gated,
// headBias.
const GroupCase plainGroup{4, 1, 3, {1, 2, 4, 8}, "Tanh", false, true};
const GroupCase gatedGroup{3, 1, 2, {1, 2, 4}, "Tanh", true, true};
// Its headSize of 5 equals secondOfTwo's channels, as the head chaining requires; reluFirst's head
// of 3 and hardtanhSecond's 3 channels follow the same rule.
const GroupCase firstOfTwo{6, 5, 3, {1, 2, 4, 8, 1, 2}, "Tanh", false, false};
const GroupCase secondOfTwo{5, 1, 3, {1, 2, 4, 8, 1, 2}, "Tanh", false, true};
const GroupCase reluFirst{4, 3, 3, {1, 2}, "ReLU", true, true};
const GroupCase hardtanhSecond{3, 2, 4, {1, 5}, "Hardtanh", false, false};

INSTANTIATE_TEST_SUITE_P(
    Cases, WaveNetReference,
    ::testing::Combine(::testing::Values(WaveNetCase{{plainGroup}, false},
                                         WaveNetCase{{plainGroup}, true},
                                         WaveNetCase{{gatedGroup}, false},
                                         WaveNetCase{{gatedGroup}, true},
                                         WaveNetCase{{firstOfTwo, secondOfTwo}, false},
                                         WaveNetCase{{firstOfTwo, secondOfTwo}, true},
                                         WaveNetCase{{reluFirst, hardtanhSecond}, false}),
                       ::testing::Bool()),
    caseName<WaveNetCase>);

// The same signal in blocks of 1, 64 and 512 gives the same output, also
// across history rewinds (ConvNet: every 32 blocks; WaveNet: every 65536 samples).
struct BlockCase
{
    std::string name;
    std::function<ReferenceModel()> make;
    size_t length;
};

void PrintTo(const BlockCase& c, std::ostream* out)
{
    *out << c.name;
}

class BlockSizeIndependence : public ::testing::TestWithParam<BlockCase>
{
};

TEST_P(BlockSizeIndependence, SameOutputForBlocksOf1_64_512)
{
    const ReferenceModel model = GetParam().make();
    const std::vector<float> signal = noise(GetParam().length, 0.8f, 3);
    std::vector<std::vector<float>> outputs;
    for (int blockLength : {1, 64, 512})
    {
        // A fresh model for each block length, so no state carries over between renders.
        const std::unique_ptr<nam::DSP> dsp = loadFromJson(model.file);
        outputs.push_back(render(*dsp, signal, blockLength));
    }
    ASSERT_GT(peak(outputs[0]), 1e-3f);
    // Exact equality: any block length must give bit-identical output, with no tolerance allowed.
    EXPECT_EQ(maxDifference(outputs[0], outputs[1]), 0.0f);
    EXPECT_EQ(maxDifference(outputs[0], outputs[2]), 0.0f);
    // Independent of the reference for the first part, where it is cheap.
    const std::vector<float> head(signal.begin(), signal.begin() + 3000);
    const std::vector<float> expected = model.reference(head);
    const std::vector<float> actualHead(outputs[1].begin(), outputs[1].begin() + 3000);
    EXPECT_LT(maxDifference(actualHead, expected), tolerance * (1.0f + peak(expected)));
}

INSTANTIATE_TEST_SUITE_P(
    Architectures, BlockSizeIndependence,
    ::testing::Values(BlockCase{"ConvNet",
                                [] {
                                    return makeConvNet({3, {4, 1, 8}, true, "Tanh", false}, 41);
                                },
                                40000},
                      BlockCase{"LSTM",
                                [] {
                                    return makeLstm({2, 6, false}, 42, false);
                                },
                                5000},
                      BlockCase{"WaveNet",
                                [] {
                                    // 140000 samples is more than two 65536-sample spans.
                                    return makeWaveNet({{firstOfTwo, secondOfTwo}, false}, 43);
                                },
                                140000}),
    [](const ::testing::TestParamInfo<BlockCase>& info) { return info.param.name; });
