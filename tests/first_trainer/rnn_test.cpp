/*
 * Checks the RNN module's shapes, its parameter layout, its causality and the asinh shaping
 * helper. Forward maps each 1342-sample window to 769 output samples, so the 573-sample difference
 * is the offset the causality test probes. The tests also pin the parameter names and shapes in
 * registration order, their 1536-weight total, and that parameters() hands out the very same
 * tensors in the same order.
 */
#include "first_trainer/rnn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace morvik
{
namespace
{

TEST(MorvikRnn, MapsWindowsOf1342To769Samples)
{
    RNN network(16, false);
    torch::NoGradGuard noGrad;
    // Batch 1 and batch 37 check that the output's batch dimension follows the input's.
    for (int64_t batch : {1, 37})
    {
        const torch::Tensor output = network.forward(torch::randn({batch, 1, 1342}));
        EXPECT_EQ(output.sizes(), torch::IntArrayRef({batch, 1, 769}));
        EXPECT_TRUE(torch::isfinite(output).all().item<bool>());
    }
}

TEST(MorvikRnn, Has1536WeightsInRegistrationOrder)
{
    RNN network(16, false);
    // The rows of both recurrent weights are 48 = 3 * 16, one block of 16 per gate of the hidden
    // size passed to the constructor; no bias tensors appear.
    const std::vector<std::pair<std::string, std::vector<int64_t>>> expected = {
        {"cnn.weight", {3, 1, 64}},     {"fir1.weight", {1, 1, 256}}, {"rnn.weight_ih_l0", {48, 1}},
        {"rnn.weight_hh_l0", {48, 16}}, {"ln.weight", {1, 16}},       {"fir2.weight", {1, 1, 256}},
    };
    const auto parameters = network.named_parameters();
    ASSERT_EQ(parameters.size(), expected.size());
    int64_t total = 0;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(parameters[i].key(), expected[i].first);
        EXPECT_EQ(parameters[i].value().sizes(), torch::IntArrayRef(expected[i].second));
        EXPECT_TRUE(parameters[i].value().requires_grad());
        total += parameters[i].value().numel();
    }
    // Worked: 192 + 256 + 48 + 768 + 16 + 256 = 1536.
    EXPECT_EQ(total, 1536);
    // The optimiser receives the same order.
    const auto plain = network.parameters();
    for (size_t i = 0; i < plain.size(); ++i)
    {
        // is_same checks tensor identity, not equal values, so an optimiser built from
        // parameters() updates the named weights in the same order.
        EXPECT_TRUE(plain[i].is_same(parameters[i].value()));
    }
}

// Output sample j covers input sample 573 + j: it depends on that sample and
// earlier ones only, and every example starts the GRU from a zero state.
TEST(MorvikRnn, IsCausalAndTreatsExamplesIndependently)
{
    torch::manual_seed(3);
    RNN network(16, false);
    torch::NoGradGuard noGrad;
    const torch::Tensor x = torch::randn({2, 1, 1342}) * 0.5;
    const torch::Tensor both = network.forward(x);
    // Running example 1 alone must match its result inside the batch, which shows that example 0
    // does not leak into it.
    const torch::Tensor alone = network.forward(x.slice(0, 1, 2));
    EXPECT_TRUE(torch::allclose(both.slice(0, 1, 2), alone, 1e-5, 1e-6));

    const int64_t j = 400;
    torch::Tensor changed = x.clone();
    // Input index 573 + 400 = 973 lines up with output sample 400.
    changed[0][0][573 + j] += 1.0;
    const torch::Tensor after = network.forward(changed);
    const torch::Tensor difference = (after - both).abs()[0][0];
    // Outputs 0 to 399 must be bit-for-bit unchanged, because they come only from input samples
    // before 973.
    EXPECT_EQ(difference.slice(0, 0, j).max().item<float>(), 0.0f);
    EXPECT_GT(difference[j].item<float>(), 0.0f);
    // Example 1 is compared exactly, since its input did not change.
    EXPECT_TRUE(torch::equal(after[1], both[1]));
}

TEST(MorvikRnn, ShapingIsTheWrittenAsinhFormula)
{
    const torch::Tensor x = torch::tensor({0.0f, 1.0f, -1.0f, 3.0f, -10000.0f});
    const torch::Tensor y = asinhShaping(x);
    EXPECT_EQ(y[0].item<float>(), 0.0f);
    EXPECT_NEAR(y[1].item<float>(), std::asinh(1.0), 1e-6);
    EXPECT_NEAR(y[2].item<float>(), std::asinh(-1.0), 1e-6);
    EXPECT_NEAR(y[3].item<float>(), std::asinh(3.0), 1e-6);
    // x * x + 1 rounds to x * x in single precision: log(0).
    EXPECT_EQ(y[4].item<float>(), -std::numeric_limits<float>::infinity());
}

} // namespace
} // namespace morvik
