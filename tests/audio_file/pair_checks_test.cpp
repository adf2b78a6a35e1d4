// The rules both trainers apply to a training pair, as functions: lengths at
// their limits need no gigabytes of audio.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_file/pair_checks.h"
#include "audio_file/pair_file.h"
#include "tests/support/test_support.h"

namespace
{

struct LengthCase
{
    const char* what;
    int64_t frames;
    uint32_t rate;
    bool usable;
};

} // namespace

// At most 2^31 - 1 samples per channel once converted to 44100 Hz.
TEST(PairChecks, LengthLimitAtTheTrainingRate)
{
    const LengthCase cases[] = {
        {"the limit at 44100 Hz", halvex::kLongestPair, 44100, true},
        {"one past it", halvex::kLongestPair + 1, 44100, false},
        // 48000 Hz shrinks; 8000 Hz grows by 5.5125 when converted.
        {"more frames at 48000 Hz", 2300000000, 48000, true},
        {"past it at 48000 Hz", 2400000000, 48000, false},
        {"the limit at 8000 Hz", 389566194, 8000, true},
        {"one past it at 8000 Hz", 389566195, 8000, false},
        {"nothing", 0, 44100, true},
    };
    for (const LengthCase& c : cases)
    {
        StdoutCapture capture;
        std::string error;
        EXPECT_EQ(halvex::pairLengthUsable(c.frames, c.rate, error), c.usable) << c.what;
        EXPECT_EQ(capture.text(), "") << c.what;
        EXPECT_EQ(error, c.usable ? "" : "error: the training pair is longer than 48695 seconds.")
            << c.what;
    }
}

// The lowest rate is 8000 Hz.
TEST(PairChecks, RateFloor)
{
    for (const uint32_t rate : {8000u, 44100u, 7999u, 0u})
    {
        StdoutCapture capture;
        std::string error;
        const bool usable = rate >= 8000;
        EXPECT_EQ(halvex::pairRateUsable(rate, error), usable) << rate;
        EXPECT_EQ(capture.text(), "");
        EXPECT_EQ(error, usable ? ""
                                : "error: the sample rate of " + std::to_string(rate) +
                                      " Hz is below 8000 Hz.");
    }
}

// A channel whose peak is below -60 dBFS (an unconnected input records about
// -90 dBFS) is named with its peak, on a line of its own; louder ones are not.
TEST(PairChecks, QuietChannelWarnings)
{
    const auto line = [](const std::string& channel, const std::string& level)
    {
        return "warning: the " + channel + " peaks at " + level +
               " dBFS, below -60 dBFS: it is almost silent (is it connected?); the run goes "
               "on.\n";
    };
    const std::string left = "input channel (left)";
    const std::string right = "target channel (right)";
    struct Case
    {
        const char* what;
        float leftPeak;
        float rightPeak;
        std::string warnings;
    };
    const Case cases[] = {
        {"both loud", 0.5f, 0.25f, ""},
        {"right at -90 dBFS", 0.5f, 3.1623e-5f, line(right, "-90.0")},
        {"left at -70 dBFS", 3.1623e-4f, 0.5f, line(left, "-70.0")},
        {"both quiet", 1e-4f, 1e-5f, line(left, "-80.0") + line(right, "-100.0")},
        {"just below -60 dBFS", 0.5f, 0.000999f, line(right, "-60.0")},
        {"at -60 dBFS", 0.001f, 0.001f, ""},
    };
    for (const Case& c : cases)
    {
        // The peak is a negative sample: it is the magnitude that counts.
        const std::vector<float> input = {0.0f, 0.5f * c.leftPeak, -c.leftPeak, 0.25f * c.leftPeak};
        const std::vector<float> target = {-c.rightPeak, 0.0f, 0.5f * c.rightPeak, 0.0f};
        EXPECT_EQ(halvex::quietChannelWarnings(input.data(), target.data(), input.size()),
                  c.warnings)
            << c.what;
    }
}

// The reader's own two lines, then what stands at the path instead of a file;
// a missing file keeps the reader's lines alone.
TEST(PairFile, NamesWhyAPairCannotBeOpened)
{
    const std::string cannotLoad = "ERROR: File doesn't exist or otherwise can't load file\n";
    std::vector<Unopenable> shapes = unopenableShapes();
    shapes.push_back({"Missing", [](const std::string&) {}, ""});
    for (const Unopenable& shape : shapes)
    {
        SCOPED_TRACE(shape.name);
        ScratchFolder scratch;
        const std::string path = scratch / "Amp1_am3.wav";
        shape.make(path);
        halvex::WavAiffFile file;
        std::string summary;
        std::string error;
        EXPECT_EQ(halvex::loadPairFile(file, path, summary, error), halvex::PairLoad::unreadable);
        EXPECT_EQ(error, cannotLoad + path +
                             (shape.reason.empty()
                                  ? ""
                                  : "\nerror: cannot read " + path + ": " + shape.reason + "."));
        EXPECT_EQ(summary, "");
    }
}
