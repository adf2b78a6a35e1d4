#include <gtest/gtest.h>

#include <cmath>

#include "audio_file/path_helpers.h"
#include "audio_file/wav_aiff_file.h"
#include "common/file_naming.h"
#include "tests/support/failing_allocation.h"
#include "tests/trainer/trainer_test_helpers.h"
#include "trainer/training_pair.h"

using namespace drux;

namespace
{

// A folder "<scratch>/Amp1" holding the pair under the mode's name.
struct PairFolder
{
    ScratchFolder scratch;
    std::string folder = scratch / "Amp1";
    PairFolder()
    {
        std::filesystem::create_directory(folder);
    }
    std::string pairPath(halvex::TrainMode mode = halvex::TrainMode::Am3) const
    {
        return halvex::runFiles(folder, mode).pair;
    }
};

std::vector<float> ramp(int n, float scale)
{
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
    {
        v[static_cast<size_t>(i)] = scale * static_cast<float>((i % 1000) + 1) / 1000.0f;
    }
    return v;
}

} // namespace

TEST(TrainingPair, CutsToBlocksAndAppliesDelay)
{
    PairFolder f;
    const auto left = ramp(100000, 0.5f);
    const auto right = ramp(100000, -0.25f);
    writePair(f.pairPath(), left, right);

    for (int delay : {0, 100})
    {
        StdoutCapture capture;
        TrainingPair pair =
            loadTrainingPair(halvex::runFiles(f.folder, halvex::TrainMode::Am3), delay);
        ASSERT_TRUE(pair.usable());
        EXPECT_EQ(pair.blockCount, 195);
        EXPECT_EQ(pair.input[0], left[0]);
        EXPECT_EQ(pair.target[0], right[static_cast<size_t>(delay)]);
        EXPECT_EQ(pair.target[99839], right[static_cast<size_t>(99839 + delay)]);
        EXPECT_EQ(pair.summary.rfind(
                      "FilePath  : " + f.folder + halvex::pathSeparator() + "Amp1\n|====", 0),
                  0u);
        EXPECT_EQ(pair.error, "");
        EXPECT_EQ(capture.text(), "");
    }
}

TEST(TrainingPair, ModeChoosesThePairFile)
{
    PairFolder f;
    writePair(f.pairPath(halvex::TrainMode::Ir1024), ramp(2048, 0.1f), ramp(2048, 0.2f));
    StdoutCapture capture;
    EXPECT_EQ(loadTrainingPair(halvex::runFiles(f.folder, halvex::TrainMode::Ir1024), 0).blockCount,
              4);
    EXPECT_FALSE(loadTrainingPair(halvex::runFiles(f.folder, halvex::TrainMode::Am3), 0).usable());
}

// Other rates are converted to 44100 Hz; a 1 kHz sine stays a 1 kHz sine.
TEST(TrainingPair, ResamplesOtherRates)
{
    // 8000 Hz is the lowest rate a pair may have.
    for (unsigned rate : {48000u, 22050u, 8000u})
    {
        PairFolder f;
        const int frames = static_cast<int>(rate);
        std::vector<float> left(static_cast<size_t>(frames)), right(left.size());
        for (int i = 0; i < frames; ++i)
        {
            const double t = static_cast<double>(i) / rate;
            left[static_cast<size_t>(i)] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000 * t));
            right[static_cast<size_t>(i)] = static_cast<float>(0.25 * std::sin(2 * M_PI * 500 * t));
        }
        writePair(f.pairPath(), left, right, rate);

        StdoutCapture capture;
        TrainingPair pair = loadTrainingPair(halvex::runFiles(f.folder, halvex::TrainMode::Am3), 0);
        ASSERT_TRUE(pair.usable()) << rate;
        // One second of audio at any rate is about 44100 samples, cut to blocks.
        EXPECT_EQ(pair.blockCount, 44100 / 512) << rate;
        for (int j = 2000; j < pair.blockCount * 512 - 2000; j += 97)
        {
            const double t = j / 44100.0;
            ASSERT_NEAR(pair.input[j], 0.5 * std::sin(2 * M_PI * 1000 * t), 2e-3)
                << rate << " " << j;
            ASSERT_NEAR(pair.target[j], 0.25 * std::sin(2 * M_PI * 500 * t), 2e-3)
                << rate << " " << j;
        }
    }
}

