/*
 * Checks the pre-emphasis filter and the pre-emphasis error-to-signal loss against hand-worked
 * values and an independent double-precision loop. The filter tests check that each row keeps its
 * first sample and that every later sample loses 0.9 times the one before it. The loss tests check
 * that the loss is one ratio over the whole batch, that it is zero on equal tensors, that it stays
 * finite on a silent target, and that its gradient reaches the output.
 */
#include "first_trainer/losses.h"

#include <gtest/gtest.h>

#include <vector>

namespace morvik
{
namespace
{

// Flattens any float tensor into a vector in row-major order; contiguous() comes first so that
// walking numel elements from data_ptr follows the logical order rather than the strides.
std::vector<float> values(const torch::Tensor& t)
{
    const torch::Tensor flat = t.contiguous().reshape({-1});
    return {flat.data_ptr<float>(), flat.data_ptr<float>() + flat.numel()};
}

TEST(MorvikPreEmphasis, KeepsTheFirstSampleAndFiltersEachRow)
{
    const torch::Tensor x =
        torch::tensor({1.0f, 2.0f, 3.0f, 10.0f, 0.0f, -4.0f}).reshape({2, 1, 3});
    const std::vector<float> y = values(preEmphasis(x));
    // Worked: row 0 gives 1, 2 - 0.9*1 = 1.1, 3 - 0.9*2 = 1.2; row 1 keeps 10 rather than 10 -
    // 0.9*3, so the filter restarts on each row, then -9 and -4.
    const std::vector<float> expected = {1.0f, 1.1f, 1.2f, 10.0f, -9.0f, -4.0f};
    ASSERT_EQ(y.size(), expected.size());
    for (size_t i = 0; i < y.size(); ++i)
    {
        EXPECT_NEAR(y[i], expected[i], 1e-6) << i;
    }
    EXPECT_EQ(preEmphasis(torch::zeros({3, 2, 769})).sizes(), torch::IntArrayRef({3, 2, 769}));
}

// Independent double-precision reference of the whole-batch ratio.
double referenceLoss(const std::vector<float>& output, const std::vector<float>& target, int rows,
                     int length)
{
    // Error and energy are summed over all rows before the single division, so this is one ratio
    // over the batch, not a mean of per-row ratios.
    double error = 0.0;
    double energy = 0.0;
    for (int r = 0; r < rows; ++r)
    {
        for (int n = 0; n < length; ++n)
        {
            const int i = r * length + n;
            // At n == 0 the sample is kept unfiltered, so the filter never reaches back into the
            // previous row.
            const double p = n == 0 ? target[i] : target[i] - 0.9 * target[i - 1];
            const double q = n == 0 ? output[i] : output[i] - 0.9 * output[i - 1];
            error += (p - q) * (p - q);
            energy += p * p;
        }
    }
    return error / (energy + 1e-10);
}

TEST(MorvikEsrLoss, IsOneRatioOverTheWholeBatch)
{
    torch::manual_seed(7);
    // Smooth targets, white error: the pre-emphasis changes the ratio a lot.
    // Rows of very different energy: a mean of per-row ratios would differ.
    const torch::Tensor target = torch::sin(torch::arange(3 * 769).reshape({3, 1, 769}) * 0.02) *
                                 torch::tensor({1.0f, 0.01f, 5.0f}).reshape({3, 1, 1});
    const torch::Tensor output = target + 0.1f * torch::randn({3, 1, 769});
    const float loss = preEmphasisEsrLoss(output, target).item<float>();
    const double expected = referenceLoss(values(output), values(target), 3, 769);
    // The tolerance is relative because the float loss is compared with a double reference.
    EXPECT_NEAR(loss, expected, 1e-5 * expected);
}

TEST(MorvikEsrLoss, GivenSequences)
{
    const torch::Tensor target = torch::tensor({0.5f, -0.25f, 1.0f, 0.0f}).reshape({1, 1, 4});
    EXPECT_EQ(preEmphasisEsrLoss(target, target).item<float>(), 0.0f);

    // All-zero output: sum P^2 / (sum P^2 + 1e-10), just below one.
    const double energy = referenceLoss({0, 0, 0, 0}, {0.5f, -0.25f, 1.0f, 0.0f}, 1, 4);
    // With a zero output the error equals the energy: the filtered target is 0.5, -0.7, 1.225,
    // -0.9, whose energy is 3.050625, so the ratio is 3.050625 / (3.050625 + 1e-10).
    const float silent = preEmphasisEsrLoss(torch::zeros({1, 1, 4}), target).item<float>();
    EXPECT_NEAR(silent, energy, 1e-7);
    EXPECT_LE(silent, 1.0f);

    // A silent target does not divide by zero.
    const float quiet =
        preEmphasisEsrLoss(torch::full({1, 1, 4}, 1e-3f), torch::zeros({1, 1, 4})).item<float>();
    // By the reference formula the filtered output is 1e-3, then 1e-4 three times, so the error is
    // 1.03e-6; over an energy of 0 + 1e-10 that gives about 1.03e4, which is large but finite.
    EXPECT_TRUE(std::isfinite(quiet));
}

TEST(MorvikEsrLoss, GradientReachesTheOutput)
{
    const torch::Tensor target = torch::linspace(-1, 1, 769).reshape({1, 1, 769});
    const torch::Tensor output = torch::zeros({1, 1, 769}, torch::requires_grad());
    preEmphasisEsrLoss(output, target).backward();
    ASSERT_TRUE(output.grad().defined());
    // The target is nonzero and the output is all zero, so the error term has a nonzero derivative
    // at every sample.
    EXPECT_GT(output.grad().abs().sum().item<float>(), 0.0f);
}

} // namespace
} // namespace morvik
