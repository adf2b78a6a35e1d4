/*
 * Checks fusedGru, a one-layer GRU and its bias-free one-output read-out computed in a single
 * call, against libtorch's GRU and Linear modules. runAndDifferentiate clears the modules'
 * gradients and runs either form through a lambda. It then back-propagates fixed random weightings
 * of the read-out sequence and the final state, and collects the gradients in one fixed order. The
 * same Layers object feeds both forms, so the two runs share identical parameters. Further tests
 * cover a bounded state gradient through long silence, checked against a step-by-step libtorch GRU
 * with clamping hooks, plus identical bits across thread counts, NaN propagation and rejection of
 * wrong shapes.
 */
#include "trainer/fused_gru.h"
#include "trainer/kernel_threads.h"

#include <gtest/gtest.h>

#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace drux
{
namespace
{

// Float results of two summation orders over up to a few thousand terms.
constexpr double kRelativeTolerance = 1e-4;
// Tighter than the relative term, since GRU outputs stay within tanh's range.
constexpr double kAbsoluteTolerance = 2e-5;

struct GruCase
{
    bool bias;
    int64_t batch;
    int64_t steps;
    // Scales the random input before it enters the GRU.
    double inputScale; // large values drive the gates into saturation
};

struct GruResult
{
    torch::Tensor output;
    torch::Tensor state;
    // input, initial state, every GRU parameter, then the read-out weight
    std::vector<torch::Tensor> gradients;
};

// The GRU of the trainer's network with its read-out, as libtorch modules.
struct Layers
{
    // Empty module holders that makeLayers fills.
    torch::nn::GRU gru{nullptr};
    torch::nn::Linear readout{nullptr};
};

std::string describe(const GruCase& c)
{
    return (c.bias ? std::string("AM4 layout") : std::string("AM3 layout")) + ", batch " +
           std::to_string(c.batch) + ", steps " + std::to_string(c.steps) + ", input x" +
           std::to_string(c.inputScale);
}

// The assertion itself is allclose; scale and difference only feed the failure message.
void expectClose(const torch::Tensor& actual, const torch::Tensor& expected, const char* what)
{
    ASSERT_EQ(actual.sizes(), expected.sizes()) << what;
    const double scale = expected.abs().max().item<double>();
    const double difference = (actual - expected).abs().max().item<double>();
    EXPECT_TRUE(torch::allclose(actual, expected, kRelativeTolerance, kAbsoluteTolerance))
        << what << ": largest difference " << difference << " for values up to " << scale;
}

// Runs the sequence through the layers (libtorch's or the fused ones), then
// back-propagates fixed random weightings of both outputs.
template <typename Run>
GruResult runAndDifferentiate(Layers& layers, const torch::Tensor& input, const torch::Tensor& h0,
                              const torch::Tensor& outputWeights,
                              const torch::Tensor& stateWeights, const Run& run)
{
    // Both forms run on the same modules, so the gradients are cleared first, so that each run
    // reports only its own gradients.
    layers.gru->zero_grad();
    layers.readout->zero_grad();
    // Fresh leaf copies give each run its own input and initial-state gradients.
    auto x = input.clone().requires_grad_(true);
    auto h = h0.clone().requires_grad_(true);
    auto result = run(x, h);
    ((result.first * outputWeights).sum() + (result.second * stateWeights).sum()).backward();

    // Gradient order: input, initial state, the GRU parameters in parameters() order, and the
    // read-out weight last. The tests' name lists follow this order.
    GruResult out{result.first.detach(), result.second.detach(), {x.grad(), h.grad()}};
    for (const auto& parameter : layers.gru->parameters())
    {
        out.gradients.push_back(parameter.grad().clone());
    }
    out.gradients.push_back(layers.readout->weight.grad().clone());
    return out;
}

GruResult runTorch(Layers& layers, const torch::Tensor& input, const torch::Tensor& h0,
                   const torch::Tensor& outputWeights, const torch::Tensor& stateWeights)
{
    return runAndDifferentiate(layers, input, h0, outputWeights, stateWeights,
                               [&](const torch::Tensor& x, const torch::Tensor& h)
                               {
                                   // The GRU returns the per-step outputs [B, T, H] and the final
                                   // state [1, B, H]; the read-out maps each step to one value.
                                   auto r = layers.gru(x, h);
                                   return std::make_pair(layers.readout(std::get<0>(r)),
                                                         std::get<1>(r));
                               });
}

// An infinite limit means the state gradient is never clamped.
constexpr float kUnbounded = std::numeric_limits<float>::infinity();

// The fused GRU; unbounded by default, so that it computes exactly libtorch's
// gradients.
std::pair<torch::Tensor, torch::Tensor> fused(Layers& layers, const torch::Tensor& x,
                                              const torch::Tensor& h, float limit = kUnbounded)
{
    // all_weights holds four tensors with bias (w_ih, w_hh, b_ih, b_hh) and two without; the count
    // picks the fusedGru call.
    const auto w = layers.gru->all_weights();
    const auto& readout = layers.readout->weight;
    // Without bias, empty tensors stand in for both biases.
    return w.size() == 4 ? fusedGru(x, h, w[0], w[1], readout, w[2], w[3], limit)
                         : fusedGru(x, h, w[0], w[1], readout, {}, {}, limit);
}

GruResult runFused(Layers& layers, const torch::Tensor& input, const torch::Tensor& h0,
                   const torch::Tensor& outputWeights, const torch::Tensor& stateWeights,
                   float limit = kUnbounded)
{
    return runAndDifferentiate(layers, input, h0, outputWeights, stateWeights,
                               [&](const torch::Tensor& x, const torch::Tensor& h)
                               { return fused(layers, x, h, limit); });
}

Layers makeLayers(bool bias)
{
    // Input size 1 and batch_first, so sequences are [B, T, 1]. The read-out has no bias, since
    // fusedGru only takes its weight.
    return {torch::nn::GRU(torch::nn::GRUOptions(1, kFusedGruHidden)
                               .num_layers(1)
                               .bias(bias)
                               .batch_first(true)),
            torch::nn::Linear(torch::nn::LinearOptions(kFusedGruHidden, 1).bias(false))};
}

TEST(FusedGru, MatchesLibtorchGruAndReadOutInOutputsStateAndEveryGradient)
{
    // bias false is the AM3 layout and true the AM4 one. Cases range from a single sample and step
    // to 767 steps, and scale 40 saturates the gates.
    const std::vector<GruCase> cases = {
        {false, 1, 1, 1.0},    {false, 3, 40, 1.0},  {false, 17, 300, 1.0},
        {false, 40, 767, 1.0}, {false, 9, 50, 40.0}, {true, 1, 120, 1.0},
        {true, 8, 7, 1.0},     {true, 33, 200, 1.0}, {true, 20, 60, 40.0},
    };
    for (const GruCase& c : cases)
    {
        SCOPED_TRACE(describe(c));
        // Reseeding per case makes every case's layers and tensors independent of the cases before
        // it.
        torch::manual_seed(7);
        auto layers = makeLayers(c.bias);
        const auto input = torch::randn({c.batch, c.steps, 1}) * c.inputScale;
        const auto h0 = torch::randn({1, c.batch, kFusedGruHidden}) * 0.5;
        const auto outputWeights = torch::randn({c.batch, c.steps, 1});
        const auto stateWeights = torch::randn({1, c.batch, kFusedGruHidden});

        // runTorch runs first; runFused then clears and refills the same parameters' gradients.
        const GruResult expected = runTorch(layers, input, h0, outputWeights, stateWeights);
        const GruResult actual = runFused(layers, input, h0, outputWeights, stateWeights);

        expectClose(actual.output, expected.output, "read-out sequence");
        expectClose(actual.state, expected.state, "final state");
        std::vector<std::string> names = {"input gradient", "initial state gradient",
                                          "weight_ih gradient", "weight_hh gradient"};
        if (c.bias)
        {
            names.insert(names.end(), {"bias_ih gradient", "bias_hh gradient"});
        }
        names.push_back("read-out weight gradient");
        // Five gradients without bias, seven with.
        ASSERT_EQ(actual.gradients.size(), names.size());
        for (size_t i = 0; i < actual.gradients.size(); ++i)
        {
            expectClose(actual.gradients[i], expected.gradients[i], names[i].c_str());
        }
    }
}

// The trainer's GRU written out step by step in libtorch operations (AM3
// layout, no bias), with each hidden state's gradient bounded to +-limit as
// back-propagation reaches it.
GruResult runSteppedWithBoundedStateGradient(Layers& layers, const torch::Tensor& input,
                                              const torch::Tensor& h0,
                                              const torch::Tensor& outputWeights,
                                              const torch::Tensor& stateWeights, float limit)
{
    return runAndDifferentiate(
        layers, input, h0, outputWeights, stateWeights,
        [&](const torch::Tensor& x, const torch::Tensor& hStart)
        {
            const auto w = layers.gru->all_weights();
            const int64_t hidden = kFusedGruHidden;
            // Drops the layer dimension, giving [B, H].
            auto h = hStart[0];
            std::vector<torch::Tensor> outputs;
            for (int64_t t = 0; t < x.size(1); ++t)
            {
                // libtorch stacks the gate rows as r, z, n, each H rows tall, hence the three
                // slices below.
                const auto gi = x.select(1, t).matmul(w[0].t());
                const auto gh = h.matmul(w[1].t());
                const auto r = torch::sigmoid(gi.slice(1, 0, hidden) + gh.slice(1, 0, hidden));
                const auto z = torch::sigmoid(gi.slice(1, hidden, 2 * hidden) +
                                              gh.slice(1, hidden, 2 * hidden));
                // r multiplies only the hidden-state part of the candidate, as in libtorch's GRU.
                const auto n =
                    torch::tanh(gi.slice(1, 2 * hidden) + r * gh.slice(1, 2 * hidden));
                h = (1 - z) * n + z * h;
                // Clamps the gradient of each step's state as back-propagation reaches it, the
                // bound the fused GRU is compared against.
                h.register_hook([limit](torch::Tensor g) { return g.clamp(-limit, limit); });
                outputs.push_back(layers.readout(h));
            }
            // Stacking along dimension 1 gives [B, T, 1], the shape the libtorch path returns.
            return std::make_pair(torch::stack(outputs, 1), h.unsqueeze(0));
        });
}

// A GRU without bias stays exactly at h = 0 through silence; once the zero
// state is unstable (here 0.5 I + 0.25 W_hn = 1.5 I) the gradient flowing back
// through 600 silent steps grows by 1.5 per step. Unbounded it overflows and
// the weight gradients become inf x 0 = NaN, which ended long training runs
// on captures with digital silence; bounded, every gradient stays finite.
TEST(FusedGru, GradientThroughSilenceOnAnUnstableZeroStateStaysFinite)
{
    torch::manual_seed(11);
    auto layers = makeLayers(false);
    {
        // Without the guard, in-place edits of leaf parameters that require gradients would be
        // refused.
        torch::NoGradGuard noGradients;
        auto whh = layers.gru->all_weights()[1];
        whh.mul_(0.1);
        whh.slice(0, 2 * kFusedGruHidden).add_(torch::eye(kFusedGruHidden) * 4.0);
    }
    const int64_t batch = 19; // full vector lanes and a remainder
    const int64_t silent = 600;
    const int64_t steps = 700;
    auto input = torch::zeros({batch, steps, 1});
    // The last 100 steps carry the same 0.5-amplitude sine in every batch row; the first 600 stay
    // silent.
    input.slice(1, silent) = 0.5 * torch::sin(torch::arange(steps - silent) * 0.3)
                                       .view({1, steps - silent, 1})
                                       .expand({batch, steps - silent, 1});
    const auto h0 = torch::zeros({1, batch, kFusedGruHidden});
    const auto outputWeights = torch::randn({batch, steps, 1});
    const auto stateWeights = torch::randn({1, batch, kFusedGruHidden});

    const GruResult unbounded = runTorch(layers, input, h0, outputWeights, stateWeights);
    // gradients[0] is the input gradient.
    ASSERT_FALSE(unbounded.gradients[0].isfinite().all().item<bool>())
        << "libtorch's own GRU should overflow on this input";

    const GruResult actual =
        runFused(layers, input, h0, outputWeights, stateWeights, kGruStateGradientLimit);
    const GruResult expected = runSteppedWithBoundedStateGradient(
        layers, input, h0, outputWeights, stateWeights, kGruStateGradientLimit);
    // Bounding touches only gradients, so the forward output must still equal libtorch's.
    expectClose(actual.output, unbounded.output, "read-out sequence");
    // The no-bias layout has five gradients.
    const char* names[] = {"input gradient", "initial state gradient", "weight_ih gradient",
                           "weight_hh gradient", "read-out weight gradient"};
    ASSERT_EQ(actual.gradients.size(), std::size(names));
    for (size_t i = 0; i < actual.gradients.size(); ++i)
    {
        EXPECT_TRUE(actual.gradients[i].isfinite().all().item<bool>()) << names[i];
        expectClose(actual.gradients[i], expected.gradients[i], names[i]);
    }
}

TEST(FusedGru, GivesTheSameBitsOnAnyThreadCount)
{
    torch::manual_seed(3);
    auto layers = makeLayers(true);
    const auto input = torch::randn({70, 90, 1});
    const auto h0 = torch::zeros({1, 70, kFusedGruHidden});
    const auto outputWeights = torch::randn({70, 90, 1});
    const auto stateWeights = torch::zeros({1, 70, kFusedGruHidden});

    // Restores the previous thread count so later tests run as before.
    const int threads = kernelThreads();
    setKernelThreads(1);
    const GruResult single = runFused(layers, input, h0, outputWeights, stateWeights);
    setKernelThreads(4);
    const GruResult several = runFused(layers, input, h0, outputWeights, stateWeights);
    setKernelThreads(threads);

    // torch::equal demands identical values, not a tolerance.
    EXPECT_TRUE(torch::equal(single.output, several.output));
    for (size_t i = 0; i < single.gradients.size(); ++i)
    {
        EXPECT_TRUE(torch::equal(single.gradients[i], several.gradients[i])) << "gradient " << i;
    }
}

TEST(FusedGru, PropagatesNotANumberLikeLibtorch)
{
    auto layers = makeLayers(false);
    auto input = torch::zeros({9, 5, 1});
    // NaN enters batch row 1 at step 2.
    input[1][2][0] = std::numeric_limits<float>::quiet_NaN();
    torch::NoGradGuard noGradients;
    const auto output = fused(layers, input, torch::zeros({1, 9, kFusedGruHidden})).first;
    // Rows 0 and 1 are separate sequences, so row 0 stays clean. Row 1 is clean before step 2, and
    // the recurrence carries NaN into every later step.
    EXPECT_FALSE(output[0].isnan().any().item<bool>());
    EXPECT_FALSE(output[1].slice(0, 0, 2).isnan().any().item<bool>());
    EXPECT_TRUE(output[1].slice(0, 2).isnan().all().item<bool>());
}

TEST(FusedGru, RejectsTensorsOfTheWrongShape)
{
    auto layers = makeLayers(false);
    const auto w = layers.gru->all_weights();
    const auto& out = layers.readout->weight;
    const auto state = torch::zeros({1, 2, kFusedGruHidden});
    const auto x = torch::zeros({2, 5, 1});
    // Each call has one wrong tensor: two input features, a state batch of 3 against an input
    // batch of 2, the two weight matrices swapped, a transposed read-out, and a 48-value bias.
    EXPECT_THROW(fusedGru(torch::zeros({2, 5, 2}), state, w[0], w[1], out), c10::Error);
    EXPECT_THROW(fusedGru(x, torch::zeros({1, 3, kFusedGruHidden}), w[0], w[1], out), c10::Error);
    EXPECT_THROW(fusedGru(x, state, w[1], w[0], out), c10::Error);
    EXPECT_THROW(fusedGru(x, state, w[0], w[1], out.t()), c10::Error);
    EXPECT_THROW(fusedGru(x, state, w[0], w[1], out, torch::zeros({48})), c10::Error);
}

} // namespace
} // namespace drux
