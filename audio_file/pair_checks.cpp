#include "audio_file/pair_checks.h"

#include <iostream>
#include <string>

#include <samplerate.h>

namespace halvex
{

bool pairRateUsable(uint32_t sampleRate)
{
    if (sampleRate >= kMinimumPairRate)
    {
        return true;
    }
    std::cout << "error: the sample rate of " << sampleRate << " Hz is below " << kMinimumPairRate
              << " Hz." << std::endl;
    return false;
}

bool pairLengthUsable(int64_t frames, uint32_t sampleRate)
{
    // The converter gives about frames x 44100 / rate samples; the rate is at
    // least kMinimumPairRate here, so the product stays far inside 64 bits.
    const int64_t converted =
        sampleRate == 0 ? frames : (frames * 44100 + sampleRate - 1) / sampleRate;
    if (converted <= kLongestPair)
    {
        return true;
    }
    std::cout << "error: the training pair is longer than " << kLongestPair / 44100 << " seconds."
              << std::endl;
    return false;
}

bool pairLongEnough(int64_t samples, int64_t delay, int64_t windowLength)
{
    if (samples <= 0)
    {
        std::cout << "error: the training pair holds no samples." << std::endl;
    }
    else if (delay >= samples)
    {
        std::cout << "error: the delay of " << delay << " samples is not shorter than the pair ("
                  << samples << " samples at 44100 Hz)." << std::endl;
    }
    else if (samples - delay < windowLength)
    {
        std::cout << "error: the training pair is " << samples << " samples long at 44100 Hz; "
                  << (delay > 0 ? "after the delay of " + std::to_string(delay) + " samples " : "")
                  << "that is less than one " << windowLength << "-sample window." << std::endl;
    }
    else
    {
        return true;
    }
    return false;
}

bool pairSamplesFinite(const float* input, const float* target, size_t count)
{
    if (allFinite(input, count) && allFinite(target, count))
    {
        return true;
    }
    std::cout << "error: the training pair holds samples that are not finite numbers." << std::endl;
    return false;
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
    const auto capacity = static_cast<long>(static_cast<double>(channel.size()) * ratio + 10.0);
    std::vector<float> out(static_cast<size_t>(capacity));
    SRC_DATA data{};
    data.data_in = channel.data();
    data.input_frames = static_cast<long>(channel.size());
    data.data_out = out.data();
    data.output_frames = capacity;
    data.src_ratio = ratio;
    const int error = src_simple(&data, SRC_SINC_BEST_QUALITY, 1);
    if (error != 0)
    {
        failure = src_strerror(error);
        return std::nullopt;
    }
    out.resize(static_cast<size_t>(data.output_frames_gen));
    return out;
}

} // namespace

std::optional<std::pair<std::vector<float>, std::vector<float>>>
resamplePair(const std::vector<float>& left, const std::vector<float>& right, double ratio,
             uint32_t fromRate)
{
    // Only a rate above the converter's reach gives a ratio below its range:
    // lower rates are refused before.
    if (src_is_valid_ratio(ratio) == 0)
    {
        std::cout << "error: the sample rate of " << fromRate
                  << " Hz is too high to convert to 44100 Hz (at most " << kHighestPairRate
                  << " Hz)." << std::endl;
        std::cout << "src_simple failed." << std::endl;
        return std::nullopt;
    }
    std::string failure;
    auto l = resampleChannel(left, ratio, failure);
    auto r = l ? resampleChannel(right, ratio, failure) : std::nullopt;
    if (!l || !r)
    {
        std::cout << "error: converting " << fromRate << " Hz to 44100 Hz failed: " << failure
                  << "." << std::endl;
        std::cout << "src_simple failed." << std::endl;
        return std::nullopt;
    }
    return std::make_pair(std::move(*l), std::move(*r));
}

} // namespace halvex
