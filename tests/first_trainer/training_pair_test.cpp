#include "first_trainer/training_pair.h"

#include "tests/first_trainer/test_helpers.h"
#include "tests/support/failing_allocation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace morvik
{
namespace
{

using test::TemporaryFolder;

// Distinct, non-silent samples so that any shift shows.
std::vector<float> ramp(size_t count, float scale, float offset)
{
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i)
    {
        samples[i] = std::sin(0.01f * static_cast<float>(i) * scale) * 0.5f + offset;
    }
    return samples;
}

TrainingPair loadQuietly(const std::string& folder, int32_t delay, std::string* output = nullptr)
{
    testing::internal::CaptureStdout();
    TrainingPair pair = loadTrainingPair(folder, delay);
    const std::string printed = testing::internal::GetCapturedStdout();
    // The loader prints nothing; the run prints what it returns.
    EXPECT_EQ(printed, "");
    if (output != nullptr)
    {
        *output = pair.summary + pair.error;
    }
    return pair;
}

TEST(MorvikTrainingPair, CutsFramesAfterTheDelay)
{
    struct Case
    {
        size_t samples;
        int32_t delay;
        int32_t frames;
    };
    const Case cases[] = {
        {10 * 769 + 5, 0, 10}, // the last 5 samples are not used
        {10 * 769 + 5, 100, 9},
        {769, 0, 1},
        {869, 100, 1},
        {868, 100, 0}, // fewer than 769 samples after the delay
        {768, 0, 0},
        {500, 600, 0}, // delay past the end
    };
    TemporaryFolder temporary;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.samples << " samples, delay " << c.delay);
        const std::string folder = temporary.makeTrainingFolder("Amp");
        const std::vector<float> left = ramp(c.samples, 1.0f, 0.1f);
        const std::vector<float> right = ramp(c.samples, 3.0f, -0.2f);
        test::writePair(folder, left, right);

        std::string output;
        const TrainingPair pair = loadQuietly(folder, c.delay, &output);
        EXPECT_NE(output.find("Num Channels: 2"), std::string::npos) << output;
        ASSERT_EQ(pair.frameCount, c.frames);
        ASSERT_EQ(pair.usable(), c.frames > 0);
        ASSERT_EQ(pair.input.size(), static_cast<size_t>(c.frames) * 769);
        ASSERT_EQ(pair.target.size(), static_cast<size_t>(c.frames) * 769);
        for (size_t i = 0; i < pair.input.size(); ++i)
        {
            ASSERT_EQ(pair.input[i], left[i]) << i;
            ASSERT_EQ(pair.target[i], right[i + c.delay]) << i;
        }
    }
}

TEST(MorvikTrainingPair, ResamplesOtherRatesTo44100BeforeTheDelay)
{
    TemporaryFolder temporary;
    const std::string folder = temporary.makeTrainingFolder("Amp48k");
    const double pi = 3.14159265358979323846;
    std::vector<float> left(48000);
    std::vector<float> right(48000);
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = static_cast<float>(0.5 * std::sin(2 * pi * 441.0 * i / 48000.0));
        right[i] = static_cast<float>(0.5 * std::sin(2 * pi * 882.0 * i / 48000.0));
    }
    test::writePair(folder, left, right, 48000);

    const int32_t delay = 100;
    const TrainingPair pair = loadQuietly(folder, delay);
    // One second at 44100 Hz gives about 44100 frames from the converter.
    EXPECT_GE(pair.frameCount, (44100 - 50 - delay) / 769);
    EXPECT_LE(pair.frameCount, (44100 + 50 - delay) / 769);
    // Away from the edges the converted sines lie on the 44100 Hz grid and the
    // delay counts in 44100 Hz samples.
    for (size_t i = 2000; i < 40000 && i < pair.input.size(); i += 37)
    {
        ASSERT_NEAR(pair.input[i], 0.5 * std::sin(2 * pi * 441.0 * i / 44100.0), 2e-3) << i;
        ASSERT_NEAR(pair.target[i], 0.5 * std::sin(2 * pi * 882.0 * (i + delay) / 44100.0), 2e-3)
            << i;
    }
}