// Only a high-quality converter keeps a 20 kHz sine (91 % of the new Nyquist
// frequency) within 0.1 dB.
TEST(TrainingPair, ResamplingKeepsA20kHzSine)
{
    PairFolder f;
    std::vector<float> sine(48000);
    for (size_t i = 0; i < sine.size(); ++i)
    {
        sine[i] =
            static_cast<float>(0.5 * std::sin(2 * M_PI * 20000 * static_cast<double>(i) / 48000));
    }
    writePair(f.pairPath(), sine, sine, 48000);

    StdoutCapture capture;
    TrainingPair pair = loadTrainingPair(halvex::runFiles(f.folder, halvex::TrainMode::Am3), 0);
    ASSERT_TRUE(pair.usable());
    double energy = 0;
    const int from = 2000, to = pair.blockCount * 512 - 2000;
    for (int j = from; j < to; ++j)
    {
        energy += static_cast<double>(pair.input[j]) * pair.input[j];
    }
    const double amplitude = std::sqrt(2 * energy / (to - from));
    EXPECT_NEAR(20 * std::log10(amplitude / 0.5), 0.0, 0.1);
}

// A device channel recorded from an unconnected input (-90 dBFS) is trained,
// with a warning line after the file's summary that names it and its peak.
TEST(TrainingPair, AnAlmostSilentChannelIsNamedWithItsPeak)
{
    PairFolder f;
    const auto left = ramp(4096, 0.5f);
    auto right = ramp(4096, 0.5f);
    for (float& x : right)
    {
        x *= 3.1623e-5f / 0.5f;
    }
    writePair(f.pairPath(), left, right);
    StdoutCapture capture;
    const TrainingPair pair =
        loadTrainingPair(halvex::runFiles(f.folder, halvex::TrainMode::Am3), 0);
    ASSERT_TRUE(pair.usable());
    const std::string warning = "|======================================|\n"
                                "warning: the target channel (right) peaks at -90.0 dBFS, below "
                                "-60 dBFS: it is almost silent (is it connected?); the run goes "
                                "on.\n";
    ASSERT_GE(pair.summary.size(), warning.size());
    EXPECT_EQ(pair.summary.substr(pair.summary.size() - warning.size()), warning) << pair.summary;
    EXPECT_EQ(capture.text(), "");
}

