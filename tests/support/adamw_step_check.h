#pragma once

// For the suites built on libtorch: checks a model's parameters across one
// AdamW step against the update written out by hand.
#include <gtest/gtest.h>
#include <torch/torch.h>

#include <vector>

// One AdamW step at rate with libtorch's default weight decay 0.01 takes every
// value p to p (1 - rate x 0.01) - rate x g / (|g| + 1e-8) on its first step
// (the bias corrections cancel). Values with a zero gradient (decayOnly) only
// decay; every value moves from its decayed value by at most rate, and the
// values with the largest gradients by rate itself.
inline void expectOneAdamWStep(const std::vector<torch::Tensor>& before,
                               const std::vector<torch::Tensor>& after,
                               const torch::Tensor& decayOnlyBefore,
                               const torch::Tensor& decayOnlyAfter, double rate)
{
    const float decay = static_cast<float>(1.0 - rate * 0.01);
    const torch::Tensor decayed = decayOnlyBefore * decay;
    EXPECT_TRUE(torch::allclose(decayOnlyAfter, decayed, 1e-6, 0.0))
        << "largest difference from the decayed values: "
        << (decayOnlyAfter - decayed).abs().max().item<float>();

    ASSERT_EQ(before.size(), after.size());
    float largestStep = 0.0f;
    for (size_t i = 0; i < before.size(); ++i)
    {
        largestStep =
            std::max(largestStep, (after[i] - before[i] * decay).abs().max().item<float>());
    }
    EXPECT_LE(largestStep, rate * (1.0 + 1e-4));
    EXPECT_GE(largestStep, rate * (1.0 - 1e-3));
}
