#include <gtest/gtest.h>

#include <cmath>

#include "trainer/training_progress.h"

using namespace drux;

TEST(TrainingProgress, AccuracyByte)
{
    const std::vector<std::pair<float, int>> cases = {
        {0.05f, 95}, {0.995f, 0}, {2.5f, 106}, {3.565f, 0}, {12.0f, 0},
        {10.0f, 124}, {0.0f, 100}, {std::nanf(""), 0},
    };
    for (auto [mean, expected] : cases)
    {
        EXPECT_EQ(accuracyByteFor(mean), expected) << mean;
    }
}

// Replays a run's means through the schedule and returns the epochs at which
// a save falls due (before any save clears it).
std::vector<int> dueEpochs(const std::vector<float>& means, int basicEpochs)
{
    SaveSchedule schedule;
    std::vector<int> due;
    for (int e = 0; e < static_cast<int>(means.size()); ++e)
    {
        schedule.afterEpoch(e, means[static_cast<size_t>(e)], basicEpochs);
        if (schedule.saveDue)
        {
            due.push_back(e);
            schedule.saveDue = false;
        }
    }
    return due;
}

TEST(TrainingProgress, SavesFallDueEveryTwentiethEpochOnANewBest)
{
    // Falling means: only 0, 20 and 40 are save points before the phase switch.
    std::vector<float> falling(50);
    for (size_t e = 0; e < falling.size(); ++e)
    {
        falling[e] = 1.0f - 0.01f * static_cast<float>(e);
    }
    EXPECT_EQ(dueEpochs(falling, 1000), (std::vector<int>{0, 20, 40}));

    // A best in epoch 21 makes nothing due; epoch 40 must beat epoch 20's mean.
    std::vector<float> means(41, 0.9f);
    means[0] = 0.8f;
    means[20] = 0.5f;
    means[21] = 0.1f;
    means[40] = 0.6f;
    EXPECT_EQ(dueEpochs(means, 1000), (std::vector<int>{0, 20}));
    means[40] = 0.4f;
    EXPECT_EQ(dueEpochs(means, 1000), (std::vector<int>{0, 20, 40}));
}

TEST(TrainingProgress, PhaseSwitchRestartsTheBestLoss)
{
    // Times 5000: basicEpochs 3000; epoch 3001 is the first fine-tuning epoch.
    SaveSchedule schedule;
    for (int e = 0; e <= 3000; ++e)
    {
        schedule.afterEpoch(e, 0.01f, 3000);
        schedule.saveDue = false;
        EXPECT_FALSE(schedule.fineTuning()) << e;
    }
    EXPECT_EQ(schedule.phaseCounter, 1);
    schedule.afterEpoch(3001, 0.3f, 3000);
    EXPECT_TRUE(schedule.fineTuning());
    EXPECT_TRUE(schedule.saveDue);
    EXPECT_FLOAT_EQ(schedule.bestLoss, 0.3f);

    // Times 1: basicEpochs 0; the single epoch is still basic and saves.
    SaveSchedule single;
    single.afterEpoch(0, 0.2f, 0);
    EXPECT_FALSE(single.fineTuning());
    EXPECT_TRUE(single.saveDue);
}

TEST(TrainingProgress, LineColumns)
{
    // Epoch index 4 of 100, saving, with 1 h 2 min 3 s left.
    const ProgressFigures f = progressFigures(4, 100, 5 * 39153);
    EXPECT_EQ(f.filledCells, 1);
    EXPECT_EQ(f.percentage, 5);
    EXPECT_EQ(f.remainingMs, 95 * 39153);
    EXPECT_EQ(progressHead(false, 0.01234567f, f.filledCells, f.percentage) +
                  progressSaveText(true) + remainingTimeText(3723000),
              "     BasicTuning       0.01234567      [>_________  5%__________]      "
              "config saved ...      01:02:03");

    const std::vector<std::tuple<int, int, std::string>> cells = {
        {0, 0, "[__________  0%__________]"},
        {8, 42, "[>>>>>>>>__ 42%__________]"},
        {20, 100, "[>>>>>>>>>>100%>>>>>>>>>>]"},
    };
    for (const auto& [filled, percent, text] : cells)
    {
        const std::string head = progressHead(true, 1.5f, filled, percent);
        EXPECT_EQ(head.substr(0, 23), "     FineTuning        ");
        EXPECT_NE(head.find("1.50000000      " + text + "      "), std::string::npos) << head;
    }
    EXPECT_EQ(progressSaveText(false), std::string(19, ' '));

    const std::vector<std::pair<int64_t, std::string>> times = {
        {0, "   00:00:00"},
        {59999, "   00:00:59"},
        {36000000, "   10:00:00"},
        {2000000000, "  555:33:20"},
        // Beyond 32 bits of milliseconds, and beyond the 99999 hours the
        // column holds.
        {int64_t{2147483646} * 5, " 2982:36:58"},
        {int64_t{99999} * 3600000 + 3599999, "99999:59:59"},
        {int64_t{100000} * 3600000, " >4166 days"},
    };
    for (const auto& [ms, text] : times)
    {
        EXPECT_EQ(remainingTimeText(ms), text) << ms;
    }
}

TEST(TrainingProgress, FiguresUseSinglePrecision)
{
    const ProgressFigures f = progressFigures(2, 7, 3000);
    EXPECT_EQ(f.filledCells, 8); // 3 x 20 / 7 = 8.57
    EXPECT_EQ(f.percentage, 42); // 3 / 7 x 100 = 42.86
    EXPECT_EQ(f.remainingMs, 4000);

    // 2147483647 epochs of 5 ms each: the remaining time no longer wraps.
    EXPECT_EQ(progressFigures(0, 2147483647, 5).remainingMs, int64_t{2147483646} * 5);
}