TEST(TrainingPair, UnusablePairs)
{
    struct Case
    {
        const char* what;
        std::vector<std::vector<float>> channels;
        int delay;
        const char* lastLine; // empty: only the file information
        uint32_t rate = 44100;
    };
    std::vector<float> withNan = ramp(2048, 0.5f);
    withNan[700] = std::nanf("");
    std::vector<float> withInfinity = ramp(2048, 0.5f);
    withInfinity[3] = INFINITY;
    const char* notFinite = "error: the training pair holds samples that are not finite numbers.\n";
    const std::vector<Case> cases = {
        {"mono",
         {ramp(4096, 0.5f)},
         0,
         "error: numChannels.\nerror: the file has 1 channel; a training pair has 2 (left the "
         "dry signal, right the device's output).\n"},
        {"three channels",
         {ramp(4096, 0.5f), ramp(4096, 0.5f), ramp(4096, 0.5f)},
         0,
         "error: numChannels.\nerror: the file has 3 channels; a training pair has 2 (left the "
         "dry signal, right the device's output).\n"},
        {"no samples", {{}, {}}, 0, "error: the training pair holds no samples.\n"},
        {"shorter than a block",
         {ramp(511, 0.5f), ramp(511, 0.5f)},
         0,
         "error: the training pair is 511 samples long at 44100 Hz; that is less than one "
         "512-sample window.\n"},
        {"delay leaves less than a block",
         {ramp(1000, 0.5f), ramp(1000, 0.5f)},
         600,
         "error: the training pair is 1000 samples long at 44100 Hz; after the delay of 600 "
         "samples that is less than one 512-sample window.\n"},
        {"delay as long as the pair",
         {ramp(1000, 0.5f), ramp(1000, 0.5f)},
         1000,
         "error: the delay of 1000 samples is not shorter than the pair (1000 samples at 44100 "
         "Hz).\n"},
        {"delay beyond the end",
         {ramp(1000, 0.5f), ramp(1000, 0.5f)},
         5000,
         "error: the delay of 5000 samples is not shorter than the pair (1000 samples at 44100 "
         "Hz).\n"},
        {"silent input",
         {std::vector<float>(2048, 0.0f), ramp(2048, 0.5f)},
         0,
         "error: the input channel (left) is silent.\n"},
        {"silent target",
         {ramp(2048, 0.5f), std::vector<float>(2048, 0.0f)},
         0,
         "error: the target channel (right) is silent.\n"},
        {"NaN input", {withNan, ramp(2048, 0.5f)}, 0, notFinite},
        {"infinite target", {ramp(2048, 0.5f), withInfinity}, 0, notFinite},
        // Resampling spreads the NaN; it is still refused.
        {"NaN at 48000 Hz", {ramp(2048, 0.5f), withNan}, 0, notFinite, 48000},
        {"below the rate floor",
         {ramp(2048, 0.5f), ramp(2048, 0.5f)},
         0,
         "error: the sample rate of 173 Hz is below 8000 Hz.\n",
         173},
        {"just below the rate floor",
         {ramp(2048, 0.5f), ramp(2048, 0.5f)},
         0,
         "error: the sample rate of 7999 Hz is below 8000 Hz.\n",
         7999},
        {"beyond the converter's reach",
         {ramp(2048, 0.5f), ramp(2048, 0.5f)},
         0,
         "error: the sample rate of 20000000 Hz is too high to convert to 44100 Hz (at most "
         "11289600 Hz).\nsrc_simple failed.\n",
         20000000},
    };
    for (const auto& c : cases)
    {
        PairFolder f;
        halvex::WavAiffFile file;
        file.samples = c.channels;
        file.bitDepth = 32;
        file.sampleRate = c.rate;
        ASSERT_TRUE(file.saveToFile(f.pairPath()));

        StdoutCapture capture;
        TrainingPair pair =
            loadTrainingPair(halvex::runFiles(f.folder, halvex::TrainMode::Am3), c.delay);
        EXPECT_FALSE(pair.usable()) << c.what;
        EXPECT_EQ(capture.text(), "") << c.what;
        const std::string text = pair.summary + pair.error;
        const std::string bar = "|======================================|\n";
        const std::string ending = bar + c.lastLine;
        ASSERT_GE(text.size(), ending.size()) << c.what;
        EXPECT_EQ(text.substr(text.size() - ending.size()), ending) << c.what;
    }

    // A missing pair, and a folder where the pair should be, are not read.
    for (const bool folderInstead : {false, true})
    {
        PairFolder missing;
        if (folderInstead)
        {
            std::filesystem::create_directory(missing.pairPath());
        }
        StdoutCapture capture;
        const TrainingPair pair =
            loadTrainingPair(halvex::runFiles(missing.folder, halvex::TrainMode::Am3), 0);
        EXPECT_FALSE(pair.usable());
        EXPECT_EQ(capture.text(), "");
        EXPECT_EQ(pair.summary,
                  "FilePath  : " + missing.folder + halvex::pathSeparator() + "Amp1\n");
        const std::string text = pair.error;
        EXPECT_NE(text.find("ERROR: File doesn't exist or otherwise can't load file\n"),
                  std::string::npos);
        EXPECT_EQ(text.substr(text.size() - missing.folder.size() - 7),
                  "error:" + missing.folder + "\n");
    }
}

// A silent channel is found in the samples as read, before the conversion to
// 44100 Hz: refusing a silent 8 kHz pair takes its decoded samples and little
// more, not the converted channels five and a half times their size (on a
// long pair the conversion took minutes).
TEST(TrainingPair, SilentChannelIsRefusedBeforeTheConversion)
{
    PairFolder f;
    // 2 million frames: 250 seconds at 8000 Hz.
    const size_t frames = 2000000;
    ASSERT_EQ(std::system(("sox -R -D -n -r 8000 -c 2 -b 8 " + f.pairPath() +
                           " synth 250 sine 300 remix 1 0")
                              .c_str()),
              0);
    TrainingPair pair;
    StdoutCapture capture;
    const long grown = peakGrowthKilobytes(
        [&] { pair = loadTrainingPair(halvex::runFiles(f.folder, halvex::TrainMode::Am3), 0); });
    EXPECT_EQ(pair.error, "error: the target channel (right) is silent.\n");
    const long decoded = static_cast<long>(2 * frames * sizeof(float) / 1024);
    EXPECT_LE(grown, decoded + decoded / 2) << "kilobytes; decoded: " << decoded;
}

