/*
 * Checks the RNN network built for each training mode: the parameters each mode registers, their
 * order and shapes, and the receptive field it reports. One static table of layouts drives most
 * tests. Each test builds a network per mode and feeds it random windows longer than the receptive
 * field, then checks output length, state handling, the FIR behaviour of the impulse-response
 * modes and gradients. A plain-loop reference recomputes the amplifier path sample by sample in
 * double and is compared with forward: optional three-filter product, first FIR, optional asinh,
 * GRU, weighted readout, second FIR.
 */
#include "common/file_naming.h"
#include "trainer/network.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace drux
{
namespace
{

// One expected parameter: its registered name and the sizes its tensor must have.
struct ParameterShape
{
    std::string name;
    std::vector<int64_t> shape;
};

// Expected build of one mode: receptive field, parameters in registration order, and the total
// number of values across them.
struct ModeLayout
{
    halvex::TrainMode mode;
    int receptiveField;
    std::vector<ParameterShape> parameters;
    // Sum of numel over parameters, e.g. AM3: 3*64 + 256 + 48 + 48*16 + 16 + 256 = 1536; AM4 adds
    // both 48-value GRU biases and uses 512-tap filters: 512 + 48 + 768 + 48 + 48 + 16 + 512 =
    // 1952.
    int64_t valueCount;
};

const std::vector<ModeLayout>& layouts()
{
    // Built once on first call and returned by reference to every test. Each receptive field is
    // the sum of (taps - 1) over the FIR stages, e.g. AM3: 63 + 255 + 255 = 573, AM4: 511 + 511 =
    // 1022, IR 1024: 1023.
    static const std::vector<ModeLayout> table = {
        {halvex::TrainMode::Am3,
         573,
         {{"cnn.weight", {3, 1, 64}},
          {"fir1.weight", {1, 1, 256}},
          {"rnn.weight_ih_l0", {48, 1}},
          {"rnn.weight_hh_l0", {48, 16}},
          {"ln.weight", {1, 16}},
          {"fir2.weight", {1, 1, 256}}},
         1536},
        {halvex::TrainMode::Am4,
         1022,
         {{"fir1.weight", {1, 1, 512}},
          {"rnn.weight_ih_l0", {48, 1}},
          {"rnn.weight_hh_l0", {48, 16}},
          {"rnn.bias_ih_l0", {48}},
          {"rnn.bias_hh_l0", {48}},
          {"ln.weight", {1, 16}},
          {"fir2.weight", {1, 1, 512}}},
         1952},
        // The NAM step hands over an AM3 run; the value itself builds AM3 too.
        {halvex::TrainMode::NamToAm3,
         573,
         {{"cnn.weight", {3, 1, 64}},
          {"fir1.weight", {1, 1, 256}},
          {"rnn.weight_ih_l0", {48, 1}},
          {"rnn.weight_hh_l0", {48, 16}},
          {"ln.weight", {1, 16}},
          {"fir2.weight", {1, 1, 256}}},
         1536},
        {halvex::TrainMode::Ir1024, 1023, {{"fir1.weight", {1, 1, 1024}}}, 1024},
        {halvex::TrainMode::Ir2048, 2047, {{"fir1.weight", {1, 1, 2048}}}, 2048},
    };
    return table;
}

TEST(Network, ParametersAreRegisteredInOrderWithTheirShapes)
{
    for (const ModeLayout& layout : layouts())
    {
        SCOPED_TRACE(halvex::modeFacts(layout.mode).name);
        // The first constructor argument is passed as false in every test here.
        RNN network(false, layout.mode);
        EXPECT_EQ(network.receptiveField, layout.receptiveField);
        // The mode table's receptive field must agree with the built network, so code that sizes
        // windows from modeFacts alone gets the same length.
        EXPECT_EQ(halvex::modeFacts(layout.mode).receptiveField(), layout.receptiveField);

        const auto named = network.named_parameters();
        // ASSERT rather than EXPECT, because the loop below indexes layout.parameters by the same
        // i and would run past its end on a size mismatch.
        ASSERT_EQ(named.size(), layout.parameters.size());
        int64_t values = 0;
        for (size_t i = 0; i < named.size(); ++i)
        {
            EXPECT_EQ(named[i].key(), layout.parameters[i].name);
            EXPECT_EQ(named[i].value().sizes().vec(), layout.parameters[i].shape);
            values += named[i].value().numel();
        }
        // Catches a shape that matches in rank but not in total, and keeps the table's valueCount
        // honest.
        EXPECT_EQ(values, layout.valueCount);
    }
}

TEST(Network, SubmodulesOfEachModeAndEmptyHolders)
{
    RNN am3(false, halvex::TrainMode::Am3);
    // AM3 is the one mode here that holds all five submodules; the holders convert to true only
    // when filled.
    EXPECT_TRUE(am3.cnn && am3.fir1 && am3.rnn && am3.ln && am3.fir2);
    RNN am4(false, halvex::TrainMode::Am4);
    // AM4 leaves the cnn holder empty rather than building an unused layer, and its GRU is the
    // only one with biases.
    EXPECT_TRUE(am4.cnn.is_empty());
    EXPECT_TRUE(am4.rnn->options.bias());
    EXPECT_FALSE(am3.rnn->options.bias());
    // batch_first means the GRU takes (batch, time, features), which is why the state test
    // transposes fir1's (batch, channel, time) output.
    EXPECT_TRUE(am3.rnn->options.batch_first());
    EXPECT_EQ(am3.rnn->options.hidden_size(), 16);
    RNN ir(false, halvex::TrainMode::Ir2048);
    // The impulse-response modes fill fir1 alone, matching their one-parameter layouts.
    EXPECT_TRUE(ir.cnn.is_empty() && ir.rnn.is_empty() && ir.ln.is_empty() && ir.fir2.is_empty());
}

TEST(Network, TrainingWindowGivesOneBlockInEveryMode)
{
    // A fixed seed makes both the weights and the random inputs repeatable.
    torch::manual_seed(1);
    for (const ModeLayout& layout : layouts())
    {
        SCOPED_TRACE(halvex::modeFacts(layout.mode).name);
        RNN network(false, layout.mode);
        torch::NoGradGuard noGrad;
        const torch::Tensor x = torch::randn({4, 1, layout.receptiveField + 512});
        // A window of receptiveField + 512 samples yields exactly 512 outputs in every mode, since
        // each FIR stage trims its taps - 1 samples.
        EXPECT_EQ(network.forward(x).sizes().vec(), (std::vector<int64_t>{4, 1, 512}));
    }
}

TEST(Network, ForwardAndForwardWithZeroStateAgree)
{
    torch::manual_seed(2);
    for (const ModeLayout& layout : layouts())
    {
        SCOPED_TRACE(halvex::modeFacts(layout.mode).name);
        RNN network(false, layout.mode);
        torch::NoGradGuard noGrad;
        const torch::Tensor x = torch::randn({3, 1, layout.receptiveField + 300});
        // State shape is (layers, batch, hidden) = (1, 3, 16), the same shape in every mode, even
        // those without a GRU.
        const torch::Tensor state = torch::zeros({1, 3, 16});
        const auto [output, newState] = network.forwardWithState(x, state);
        // A zero start state must reproduce forward, so forward starts the GRU from zeros.
        EXPECT_TRUE(torch::allclose(output, network.forward(x), 1e-6, 1e-7));
        EXPECT_EQ(newState.sizes().vec(), (std::vector<int64_t>{1, 3, 16}));
        if (!network.hasGru())
        {
            // Without a GRU the state is handed back as the very same tensor, not a copy.
            EXPECT_TRUE(newState.is_same(state));
        }
        else
        {
            // A GRU that ran over the window leaves a nonzero final state even from zeros.
            EXPECT_GT(newState.abs().max().item<float>(), 0.0f);
        }
    }
}

TEST(Network, StartStateFeedsTheGruAndItsFinalStateComesBack)
{
    torch::manual_seed(3);
    RNN network(false, halvex::TrainMode::Am4);
    torch::NoGradGuard noGrad;
    const torch::Tensor x = torch::randn({1, 1, network.receptiveField + 100});
    const torch::Tensor state = torch::randn({1, 1, 16});
    const auto fromState = network.forwardWithState(x, state);
    // A random start state must change the output, proving the state reaches the GRU.
    EXPECT_FALSE(torch::allclose(fromState.first, network.forward(x)));

    // The returned state is the GRU's own final state for that start.
    const torch::Tensor gruInput = network.fir1(x).transpose(1, 2);
    // Element 1 of the GRU's returned tuple is its final hidden state; the transpose above turns
    // fir1's (batch, 1, time) into the batch-first (batch, time, 1) input.
    EXPECT_TRUE(torch::allclose(fromState.second, std::get<1>(network.rnn(gruInput, state))));
}

TEST(Network, ImpulseResponseModeIsOneFirFilterWithoutKernelFlip)
{
    for (halvex::TrainMode mode : {halvex::TrainMode::Ir1024, halvex::TrainMode::Ir2048})
    {
        RNN network(false, mode);
        torch::NoGradGuard noGrad;
        // fir1 has receptiveField + 1 taps, e.g. 1024 for IR 1024.
        const int taps = network.receptiveField + 1;
        network.fir1->weight.zero_();
        // A single 1 at the last tap, index receptiveField, gives y[t] = x[t + receptiveField].
        // The output is then exactly the last 512 input samples, and torch::equal can demand bit
        // equality because every other product is zero.
        network.fir1->weight[0][0][taps - 1] = 1.0f;
        const torch::Tensor x = torch::randn({2, 1, network.receptiveField + 512});
        EXPECT_TRUE(torch::equal(network.forward(x), x.narrow(2, network.receptiveField, 512)));

        // y[t] = sum w[k] x[t + k]: a tap at k picks sample t + k.
        network.fir1->weight.zero_();
        // Tap index 5 with weight 2 gives y[t] = 2 x[t + 5], the first 512 samples shifted by 5; a
        // flipped kernel would instead pick from the far end.
        network.fir1->weight[0][0][5] = 2.0f;
        EXPECT_TRUE(torch::allclose(network.forward(x), 2.0f * x.narrow(2, 5, 512)));
    }
}

// Plain-loop reference of the amplifier path, written from the network's
// equations rather than from libtorch's layers.
std::vector<float> referenceAmplifier(RNN& network, const std::vector<float>& x)
{
    // Copies a parameter's values in row-major order into a flat vector, so the indexing below
    // follows the tensor's own layout.
    auto weights = [](const torch::Tensor& t)
    {
        const torch::Tensor c = t.detach().contiguous().view(-1);
        return std::vector<float>(c.data_ptr<float>(), c.data_ptr<float>() + c.numel());
    };
    // Valid cross-correlation, accumulated in double: output length is in.size() - w.size() + 1,
    // e.g. 613 inputs through 64 taps give 550.
    auto fir = [](const std::vector<float>& in, const std::vector<float>& w)
    {
        std::vector<float> out(in.size() - w.size() + 1);
        for (size_t t = 0; t < out.size(); ++t)
        {
            double sum = 0;
            for (size_t k = 0; k < w.size(); ++k)
            {
                sum += double(w[k]) * in[t + k];
            }
            out[t] = float(sum);
        }
        return out;
    };
    std::vector<float> signal = x;
    // Only AM3 has the three-filter stage and the asinh; the reference is called here with AM3 and
    // AM4 only.
    const bool am3 = network.mode == halvex::TrainMode::Am3;
    if (am3)
    {
        const std::vector<float> c = weights(network.cnn->weight);
        // The cnn weight of shape {3, 1, 64} is three 64-tap filters laid end to end.
        const std::vector<float> c0 = fir(signal, {c.begin(), c.begin() + 64});
        const std::vector<float> c1 = fir(signal, {c.begin() + 64, c.begin() + 128});
        const std::vector<float> c2 = fir(signal, {c.begin() + 128, c.end()});
        signal.resize(c0.size());
        for (size_t i = 0; i < c0.size(); ++i)
        {
            // The first two filter outputs multiply and the third adds, all three being the same
            // length.
            signal[i] = c0[i] * c1[i] + c2[i];
        }
    }
    signal = fir(signal, weights(network.fir1->weight));
    if (am3)
    {
        for (float& v : signal)
        {
            v = std::asinh(v);
        }
    }
    // all_weights()[0] and [1] are weight_ih {48, 1} and weight_hh {48, 16}; the 48 rows are three
    // 16-row gate blocks in the order reset, update, new.
    const std::vector<float> wih = weights(network.rnn->all_weights()[0]);
    const std::vector<float> whh = weights(network.rnn->all_weights()[1]);
    // Zero biases stand in for AM3's bias-free GRU, so one loop serves both modes.
    std::vector<float> bih(48, 0.0f), bhh(48, 0.0f);
    if (network.mode == halvex::TrainMode::Am4)
    {
        bih = weights(network.rnn->all_weights()[2]);
        bhh = weights(network.rnn->all_weights()[3]);
    }
    const std::vector<float> lw = weights(network.ln->weight);
    auto sigmoid = [](double v) { return 1.0 / (1.0 + std::exp(-v)); };
    std::vector<double> h(16, 0.0);
    std::vector<float> readOut(signal.size());
    for (size_t t = 0; t < signal.size(); ++t)
    {
        std::vector<double> hh(48);
        for (int row = 0; row < 48; ++row)
        {
            // W_hh h + b_hh is computed once per step for all three gates, because the new gate
            // scales it as a whole by r.
            double sum = bhh[row];
            for (int j = 0; j < 16; ++j)
            {
                sum += double(whh[row * 16 + j]) * h[j];
            }
            hh[row] = sum;
        }
        std::vector<double> next(16);
        for (int j = 0; j < 16; ++j)
        {
            const double in = signal[t];
            const double r = sigmoid(wih[j] * in + bih[j] + hh[j]);
            const double z = sigmoid(wih[16 + j] * in + bih[16 + j] + hh[16 + j]);
            // The new gate multiplies r by the hidden-side term including its bias, as the GRU
            // equations define it.
            const double n = std::tanh(wih[32 + j] * in + bih[32 + j] + r * hh[32 + j]);
            // The update gate z keeps that share of the old state.
            next[j] = (1.0 - z) * n + z * h[j];
        }
        h = next;
        double sum = 0;
        for (int j = 0; j < 16; ++j)
        {
            // ln's {1, 16} weight reads the 16 hidden values out as one sample, with no bias term.
            sum += lw[j] * h[j];
        }
        readOut[t] = float(sum);
    }
    // The second FIR trims another taps - 1 samples, so the result lines up with forward's output.
    return fir(readOut, weights(network.fir2->weight));
}

struct AmplifierCase
{
    halvex::TrainMode mode;
    // fir1's weights times this: 1000 drives its output to about +-1e4, far
    // below -2896, where log(x + sqrt(x x + 1)) as written rounds to -inf.
    double firstFilterScale;
};

TEST(Network, AmplifierPathMatchesPlainReferenceWithFiniteGradients)
{
    // The third case repeats AM3 with fir1 scaled by 1000, driving asinh far into its tails.
    const std::vector<AmplifierCase> cases = {{halvex::TrainMode::Am3, 1.0},
                                              {halvex::TrainMode::Am4, 1.0},
                                              {halvex::TrainMode::Am3, 1000.0}};
    for (const AmplifierCase& c : cases)
    {
        SCOPED_TRACE(std::string(halvex::modeFacts(c.mode).name) + ", fir1 x" +
                     std::to_string(c.firstFilterScale));
        torch::manual_seed(4);
        RNN network(false, c.mode);
        {
            torch::NoGradGuard noGrad;
            // Larger weights than the default make every stage matter.
            for (auto& parameter : network.parameters())
            {
                // Redrawing every parameter from [-0.3, 0.3] replaces the constructor's initial
                // values.
                parameter.uniform_(-0.3, 0.3);
            }
            // Scaling happens under no-grad so the parameters stay leaves with their own
            // gradients.
            network.fir1->weight.mul_(c.firstFilterScale);
        }
        const torch::Tensor x = torch::randn({1, 1, network.receptiveField + 40});
        const std::vector<float> input(x.data_ptr<float>(), x.data_ptr<float>() + x.numel());
        const std::vector<float> expected = referenceAmplifier(network, input);
        const torch::Tensor output = network.forward(x);
        const torch::Tensor values = output.detach().contiguous();
        // receptiveField + 40 input samples give 40 outputs; ASSERT guards the raw pointer reads
        // below.
        ASSERT_EQ(values.numel(), 40);
        for (size_t i = 0; i < expected.size(); ++i)
        {
            // Tolerance is 1e-4 absolute plus 1e-4 relative, e.g. an expected value of 5 allows
            // 0.0006.
            EXPECT_NEAR(values.data_ptr<float>()[i], expected[i],
                        1e-4 + 1e-4 * std::abs(expected[i]))
                << "sample " << i;
        }
        // The summed square gives every output a gradient, so a NaN or inf anywhere in the chain,
        // asinh included, reaches some parameter.
        output.pow(2).sum().backward();
        for (const auto& parameter : network.named_parameters())
        {
            EXPECT_TRUE(torch::isfinite(parameter.value().grad()).all().item<bool>())
                << parameter.key();
        }
    }
}

TEST(Network, GradientsReachEveryParameter)
{
    torch::manual_seed(5);
    for (const ModeLayout& layout : layouts())
    {
        SCOPED_TRACE(halvex::modeFacts(layout.mode).name);
        RNN network(false, layout.mode);
        // Training mode is kept here, with no NoGradGuard, so autograd records the graph.
        network.forward(torch::randn({2, 1, layout.receptiveField + 64})).pow(2).sum().backward();
        for (const auto& parameter : network.named_parameters())
        {
            // An undefined grad means the parameter took no part in forward; ASSERT stops before
            // calling abs on it.
            ASSERT_TRUE(parameter.value().grad().defined()) << parameter.key();
            // A zero gradient would mean the parameter is cut off from the output.
            EXPECT_GT(parameter.value().grad().abs().sum().item<float>(), 0.0f) << parameter.key();
        }
    }
}

} // namespace
} // namespace drux
