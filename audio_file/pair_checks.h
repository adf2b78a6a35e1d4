#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvex
{

// What both trainers require of a training pair. A check that refuses leaves
// the trainers' error text in error (lines joined by '\n') for the program to
// print; none prints.

// The lowest sample rate a training pair may have. No audio interface records
// below it, and resampling a slower pair to 44100 Hz would multiply its size.
constexpr uint32_t kMinimumPairRate = 8000;

// Whether every sample is a finite number: a NaN or an infinity in a pair
// would turn every loss into NaN.
inline bool allFinite(const float* samples, size_t count)
{
    return std::all_of(samples, samples + count, [](float x) { return std::isfinite(x); });
}

// A silent channel has no peak to normalise by.
inline bool allZero(const float* samples, size_t count)
{
    return std::all_of(samples, samples + count, [](float x) { return x == 0.0f; });
}

// Which channel of a pair holds only zeros, the input first, by the name the
// trainers' lines give it ("input channel (left)", "target channel (right)");
// nullptr when both hold sound (or none). Looked at on the samples as read, before any
// conversion, so a silent pair is refused before the minutes the conversion
// takes, and again on the pair as trained.
const char* silentPairChannel(const float* input, const float* target, size_t count);

// The most samples a channel of a pair may have at the training rate
// (44100 Hz): the trainers count samples in 32-bit integers.
constexpr int64_t kLongestPair = 2147483647;

// The highest rate the converter can bring down to 44100 Hz (a ratio of 1/256).
constexpr uint32_t kHighestPairRate = 256u * 44100u;

// False, with its line, for a rate below kMinimumPairRate or above
// kHighestPairRate (the converter's line, then "src_simple failed.").
bool pairRateUsable(uint32_t sampleRate, std::string& error);

// False, with its line, when frames at sampleRate would be longer than
// kLongestPair samples at 44100 Hz. Checked before the pair is converted, so
// an overlong pair is refused before memory is taken for it.
bool pairLengthUsable(int64_t frames, uint32_t sampleRate, std::string& error);

// False, with a line that says why, when samples (at 44100 Hz, per channel)
// leave less than one window of windowLength samples after the delay.
bool pairLongEnough(int64_t samples, int64_t delay, int64_t windowLength, std::string& error);

// False, with its line, when either channel holds a NaN or an infinity.
bool pairSamplesFinite(const float* input, const float* target, size_t count, std::string& error);

// The peak below which a channel is almost silent: -60 dBFS. An unconnected
// input records about -90 dBFS, which training would scale to full scale and
// learn as if it were the signal.
constexpr float kQuietChannelPeak = 0.001f;

// One warning line (each ended by '\n') for every channel whose peak is
// below kQuietChannelPeak, naming the channel and its peak in dBFS; empty when
// both are louder. The run goes on: a quiet channel is doubtful, not unusable.
std::string quietChannelWarnings(const float* input, const float* target, size_t count);

// Converts both channels of a pair at fromRate by ratio (output rate / input
// rate) with the best sinc converter, in place and one after the other: each
// original is let go once converted, so at most one converted channel is held
// beside the pair. False for a ratio the converter refuses or on its error,
// with a line that says why and then "src_simple failed.". Buffers are sized
// in 64-bit arithmetic.
bool resamplePair(std::vector<float>& left, std::vector<float>& right, double ratio,
                  uint32_t fromRate, std::string& error);

} // namespace halvex
