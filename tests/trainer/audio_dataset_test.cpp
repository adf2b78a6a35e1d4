/*
 * Checks how AudioDataset cuts an input and a target signal, made of 512-sample blocks, into one
 * window per block. Each window holds its block plus the given number of earlier input samples,
 * and is filled with zeros in front where the signal has not started yet, so its length is 512
 * plus that number. indexSignal makes every sample name its own index. windowIndices turns a
 * normalised window back into those indices, and expectedWindow builds the list a window should
 * hold. The last test checks that both signals are divided by their absolute peaks.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "trainer/audio_dataset.h"

using namespace drux;

namespace
{

// input[i] = i + 1, so a normalised window value times the peak names its index.
std::vector<float> indexSignal(int blocks)
{
    std::vector<float> v(static_cast<size_t>(blocks) * 512);
    for (size_t i = 0; i < v.size(); ++i)
    {
        v[i] = static_cast<float>(i + 1);
    }
    return v;
}

// The input indices a window holds (-1 for a zero in front of the signal).
std::vector<long> windowIndices(AudioDataset& dataset, size_t k)
{
    auto window = dataset.get(k).data;
    EXPECT_EQ(window.dim(), 2);
    std::vector<long> indices;
    auto values = window.reshape({-1});
    for (int64_t i = 0; i < values.size(0); ++i)
    {
        // After normalising, sample i holds (i + 1) / inputPeak, so multiplying by the peak and
        // rounding gives back i + 1. A padded zero gives 0 and therefore -1.
        indices.push_back(std::lround(values[i].item<float>() * dataset.inputPeak) - 1);
    }
    return indices;
}

std::vector<long> expectedWindow(int zeros, long first, long last)
{
    std::vector<long> v(static_cast<size_t>(zeros), -1);
    for (long i = first; i <= last; ++i)
    {
        v.push_back(i);
    }
    return v;
}

} // namespace

TEST(AudioDataset, Am3WindowsCarryTheirHistory)
{
    const auto input = indexSignal(6);
    const std::vector<float> target(input.size(), 0.5f);
    AudioDataset dataset(input.data(), target.data(), 6, 573, false);
    // Six blocks give six windows, each 573 + 512 = 1085 samples long.
    EXPECT_EQ(dataset.inputWindows.sizes(), (std::vector<int64_t>{6, 1, 1085}));
    EXPECT_EQ(windowIndices(dataset, 0), expectedWindow(573, 0, 511));
    // Block 1 ends at sample 1023, so its 1024 real samples leave 1085 - 1024 = 61 leading zeros.
    EXPECT_EQ(windowIndices(dataset, 1), expectedWindow(61, 0, 1023));
    EXPECT_EQ(windowIndices(dataset, 2), expectedWindow(0, 451, 1535));
    EXPECT_EQ(windowIndices(dataset, 5), expectedWindow(0, 2560 - 573, 3071));
}

TEST(AudioDataset, Ir2048WindowsAndSingleBlock)
{
    const auto input = indexSignal(5);
    const std::vector<float> target(input.size(), 0.5f);
    AudioDataset dataset(input.data(), target.data(), 5, 2047, false);
    EXPECT_EQ(windowIndices(dataset, 0), expectedWindow(2047, 0, 511));
    EXPECT_EQ(windowIndices(dataset, 1), expectedWindow(1535, 0, 1023));
    EXPECT_EQ(windowIndices(dataset, 2), expectedWindow(1023, 0, 1535));
    EXPECT_EQ(windowIndices(dataset, 3), expectedWindow(511, 0, 2047));
    // The window is 2047 + 512 = 2559 long and ends at sample 2559, so it starts at sample 1 with
    // no zeros.
    EXPECT_EQ(windowIndices(dataset, 4), expectedWindow(0, 1, 2559));

    AudioDataset single(input.data(), target.data(), 1, 2047, false);
    EXPECT_EQ(single.size().value(), 1u);
    EXPECT_EQ(windowIndices(single, 0), expectedWindow(2047, 0, 511));
}

TEST(AudioDataset, PeaksNormaliseBothSignals)
{
    std::vector<float> input(195 * 512), target(195 * 512);
    for (size_t i = 0; i < input.size(); ++i)
    {
        input[i] = 0.5f * std::sin(0.001f * static_cast<float>(i));
        target[i] = (i % 7 == 0) ? -0.25f : 0.125f;
    }
    // Sets the input's absolute peak to exactly 0.5, since the sine alone may fall just short of
    // it.
    input[777] = -0.5f;
    AudioDataset dataset(input.data(), target.data(), 195, 1022, false);
    EXPECT_FLOAT_EQ(dataset.inputPeak, 0.5f);
    EXPECT_FLOAT_EQ(dataset.targetPeak, 0.25f);
    EXPECT_FLOAT_EQ(dataset.inputWindows.abs().max().item<float>(), 1.0f);
    EXPECT_FLOAT_EQ(dataset.targetBlocks.abs().max().item<float>(), 1.0f);

    EXPECT_EQ(dataset.size().value(), 195u);
    auto last = dataset.get(194);
    EXPECT_EQ(last.target.sizes(), (std::vector<int64_t>{1, 512}));
    EXPECT_FLOAT_EQ(last.target[0][0].item<float>(), target[194 * 512] / 0.25f);
    // Index 1022 + 511 is the last of the window's 1534 samples, which holds the final input
    // sample.
    EXPECT_FLOAT_EQ(last.data[0][1022 + 511].item<float>(), input.back() / 0.5f);
}
