// Model base, input history and the Linear model.
#include "tests/nam/nam_test_helpers.h"

#include "nam/linear.h"
#include "nam/lstm.h"

#include <gtest/gtest.h>

using namespace namtest;

namespace
{

// Counts the blocks the base class's warm-up runs.
class CountingDsp : public nam::DSP
{
public:
    // Sets the number of warm-up samples that warmUpSampleCount reports, so each case controls how
    // long the base class's warm-up runs.
    CountingDsp(int samples) : DSP(48000.0), samples(samples) {}
    // The block length is recorded before forwarding, so the list holds every block the warm-up
    // sends through this virtual call.
    void processSamples(const float* input, float* output, int numFrames) override
    {
        blocks.push_back(numFrames);
        DSP::processSamples(input, output, numFrames);
    }
    int warmUpSampleCount() override
    {
        return samples;
    }
    int samples;
    std::vector<int> blocks;
};

} // namespace

TEST(Dsp, WarmUpRunsWholeBlocksOfMaxBlockSize)
{
    struct Case
    {
        int samples, maxBlockSize;
        std::vector<int> blocks;
    };
    // 1025 samples at a maximum of 512 need three whole blocks of 512, not 512, 512 and 1. A count
    // of zero or less runs no block. A maxBlockSize of zero or less falls back to one-frame
    // blocks, so 3 samples give three blocks of 1.
    for (const Case& c : std::vector<Case>{{0, 512, {}},
                                           {-5, 512, {}},
                                           {1, 512, {512}},
                                           {1025, 512, {512, 512, 512}},
                                           {3, 0, {1, 1, 1}},
                                           {2, -4, {1, 1}}})
    {
        CountingDsp dsp(c.samples);
        dsp.maxBlockSize = c.maxBlockSize;
        dsp.warmUp();
        EXPECT_EQ(dsp.blocks, c.blocks) << c.samples << " " << c.maxBlockSize;
    }
}

TEST(Dsp, SetHostFormatOnlyStoresValues)
{
    auto model = loadFromJson(
        namFile("Linear", {{"receptive_field", 3}, {"bias", true}}, {0.5f, -0.25f, 0.125f, 0.1f}));
    model->setHostFormat(44100.0, 64);
    EXPECT_TRUE(model->hasHostSampleRate);
    EXPECT_EQ(model->hostSampleRate, 44100.0);
    EXPECT_EQ(model->maxBlockSize, 64);
    // The same filter as without a host format, at whatever rate the samples come.
    const std::vector<float> x = noise(300, 1.0f, 5);
    const std::vector<float> y = render(*model, x, 64);
    // Starts at t = 2 so that every term in the expected formula is a real input sample rather
    // than the history that precedes the signal.
    for (size_t t = 2; t < x.size(); ++t)
        EXPECT_NEAR(y[t], 0.1f + 0.5f * x[t] - 0.25f * x[t - 1] + 0.125f * x[t - 2], 1e-6f) << t;
}

TEST(Linear, OutputIsBiasPlusTapsOverPastSamples)
{
    const float a = 0.5f, b = -0.25f, c = 0.125f, d = 0.1f;
    // The weights are the taps followed by the bias. As the expected formula shows, a multiplies
    // the newest sample.
    auto model =
        loadFromJson(namFile("Linear", {{"receptive_field", 3}, {"bias", true}}, {a, b, c, d}));
    const std::vector<float> x = noise(200, 1.0f, 9);
    // A block length of 7 does not divide 200, so the history must carry across both full and
    // short block boundaries.
    const std::vector<float> y = render(*model, x, 7);
    for (size_t t = 0; t < x.size(); ++t)
    {
        // Before the first block the history reads as zeros.
        const float x1 = t >= 1 ? x[t - 1] : 0.0f;
        const float x2 = t >= 2 ? x[t - 2] : 0.0f;
        EXPECT_NEAR(y[t], d + a * x[t] + b * x1 + c * x2, 1e-6f) << t;
    }
}

TEST(Linear, ZeroTapsGiveTheBias)
{
    // With no taps, the only weight is the bias, and every output equals it regardless of the
    // input.
    auto model = loadFromJson(namFile("Linear", {{"receptive_field", 0}, {"bias", true}}, {0.75f}));
    for (float v : render(*model, noise(100, 1.0f, 1), 16))
        EXPECT_EQ(v, 0.75f);
}

TEST(Buffer, GrowsToAPowerOfTwoAndClears)
{
    // Receptive field 10, no bias, ten taps of 1.
    nam::Linear model(10, false, std::vector<float>(10, 1.0f), -1.0);
    EXPECT_EQ(model.inputBuffer.size(), 320u);
    std::vector<float> block(100, 1.0f), out(100);
    model.processSamples(block.data(), out.data(), 100);
    EXPECT_EQ(model.inputBuffer.size(), 4096u);
    // 110 is the 10 samples of history plus the 100 new frames.
    EXPECT_EQ(model.inputOffset, 110);
    // Zero frames: nothing copied, nothing changed.
    model.processSamples(block.data(), out.data(), 0);
    EXPECT_EQ(model.inputOffset, 110);
    // Still the 10 that the last full block produced, since all ten taps of 1 saw ones. The
    // zero-frame call leaves the output untouched.
    EXPECT_EQ(out[99], 10.0f);
}

TEST(Buffer, RewindKeepsTheHistory)
{
    // Blocks of 5 on a 4-tap filter: the history moves every 32 blocks or so.
    std::vector<float> taps = {1.0f, 2.0f, 3.0f, 4.0f};
    nam::Linear model(4, false, taps, -1.0);
    const std::vector<float> x = noise(1000, 1.0f, 4);
    // 1000 samples in blocks of 5 take 200 calls, so the history is moved many times during the
    // run.
    const std::vector<float> y = render(model, x, 5);
    for (size_t t = 3; t < x.size(); ++t)
        EXPECT_NEAR(y[t], x[t] + 2 * x[t - 1] + 3 * x[t - 2] + 4 * x[t - 3], 1e-5f) << t;
}

TEST(Lstm, ZeroGatesHalveTheCellState)
{
    // One layer, hidden 1: 8 gate weights, 4 biases, h0, c0, head weight, head bias.
    std::vector<float> weights(16, 0.0f);
    // Index 13 follows the 8 gate weights, the 4 biases and h0 at index 12.
    weights[13] = 1.0f; // c0
    weights[14] = 1.0f; // head weight
    nam::lstm::LSTM model(1, 1, 1, weights, -1.0);
    float c = 1.0f;
    for (int step = 0; step < 5; ++step)
    {
        c *= 0.5f;
        // With every gate weight and bias at zero, each gate is sigmoid(0) = 0.5 and the candidate
        // is tanh(0) = 0, so c halves and h = 0.5·tanh(c). Step one gives c = 0.5 and an output of
        // about 0.231. The input 0.3 has no effect.
        EXPECT_FLOAT_EQ(model.processSample(0.3f), 0.5f * std::tanh(c));
    }
}

TEST(Lstm, NoLayersPassesTheInputThrough)
{
    nam::lstm::LSTM model(0, 1, 3, std::vector<float>(4, 0.5f), -1.0);
    const std::vector<float> x = noise(50, 1.0f, 3);
    // With zero layers the output must equal the input exactly, checked across blocks of 8.
    EXPECT_EQ(render(model, x, 8), x);
}