// Only a high-quality converter keeps a 20 kHz sine (91 % of the new Nyquist
// frequency) within 0.1 dB.
TEST(MorvikTrainingPair, ResamplingKeepsA20kHzSine)
{
    TemporaryFolder temporary;
    const std::string folder = temporary.makeTrainingFolder("Amp48k");
    std::vector<float> sine(48000);
    for (size_t i = 0; i < sine.size(); ++i)
    {
        sine[i] =
            static_cast<float>(0.5 * std::sin(2 * M_PI * 20000 * static_cast<double>(i) / 48000));
    }
    test::writePair(folder, sine, sine, 48000);

    const TrainingPair pair = loadQuietly(folder, 0);
    ASSERT_TRUE(pair.usable());
    double energy = 0;
    const size_t from = 2000, to = pair.input.size() - 2000;
    for (size_t j = from; j < to; ++j)
    {
        energy += static_cast<double>(pair.input[j]) * pair.input[j];
    }
    const double amplitude = std::sqrt(2 * energy / static_cast<double>(to - from));
    EXPECT_NEAR(20 * std::log10(amplitude / 0.5), 0.0, 0.1);
}

TEST(MorvikTrainingPair, RefusesUnusablePairsWithTheirLine)
{
    TemporaryFolder temporary;
    const std::vector<float> signal = ramp(3 * 769, 1.0f, 0.1f);
    const std::vector<float> silence(3 * 769, 0.0f);
    // A silent stretch before the used frames does not count as silent.
    std::vector<float> lateTarget = silence;
    lateTarget.back() = 0.25f;
    std::vector<float> withNan = signal;
    withNan[1000] = std::nanf("");
    std::vector<float> withInfinity = signal;
    withInfinity[5] = -std::numeric_limits<float>::infinity();

    struct Case
    {
        const char* name;
        std::vector<std::vector<float>> channels;
        uint32_t rate;
        int32_t delay;
        const char* line;
    };
    const Case cases[] = {
        {"Mono",
         {signal},
         44100,
         0,
         "error: numChannels.\nerror: the file has 1 channel; a training pair has 2 (left the "
         "dry signal, right the device's output)."},
        {"Four",
         {signal, signal, signal, signal},
         44100,
         0,
         "error: numChannels.\nerror: the file has 4 channels; a training pair has 2 (left the "
         "dry signal, right the device's output)."},
        {"SilentInput",
         {silence, signal},
         44100,
         0,
         "error: silent channel.\nerror: the input channel (left) holds only zeros."},
        {"SilentTarget",
         {signal, silence},
         44100,
         0,
         "error: silent channel.\nerror: the target channel (right) holds only zeros."},
        {"Rate100", {signal, signal}, 100, 0, "error: the sample rate of 100 Hz is below 8000 Hz."},
        {"Rate7999",
         {signal, signal},
         7999,
         0,
         "error: the sample rate of 7999 Hz is below 8000 Hz."},
        // The converter cannot go down from 20 MHz to 44100 Hz.
        {"Rate20M",
         {signal, signal},
         20000000,
         0,
         "error: the sample rate of 20000000 Hz is too high to convert to 44100 Hz (at most "
         "11289600 Hz).\nsrc_simple failed."},
        {"NoSamples", {{}, {}}, 44100, 0, "error: the training pair holds no samples."},
        {"ShorterThanAFrame",
         {ramp(768, 1.0f, 0.1f), ramp(768, 1.0f, 0.1f)},
         44100,
         0,
         "error: the training pair is 768 samples long at 44100 Hz; that is less than one "
         "769-sample window."},
        {"DelayAsLongAsThePair",
         {signal, signal},
         44100,
         3 * 769,
         "error: the delay of 2307 samples is not shorter than the pair (2307 samples at 44100 "
         "Hz)."},
        {"NanInput",
         {withNan, signal},
         44100,
         0,
         "error: the training pair holds samples that are not finite numbers."},
        {"InfiniteTarget",
         {signal, withInfinity},
         48000,
         0,
         "error: the training pair holds samples that are not finite numbers."},
        {"NegativeDelay", {signal, signal}, 44100, -1, "error: delay."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string folder = temporary.makeTrainingFolder(c.name);
        test::writeWav(folder + "/" + c.name + ".wav", c.channels, c.rate);
        std::string output;
        const TrainingPair pair = loadQuietly(folder, c.delay, &output);
        EXPECT_FALSE(pair.usable());
        EXPECT_EQ(pair.frameCount, 0);
        EXPECT_TRUE(pair.input.empty());
        EXPECT_NE(output.find(std::string(c.line) + "\n"), std::string::npos) << output;
    }

    const std::string late = temporary.makeTrainingFolder("LateTarget");
    test::writePair(late, signal, lateTarget);
    EXPECT_TRUE(loadQuietly(late, 0).usable());

    // 8000 Hz is the lowest rate a pair may have.
    const std::string lowest = temporary.makeTrainingFolder("Rate8000");
    test::writePair(lowest, signal, signal, 8000);
    std::string output;
    EXPECT_TRUE(loadQuietly(lowest, 0, &output).usable()) << output;
}

// A device channel recorded from an unconnected input (-90 dBFS) is trained,
// with a warning line that names it and its peak.
TEST(MorvikTrainingPair, AnAlmostSilentChannelIsNamedWithItsPeak)
{
    TemporaryFolder temporary;
    const std::string folder = temporary.makeTrainingFolder("Quiet");
    std::vector<float> right = ramp(3 * 769, 1.0f, 0.0f);
    for (float& x : right)
    {
        x *= 3.1623e-5f / 0.5f;
    }
    test::writePair(folder, ramp(3 * 769, 1.0f, 0.1f), right);
    std::string output;
    EXPECT_TRUE(loadQuietly(folder, 0, &output).usable()) << output;
    EXPECT_NE(output.find("\nwarning: the target channel (right) peaks at -90.0 dBFS, below -60 "
                          "dBFS: it is almost silent (is it connected?); the run goes on.\n"),
              std::string::npos)
        << output;
}

// A silent channel is found in the samples as read, before the conversion to
// 44100 Hz: refusing a silent 8 kHz pair takes its decoded samples and little
// more, not the converted channels five and a half times their size (on a
// long pair the conversion took minutes).
TEST(MorvikTrainingPair, SilentChannelIsRefusedBeforeTheConversion)
{
    TemporaryFolder temporary;
    const std::string folder = temporary.makeTrainingFolder("Silent");
    // 2 million frames: 250 seconds at 8000 Hz.
    const size_t frames = 2000000;
    ASSERT_EQ(std::system(("sox -R -D -n -r 8000 -c 2 -b 8 " + folder +
                           "/Silent.wav synth 250 sine 300 remix 0 1")
                              .c_str()),
              0);
    std::string output;
    const long grown = peakGrowthKilobytes([&] { loadQuietly(folder, 0, &output); });
    EXPECT_NE(output.find("error: silent channel.\nerror: the input channel (left) holds only "
                          "zeros.\n"),
              std::string::npos)
        << output;
    const long decoded = static_cast<long>(2 * frames * sizeof(float) / 1024);
    EXPECT_LE(grown, decoded + decoded / 2) << "kilobytes; decoded: " << decoded;
}

// An AIFF pair whose SSND chunk holds more than its samples (an offset before
// them, block padding or bytes after them) trains on the same samples as the
// WAV it was made from.
TEST(MorvikTrainingPair, AiffSoundChunkLayoutsGiveTheWavsPair)
{
    TemporaryFolder temporary;
    const std::string wav = temporary.makeTrainingFolder("Wav");
    ASSERT_EQ(
        std::system(
            ("sox -n -r 48000 -c 2 -b 16 " + wav + "/Wav.wav synth 0.2 sine 100 sine 300").c_str()),
        0);
    const TrainingPair fromWav = loadQuietly(wav, 0);
    ASSERT_TRUE(fromWav.usable());
    for (const SoundLayout& layout : aiffSoundLayouts())
    {
        SCOPED_TRACE(layout.name);
        const std::string aiff = temporary.makeTrainingFolder("Aiff");
        const std::string plain = aiff + "/plain." + layout.type;
        ASSERT_EQ(std::system(("sox " + wav + "/Wav.wav " + plain).c_str()), 0);
        writeFile(aiff + "/Aiff.wav", layout.rewrite(fileBytes(plain)));
        std::string output;
        const TrainingPair fromAiff = loadQuietly(aiff, 0, &output);
        ASSERT_TRUE(fromAiff.usable()) << output;
        EXPECT_EQ(fromAiff.input, fromWav.input);
        EXPECT_EQ(fromAiff.target, fromWav.target);
    }
}

TEST(MorvikTrainingPair, MissingFileNamesTheFolder)
{
    TemporaryFolder temporary;
    const std::string folder = temporary.makeTrainingFolder("Absent");
    std::string output;
    const TrainingPair pair = loadQuietly(folder, 0, &output);
    EXPECT_FALSE(pair.usable());
    EXPECT_NE(output.find("error:" + folder + "\n"), std::string::npos) << output;
}

// A run trains on the pair converted to 44100 Hz, so its memory follows the
// pair's length in time: an hour at 8000 Hz takes about what an hour at
// 44100 Hz takes, though it holds 5.5 times fewer frames.
TEST(MorvikTrainingPair, RunMemoryFollowsThePairsLengthInTime)
{
    const int64_t seconds = 3600;
    for (const int32_t batchSize : {1, estimatedBatchSize})
    {
        SCOPED_TRACE(batchSize);
        const double at44100 =
            static_cast<double>(runMemoryBytes({2, seconds * 44100, 44100, 16}, batchSize));
        const double at8000 =
            static_cast<double>(runMemoryBytes({2, seconds * 8000, 8000, 16}, batchSize));
        EXPECT_NEAR(at8000 / at44100, 1.0, 0.1) << at8000 << " bytes against " << at44100;
    }
}

// Memory that runs out while a pair is loaded, after its header was let in,
// ends the load with the out-of-memory line after the file's summary: in the
// decode of a pair at 44100 Hz (883 KB a channel) and in the conversion of
// one at 8000 Hz (160 KB a channel decoded, 883 KB converted), with every
// allocation from 512 KB on failing.
TEST(MorvikTrainingPair, MemoryRunningOutWhileLoadingEndsWithItsLine)
{
    for (const uint32_t rate : {44100u, 8000u})
    {
        SCOPED_TRACE(rate);
        TemporaryFolder temporary;
        const std::string folder = temporary.makeTrainingFolder("Amp");
        const size_t count = 5 * rate;
        test::writePair(folder, ramp(count, 1.0f, 0.1f), ramp(count, 2.0f, -0.1f), rate);
        TrainingPair pair;
        try
        {
            const LargeAllocationsFail failing(512 * 1024);
            pair = loadTrainingPair(folder, 0);
        }
        catch (const std::bad_alloc&)
        {
            FAIL() << "the failed allocation left the load";
        }
        EXPECT_FALSE(pair.usable());
        EXPECT_EQ(pair.error, "error: out of memory while loading the training pair.\n");
        EXPECT_NE(pair.summary.find("|===="), std::string::npos) << pair.summary;
    }
}

} // namespace
} // namespace morvik
