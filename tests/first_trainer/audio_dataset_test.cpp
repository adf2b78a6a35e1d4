/*
 * Checks that AudioDataset::make turns matching input and target sample buffers into per-frame
 * training examples of 769-sample frames, and refuses data it cannot train on. Each example pairs
 * a 1342-sample input window, which ends with its frame, with that frame's 769 target samples.
 * Both channels are divided by their own absolute peak. get(k) hands out one example, and the
 * dataset also feeds a torch data loader through the Stack transform. Refusals come back as an
 * empty optional, with the reason text filled in.
 */
#include "first_trainer/audio_dataset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvik
{
namespace
{

TEST(MorvikAudioDataset, BuildsPeakNormalisedWindows)
{
    const int32_t frames = 3;
    // Three frames take 3 * 769 = 2307 samples per channel.
    std::vector<float> input(frames * 769);
    std::vector<float> target(frames * 769);
    for (size_t i = 0; i < input.size(); ++i)
    {
        // The last sample is 1 - 0.0005 * 2306 = -0.153, so the absolute peak stays 1.0 and
        // expected window values can be read straight from input.
        input[i] = 1.0f - 0.0005f * static_cast<float>(i); // peak 1.0 at sample 0
        target[i] = 0.0001f * static_cast<float>(i % 500) + 0.01f;
    }
    // The target cycles from 0.01 to 0.0599, peaking where i % 500 == 499; every expected target
    // value is divided by this peak.
    const float targetPeak = 0.0001f * 499 + 0.01f;

    std::string reason;
    auto made = AudioDataset::make(input.data(), target.data(), frames, false, reason);
    ASSERT_TRUE(made.has_value()) << reason;
    AudioDataset& dataset = *made;
    ASSERT_EQ(dataset.size().value(), 3u);
    // 1342 = 769 + 573: each window holds 573 samples of history before its frame.
    EXPECT_EQ(dataset.input.sizes(), torch::IntArrayRef({3, 1, 1342}));
    EXPECT_EQ(dataset.target.sizes(), torch::IntArrayRef({3, 1, 769}));
    EXPECT_FLOAT_EQ(dataset.input.abs().max().item<float>(), 1.0f);
    EXPECT_FLOAT_EQ(dataset.target.abs().max().item<float>(), 1.0f);

    for (int64_t k = 0; k < frames; ++k)
    {
        const torch::data::Example<> example = dataset.get(static_cast<size_t>(k));
        ASSERT_EQ(example.data.sizes(), torch::IntArrayRef({1, 1342}));
        ASSERT_EQ(example.target.sizes(), torch::IntArrayRef({1, 769}));
        const float* window = example.data.data_ptr<float>();
        for (int64_t j = 0; j < 1342; ++j)
        {
            // Window k covers input[769k - 573 ...]; before the start it is zero.
            const int64_t source = 769 * k - 573 + j;
            const float expected = source < 0 ? 0.0f : input[static_cast<size_t>(source)];
            ASSERT_FLOAT_EQ(window[j], expected) << "window " << k << " sample " << j;
        }
        const float* frame = example.target.data_ptr<float>();
        for (int64_t j = 0; j < 769; ++j)
        {
            ASSERT_FLOAT_EQ(frame[j], target[static_cast<size_t>(769 * k + j)] / targetPeak);
        }
    }
    // Window 1 starts with input sample 769 - 573 = 196.
    EXPECT_FLOAT_EQ(dataset.get(1).data[0][0].item<float>(), input[196]);
}

TEST(MorvikAudioDataset, StacksBatchesKeepingTheLastPartialOne)
{
    const int32_t frames = 5;
    std::vector<float> samples(frames * 769, 0.5f);
    std::string reason;
    // One constant buffer serves as both channels, so each normalises to all ones.
    auto made = AudioDataset::make(samples.data(), samples.data(), frames, false, reason);
    ASSERT_TRUE(made.has_value()) << reason;
    auto loader = torch::data::make_data_loader<torch::data::samplers::RandomSampler>(
        std::move(*made).map(torch::data::transforms::Stack<>()),
        torch::data::DataLoaderOptions().batch_size(2).workers(0).drop_last(false));
    std::vector<int64_t> batchSizes;
    for (auto& batch : *loader)
    {
        EXPECT_EQ(batch.data.size(1), 1);
        EXPECT_EQ(batch.data.size(2), 1342);
        EXPECT_EQ(batch.target.size(2), 769);
        batchSizes.push_back(batch.data.size(0));
    }
    // Five frames at batch size 2 give 2, 2 and then a final 1 because drop_last is false; random
    // order does not change the sizes.
    EXPECT_EQ(batchSizes, (std::vector<int64_t>{2, 2, 1}));
}

TEST(MorvikAudioDataset, RefusesSilentChannelsAndEmptyPairs)
{
    // Sound only past the first frame is outside a one-frame dataset.
    std::vector<float> sound(2 * 769, 0.25f);
    std::vector<float> lateSound(2 * 769, 0.0f);
    // Sample 769 is the first sample of frame 1, so a one-frame dataset sees only zeros in this
    // channel.
    lateSound[769] = 0.5f;
    struct Case
    {
        const float* input;
        const float* target;
        int32_t frames;
        const char* reason;
    };
    for (const Case& c :
         {Case{lateSound.data(), sound.data(), 1, "the input channel is silent"},
          Case{sound.data(), lateSound.data(), 1, "the target channel is silent"},
          Case{sound.data(), sound.data(), 0, "a dataset needs at least one frame"}})
    {
        std::string reason;
        EXPECT_FALSE(AudioDataset::make(c.input, c.target, c.frames, false, reason).has_value());
        EXPECT_EQ(reason, c.reason);
    }
    std::string reason;
    // With two frames the same late sound is inside the data and is accepted.
    EXPECT_TRUE(AudioDataset::make(lateSound.data(), sound.data(), 2, false, reason).has_value());
}

} // namespace
} // namespace morvik
