/*
 * Checks a training pair before use and converts its rate. pairRateUsable and pairSamplesFinite
 * each print a one-line error to standard output and return false when the pair fails.
 * resamplePair converts both channels by the same ratio with libsamplerate's best sinc converter,
 * and gives both channels or neither.
 */
#include "trainer/audio_file/pair_checks.h"

#include <iostream>

#include <samplerate.h>

namespace halvex
{

bool pairRateUsable(uint32_t sampleRate)
{
    // A rate equal to the minimum passes.
    if (sampleRate >= kMinimumPairRate)
    {
        return true;
    }
    std::cout << "error: the sample rate of " << sampleRate << " Hz is below " << kMinimumPairRate
              << " Hz." << std::endl;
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

std::optional<std::vector<float>> resampleChannel(const std::vector<float>& channel, double ratio)
{
    // Checked first, so a bogus ratio never sizes the output buffer.
    if (src_is_valid_ratio(ratio) == 0)
    {
        return std::nullopt;
    }
    // This leaves room for the expected output plus ten frames of slack. For example, 1000 samples
    // at ratio 2.0 give 2010 slots, and src_simple reports how many of them it filled.
    const auto capacity = static_cast<long>(static_cast<double>(channel.size()) * ratio + 10.0);
    std::vector<float> out(static_cast<size_t>(capacity));
    SRC_DATA data{};
    data.data_in = channel.data();
    data.input_frames = static_cast<long>(channel.size());
    data.data_out = out.data();
    data.output_frames = capacity;
    data.src_ratio = ratio;
    // The last argument, 1, makes src_simple treat each vector as mono. A nonzero return is a
    // libsamplerate error code.
    if (src_simple(&data, SRC_SINC_BEST_QUALITY, 1) != 0)
    {
        return std::nullopt;
    }
    // Drops the unused slack, so the vector holds exactly the generated frames.
    out.resize(static_cast<size_t>(data.output_frames_gen));
    return out;
}

} // namespace

std::optional<std::pair<std::vector<float>, std::vector<float>>>
resamplePair(const std::vector<float>& left, const std::vector<float>& right, double ratio)
{
    auto l = resampleChannel(left, ratio);
    // The right channel is not converted once the left one has failed. Either failure gives
    // nothing, so a caller never gets one converted channel alone.
    auto r = l ? resampleChannel(right, ratio) : std::nullopt;
    if (!l || !r)
    {
        std::cout << "src_simple failed." << std::endl;
        return std::nullopt;
    }
    return std::make_pair(std::move(*l), std::move(*r));
}

} // namespace halvex
