/*
 * Checks the portable math functions against the C library and known values. It covers sineOfPhase
 * over the full range of 32-bit phases, exp2Portable, dbToGain and midiNoteHz against reference
 * numbers, and fadeInGain as a rising raised cosine with exact end points.
 */
#include "signals/portable_math.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using namespace halvex::signals;

constexpr double kPi = 3.14159265358979323846;

TEST(PortableMathTest, SineMatchesTheLibraryOverAllQuadrants)
{
    // The step is 27365317, so about 157 phases are tested, scattered across all four quadrants
    // rather than landing on quarter-turn boundaries.
    for (uint64_t p = 0; p < (1ULL << 32); p += 2654435761ULL / 97)
    {
        const uint32_t phase = static_cast<uint32_t>(p);
        // A phase counts 2^32 per full turn, so 1 << 30 is a quarter turn (sine 1) and 3 << 30 is
        // three quarters (sine -1).
        const double expected = std::sin(2.0 * kPi * static_cast<double>(phase) / 4294967296.0);
        ASSERT_NEAR(sineOfPhase(phase), expected, 1e-11) << "phase " << phase;
    }
    EXPECT_EQ(sineOfPhase(0), 0.0);
    EXPECT_NEAR(sineOfPhase(1u << 30), 1.0, 1e-13);
    EXPECT_NEAR(sineOfPhase(3u << 30), -1.0, 1e-13);
}

TEST(PortableMathTest, Exp2AndDecibelsMatchTheLibrary)
{
    for (double x = -80.0; x <= 20.0; x += 0.37)
    {
        // The tolerance is relative to the expected value, so it holds equally for 2^-80 and 2^20.
        ASSERT_NEAR(exp2Portable(x), std::exp2(x), 4e-15 * std::exp2(x)) << "x=" << x;
    }
    EXPECT_EQ(exp2Portable(0.0), 1.0);
    // Exact powers of two must come out exactly.
    EXPECT_EQ(exp2Portable(-3.0), 0.125);
    struct Case
    {
        double db;
        double gain;
    };
    // The expected gains are 10^(dB/20): -20 dB is 0.1 and -6 dB is about 0.501.
    for (const Case c : {Case{0.0, 1.0}, Case{-6.0, 0.50118723362727}, Case{-20.0, 0.1},
                         Case{-60.0, 0.001}, Case{-0.1, 0.98855309465694}})
    {
        EXPECT_NEAR(dbToGain(c.db), c.gain, 1e-12 * c.gain) << c.db << " dB";
    }
    EXPECT_NEAR(midiNoteHz(69), 440.0, 1e-12);
    // 440·2^((40−69)/12) ≈ 82.40689 Hz.
    EXPECT_NEAR(midiNoteHz(40), 82.40689, 1e-4);
}

TEST(PortableMathTest, FadeRisesFromZeroToOne)
{
    EXPECT_EQ(fadeInGain(0, 100), 0.0);
    EXPECT_NEAR(fadeInGain(50, 100), 0.5, 1e-12);
    EXPECT_EQ(fadeInGain(100, 100), 1.0);
    // A fade length of zero means full gain at once, so there is no division by zero.
    EXPECT_EQ(fadeInGain(5, 0), 1.0);
    double previous = 0.0;
    for (int i = 1; i < 100; ++i)
    {
        const double gain = fadeInGain(i, 100);
        // The gain must rise strictly at every step between the end points.
        ASSERT_GT(gain, previous);
        // The phase is rounded to 2^-32 of a turn.
        ASSERT_NEAR(gain, 0.5 - 0.5 * std::cos(kPi * i / 100.0), 1e-8);
        previous = gain;
    }
}

} // namespace
