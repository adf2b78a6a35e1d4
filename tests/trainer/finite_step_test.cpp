#include "trainer/finite_step.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace drux
{
namespace
{

struct BadStep
{
    std::string name;
    // The loss of parameter w (four values near 1).
    std::function<torch::Tensor(const torch::Tensor&)> loss;
};

torch::Tensor goodLoss(const torch::Tensor& w)
{
    return (w * w).sum();
}

// A skipped step leaves the weights and the optimiser untouched: the next good
// step is exactly the first step of an optimiser that never saw the bad one.
TEST(FiniteStep, SkipsAStepWhoseLossOrGradientIsNotFinite)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<BadStep> steps = {
        {"NaN loss", [nan](const torch::Tensor& w) { return w.sum() * nan; }},
        {"infinite loss", [inf](const torch::Tensor& w) { return w.sum() * inf; }},
        {"negative infinite loss", [inf](const torch::Tensor& w) { return w.sum() * -inf; }},
        // sqrt at 0: a finite loss whose gradient is infinite.
        {"infinite gradient", [](const torch::Tensor& w) { return (w - 1).sqrt().sum(); }},
        // 0 x infinity: a finite loss whose gradient is NaN.
        {"NaN gradient", [](const torch::Tensor& w) { return (w - w).sqrt().sum(); }},
    };
    for (const BadStep& bad : steps)
    {
        SCOPED_TRACE(bad.name);
        const torch::Tensor first = torch::tensor({1.0f, 1.0f, 1.0f, 1.0f});
        torch::Tensor w = first.clone().requires_grad_(true);
        torch::optim::AdamW optimizer({w}, torch::optim::AdamWOptions(0.1));

        EXPECT_FALSE(stepWhenFinite(optimizer, bad.loss(w)));
        EXPECT_TRUE(torch::equal(w.detach(), first));

        torch::Tensor reference = first.clone().requires_grad_(true);
        torch::optim::AdamW referenceOptimizer({reference}, torch::optim::AdamWOptions(0.1));
        ASSERT_TRUE(stepWhenFinite(referenceOptimizer, goodLoss(reference)));
        ASSERT_FALSE(torch::equal(reference.detach(), first));

        EXPECT_TRUE(stepWhenFinite(optimizer, goodLoss(w)));
        EXPECT_TRUE(torch::equal(w.detach(), reference.detach()));
        // And the one after it too, with the moments of the good step alone.
        ASSERT_TRUE(stepWhenFinite(referenceOptimizer, goodLoss(reference)));
        EXPECT_TRUE(stepWhenFinite(optimizer, goodLoss(w)));
        EXPECT_TRUE(torch::equal(w.detach(), reference.detach()));
    }
}

} // namespace
} // namespace drux
