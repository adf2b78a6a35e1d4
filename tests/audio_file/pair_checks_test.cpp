// The rules both trainers apply to a training pair, as functions: lengths at
// their limits need no gigabytes of audio.
#include <gtest/gtest.h>

#include <string>

#include "audio_file/pair_checks.h"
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