// An AIFF pair whose SSND chunk holds more than its samples (an offset before
// them, block padding or bytes after them) trains on the same samples as the
// WAV it was made from.
TEST(TrainingPair, AiffSoundChunkLayoutsGiveTheWavsPair)
{
    PairFolder wav;
    ASSERT_EQ(std::system(
                  ("sox -n -r 48000 -c 2 -b 16 " + wav.pairPath() + " synth 0.2 sine 100 sine 300")
                      .c_str()),
              0);
    StdoutCapture capture;
    const TrainingPair fromWav =
        loadTrainingPair(halvex::runFiles(wav.folder, halvex::TrainMode::Am3), 0);
    ASSERT_TRUE(fromWav.usable()) << fromWav.error;
    for (const SoundLayout& layout : aiffSoundLayouts())
    {
        SCOPED_TRACE(layout.name);
        PairFolder aiff;
        const std::string plain = aiff.scratch / ("plain." + layout.type);
        ASSERT_EQ(std::system(("sox " + wav.pairPath() + " " + plain).c_str()), 0);
        writeFile(aiff.pairPath(), layout.rewrite(fileBytes(plain)));
        const TrainingPair fromAiff =
            loadTrainingPair(halvex::runFiles(aiff.folder, halvex::TrainMode::Am3), 0);
        ASSERT_TRUE(fromAiff.usable()) << fromAiff.error;
        EXPECT_EQ(fromAiff.input, fromWav.input);
        EXPECT_EQ(fromAiff.target, fromWav.target);
    }
}

// A run trains on the pair converted to 44100 Hz, so its memory follows the
// pair's length in time: an hour at 8000 Hz takes about what an hour at
// 44100 Hz takes, though it holds 5.5 times fewer frames.
TEST(TrainingPair, RunMemoryFollowsThePairsLengthInTime)
{
    const int64_t seconds = 3600;
    for (const halvex::TrainMode mode : {halvex::TrainMode::Am3, halvex::TrainMode::Am4,
                                         halvex::TrainMode::Ir1024, halvex::TrainMode::Ir2048})
    {
        SCOPED_TRACE(halvex::modeFacts(mode).name);
        const double at44100 = static_cast<double>(
            runMemoryBytes({2, seconds * 44100, 44100, 16}, mode, kEstimatedBatchSize));
        const double at8000 = static_cast<double>(
            runMemoryBytes({2, seconds * 8000, 8000, 16}, mode, kEstimatedBatchSize));
        EXPECT_NEAR(at8000 / at44100, 1.0, 0.1) << at8000 << " bytes against " << at44100;
    }
}

// Memory that runs out while a pair is loaded, after its header was let in,
// ends the load with the out-of-memory line after the file's summary: in the
// decode of a pair at 44100 Hz (883 KB a channel) and in the conversion of
// one at 8000 Hz (160 KB a channel decoded, 883 KB converted), with every
// allocation from 512 KB on failing.
TEST(TrainingPair, MemoryRunningOutWhileLoadingEndsWithItsLine)
{
    for (const unsigned rate : {44100u, 8000u})
    {
        SCOPED_TRACE(rate);
        PairFolder f;
        const auto [left, right] = spoiledPair(rate, 0.1f);
        std::vector<float> longLeft;
        std::vector<float> longRight;
        for (int second = 0; second < 5; ++second)
        {
            longLeft.insert(longLeft.end(), left.begin(), left.end());
            longRight.insert(longRight.end(), right.begin(), right.end());
        }
        writePair(f.pairPath(), longLeft, longRight, rate);
        TrainingPair pair;
        try
        {
            const LargeAllocationsFail failing(512 * 1024);
            pair = loadTrainingPair(halvex::runFiles(f.folder, halvex::TrainMode::Am3), 0);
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
