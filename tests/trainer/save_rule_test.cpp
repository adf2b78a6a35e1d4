// The rules a save of weights passes, shared by both trainers: how far their
// measured loss may rise, the batches it is measured on, and the lowest loss
// the folder's models had.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/resume_file.h"

namespace
{

struct LossRise
{
    float loss;
    float dueLoss;
    float keptLoss;
    std::string problem; // after "the weights after epoch 2 give a loss of "; empty: saved
};

} // namespace

TEST(SaveRule, HowFarTheMeasuredLossMayRise)
{
    const float none = std::nanf("");
    const std::vector<LossRise> cases{
        {0.5f, 0.5f, 0.6f, ""},
        // Half as much again as the epoch's mean: the two estimates differ that much.
        {0.74f, 0.5f, 1.0f, ""},
        {0.76f, 0.5f, 1.0f, "0.76, more than 50 % above the 0.5 that made the save due"},
        // No allowance over the folder's model: saves cannot climb step by step.
        {1.05f, 1.0f, 1.0f, "1.05, above the 1 of the model the folder holds"},
        {1.00009f, 2.0f, 1.0f, ""},
        // Rises that nobody hears are no reason, however large in ratio.
        {2e-5f, 1e-13f, 1e-13f, ""},
        // A kept model without a finite loss bounds nothing.
        {0.9f, 0.8f, none, ""},
        {0.9f, 0.8f, INFINITY, ""},
    };
    for (const LossRise& c : cases)
    {
        const std::string problem =
            halvex::lossRiseProblem("the weights after epoch 2", c.loss, c.dueLoss, c.keptLoss,
                                    "the model the folder holds");
        EXPECT_EQ(problem,
                  c.problem.empty() ? "" : "the weights after epoch 2 give a loss of " + c.problem)
            << c.loss << " " << c.dueLoss << " " << c.keptLoss;
    }
}

// Whole batches only, so a few windows left over never decide the measure;
// fewer windows than a batch are one batch, as training takes them.
TEST(SaveRule, MeasureBatchesAreWhole)
{
    const auto ranges = [](std::int64_t count, int batch)
    {
        std::vector<std::pair<std::int64_t, std::int64_t>> out;
        for (const halvex::IndexRange& range : halvex::measureBatches(count, batch))
        {
            out.emplace_back(range.from, range.to);
        }
        return out;
    };
    using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;
    EXPECT_EQ(ranges(86, 32), (Ranges{{0, 32}, {32, 64}}));
    EXPECT_EQ(ranges(64, 32), (Ranges{{0, 32}, {32, 64}}));
    EXPECT_EQ(ranges(20, 32), (Ranges{{0, 20}}));
    EXPECT_EQ(ranges(32, 32), (Ranges{{0, 32}}));
    EXPECT_EQ(ranges(1, 1024), (Ranges{{0, 1}}));
}

TEST(SaveRule, TheLowerLossCountsOnlyFiniteLosses)
{
    EXPECT_EQ(halvex::lowerLoss(2.0f, 1.0f), 1.0f);
    EXPECT_EQ(halvex::lowerLoss(1.0f, 2.0f), 1.0f);
    EXPECT_EQ(halvex::lowerLoss(std::nanf(""), 3.0f), 3.0f);
    EXPECT_EQ(halvex::lowerLoss(3.0f, std::nanf("")), 3.0f);
    EXPECT_EQ(halvex::lowerLoss(INFINITY, 3.0f), 3.0f);
    EXPECT_EQ(halvex::lowerLoss(3.0f, INFINITY), 3.0f);
}
