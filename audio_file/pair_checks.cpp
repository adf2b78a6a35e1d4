/*
 * Checks that a training pair is usable (its rate, its converted length, its samples, silent or
 * quiet channels) and converts the pair to 44100 Hz. Each check returns false and leaves the
 * trainers' text in error, or returns a text that the caller prints. rateTooHigh gives
 * pairRateUsable and resamplePair the same line, so a rate refused from the header and a ratio
 * refused by the converter read alike. resamplePair runs resampleChannel on the left channel and
 * then on the right, through libsamplerate's src_simple.
 */
#include "audio_file/pair_checks.h"

#include <cstdio>
#include <string>

#include <samplerate.h>

namespace halvex
{

namespace
{

// Two lines: the rate and its ceiling, then "src_simple failed.", as a converter failure reads.
std::string rateTooHigh(uint32_t sampleRate)
{
    return "error: the sample rate of " + std::to_string(sampleRate) +
           " Hz is too high to convert to 44100 Hz (at most " + std::to_string(kHighestPairRate) +
           " Hz).\nsrc_simple failed.";
}

} // namespace

bool pairRateUsable(uint32_t sampleRate, std::string& error)
{
    if (sampleRate > kHighestPairRate)
    {
        // Known from the header: refused before the samples are read.
        error = rateTooHigh(sampleRate);
        return false;
    }
    // A rate equal to kMinimumPairRate passes; only rates below it fall through to the error.
    if (sampleRate >= kMinimumPairRate)
    {
        return true;
    }
    error = "error: the sample rate of " + std::to_string(sampleRate) + " Hz is below " +
            std::to_string(kMinimumPairRate) + " Hz.";
    return false;
}

bool pairLengthUsable(int64_t frames, uint32_t sampleRate, std::string& error)
{
    // The converter gives about frames x 44100 / rate samples; the rate is at
    // least kMinimumPairRate here, so the product stays far inside 64 bits.
    const int64_t converted =
        sampleRate == 0 ? frames : (frames * 44100 + sampleRate - 1) / sampleRate;
    // The division rounds up: 100 frames at 48000 Hz give (4410000 + 47999) / 48000 = 92 samples.
    // A rate of 0 leaves the frame count as it is.
    if (converted <= kLongestPair)
    {
        return true;
    }
    // The limit is given in whole seconds: 2147483647 / 44100 = 48695.
    error = "error: the training pair is longer than " + std::to_string(kLongestPair / 44100) +
            " seconds.";
    return false;
}

bool pairLongEnough(int64_t samples, int64_t delay, int64_t windowLength, std::string& error)
{
    // The tests run in order, so only the first failure is reported. For example, 1000 samples
    // with a delay of 200 and a 1024-sample window leave 800 samples and fail on the window.
    if (samples <= 0)
    {
        error = "error: the training pair holds no samples.";
    }
    else if (delay >= samples)
    {
        error = "error: the delay of " + std::to_string(delay) +
                " samples is not shorter than the pair (" + std::to_string(samples) +
                " samples at 44100 Hz).";
    }
    else if (samples - delay < windowLength)
    {
        error = "error: the training pair is " + std::to_string(samples) +
                " samples long at 44100 Hz; " +
                (delay > 0 ? "after the delay of " + std::to_string(delay) + " samples " : "") +
                "that is less than one " + std::to_string(windowLength) + "-sample window.";
    }
    else
    {
        return true;
    }
    return false;
}

bool pairSamplesFinite(const float* input, const float* target, size_t count, std::string& error)
{
    if (allFinite(input, count) && allFinite(target, count))
    {
        return true;
    }
    error = "error: the training pair holds samples that are not finite numbers.";
    return false;
}

const char* silentPairChannel(const float* input, const float* target, size_t count)
{
    // A pair with no samples is refused for that, not as silent.
    if (count == 0)
    {
        // The input is tested first, so when both channels are silent the input is the one named.
        return nullptr;
    }
    if (allZero(input, count))
    {
        return "input channel (left)";
    }
    if (allZero(target, count))
    {
        return "target channel (right)";
    }
    return nullptr;
}

std::string quietChannelWarnings(const float* input, const float* target, size_t count)
{
    std::string warnings;
    // Each channel is measured on its own, so both can add a line to the warnings.
    for (const auto& [samples, channel] :
         {std::pair{input, "input channel (left)"}, {target, "target channel (right)"}})
    {
        float peak = 0.0f;
        for (size_t i = 0; i < count; ++i)
        {
            peak = std::max(peak, std::fabs(samples[i]));
        }
        if (peak >= kQuietChannelPeak)
        {
            continue;
        }
        char level[32];
        // The peak is printed in decibels to one decimal place: a peak of 0.0005 gives "-66.0".
        std::snprintf(level, sizeof level, "%.1f", 20.0 * std::log10(static_cast<double>(peak)));
        warnings += std::string("warning: the ") + channel + " peaks at " + level +
                    " dBFS, below -60 dBFS: it is almost silent (is it connected?); "
                    "the run goes on.\n";
    }
    return warnings;
}

namespace
{

// A failure's reason is left in failure.
std::optional<std::vector<float>> resampleChannel(const std::vector<float>& channel, double ratio,
                                                  std::string& failure)
{
    // Checked first, so a bogus ratio never sizes the output buffer.
    if (src_is_valid_ratio(ratio) == 0)
    {
        failure = "the conversion ratio is out of range";
        return std::nullopt;
    }
    // The capacity is the size times the ratio plus ten frames of slack. For example, 1000 samples
    // at 44100/48000 give 918.75 + 10, which truncates to 928.
    const auto capacity = static_cast<long>(static_cast<double>(channel.size()) * ratio + 10.0);
    std::vector<float> out(static_cast<size_t>(capacity));
    SRC_DATA data{};
    data.data_in = channel.data();
    data.input_frames = static_cast<long>(channel.size());
    data.data_out = out.data();
    data.output_frames = capacity;
    data.src_ratio = ratio;
    // The 1 is the channel count, since each channel is converted on its own.
    const int error = src_simple(&data, SRC_SINC_BEST_QUALITY, 1);
    if (error != 0)
    {
        failure = src_strerror(error);
        return std::nullopt;
    }
    // The output is trimmed to the frames the converter actually produced, which can be fewer than
    // the capacity.
    out.resize(static_cast<size_t>(data.output_frames_gen));
    return out;
}

} // namespace

bool resamplePair(std::vector<float>& left, std::vector<float>& right, double ratio,
                  uint32_t fromRate, std::string& error)
{
    // Only a rate above the converter's reach gives a ratio below its range:
    // lower rates are refused before.
    if (src_is_valid_ratio(ratio) == 0)
    {
        error = rateTooHigh(fromRate);
        return false;
    }
    // Each channel is replaced as soon as it is converted, so a failure on the right channel
    // leaves the left one already converted.
    for (std::vector<float>* channel : {&left, &right})
    {
        std::string failure;
        auto converted = resampleChannel(*channel, ratio, failure);
        if (!converted)
        {
            error = "error: converting " + std::to_string(fromRate) +
                    " Hz to 44100 Hz failed: " + failure + ".\nsrc_simple failed.";
            return false;
        }
        *channel = std::move(*converted);
    }
    return true;
}

} // namespace halvex
