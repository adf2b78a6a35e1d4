/*
 * Builds fixed-length test signals. SignalTimeline appends blocks in order, refuses content past
 * its final length, and finish pads with zeros and converts to float. The generators produce sine
 * sweeps and white or pink noise bursts from the portable math functions and the seeded random
 * source, then normalise their peaks and apply raised-cosine fades to their ends.
 */
#include "signals/signal_blocks.h"

#include "signals/portable_math.h"

#include <cmath>
#include <stdexcept>

namespace halvex::signals
{

SignalTimeline::SignalTimeline(double rate, int64_t length) : sampleRate(rate), finalLength(length)
{
    samples.reserve(static_cast<size_t>(length));
}

int64_t SignalTimeline::samplesFor(double seconds) const
{
    return static_cast<int64_t>(std::floor(seconds * sampleRate + 0.5));
}

void SignalTimeline::appendSilence(double seconds)
{
    append(std::vector<double>(static_cast<size_t>(samplesFor(seconds)), 0.0));
}

void SignalTimeline::append(const std::vector<double>& block)
{
    // Throws before inserting, so an overlong block leaves the timeline unchanged.
    if (position() + static_cast<int64_t>(block.size()) > finalLength)
    {
        throw std::length_error("signal content runs past its length of " +
                                std::to_string(finalLength) + " samples");
    }
    samples.insert(samples.end(), block.begin(), block.end());
}

std::vector<float> SignalTimeline::finish() const
{
    // Samples past the appended content stay 0.
    std::vector<float> out(static_cast<size_t>(finalLength), 0.0f);
    for (size_t i = 0; i < samples.size(); ++i)
    {
        out[i] = static_cast<float>(samples[i]);
    }
    return out;
}

void normalizePeak(std::vector<double>& block, double peak)
{
    double largest = 0.0;
    for (double v : block)
    {
        largest = std::fmax(largest, std::fabs(v));
    }
    // An all-zero or empty block is left as it is, since there is no peak to scale.
    if (largest == 0.0)
    {
        return;
    }
    const double scale = peak / largest;
    for (double& v : block)
    {
        v *= scale;
    }
}

void applyFades(std::vector<double>& block, int64_t fadeSamples)
{
    const int64_t n = static_cast<int64_t>(block.size());
    // Fades are capped at half the block so the two ends never overlap. Example: 100 samples with
    // a requested 300-sample fade use 50.
    const int64_t fade = std::min(fadeSamples, n / 2);
    for (int64_t i = 0; i < fade; ++i)
    {
        const double gain = fadeInGain(i, fade);
        block[static_cast<size_t>(i)] *= gain;
        // The fade-out mirrors the fade-in, so the last sample gets gain 0 just as the first does.
        block[static_cast<size_t>(n - 1 - i)] *= gain;
    }
}

std::vector<double> sineSweep(double rate, double startHz, double octaves, double seconds,
                              double peak)
{
    const int64_t n = static_cast<int64_t>(std::floor(seconds * rate + 0.5));
    std::vector<double> block(static_cast<size_t>(n));
    uint32_t phase = 0;
    for (int64_t i = 0; i < n; ++i)
    {
        block[static_cast<size_t>(i)] = peak * sineOfPhase(phase);
        // The frequency rises exponentially. Example: 20 Hz over 10 octaves approaches 20480 Hz at
        // the end.
        const double hz = startHz * exp2Portable(octaves * static_cast<double>(i) / n);
        // A full turn is 2^32, so the uint32 phase wraps naturally.
        phase += phaseIncrement(hz, rate);
    }
    applyFades(block, static_cast<int64_t>(0.02 * rate));
    return block;
}

std::vector<double> whiteNoiseBurst(double rate, double seconds, double peak, RandomSource& rng)
{
    std::vector<double> block(static_cast<size_t>(std::floor(seconds * rate + 0.5)));
    for (double& v : block)
    {
        v = rng.uniform();
    }
    normalizePeak(block, peak);
    applyFades(block, static_cast<int64_t>(0.003 * rate));
    return block;
}

std::vector<double> pinkNoiseBurst(double rate, double seconds, double peak, RandomSource& rng)
{
    std::vector<double> block(static_cast<size_t>(std::floor(seconds * rate + 0.5)));
    // Sum of first-order sections spaced over the audio band (Kellet's filter).
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    for (double& v : block)
    {
        const double white = rng.uniform();
        b0 = 0.99886 * b0 + white * 0.0555179;
        b1 = 0.99332 * b1 + white * 0.0750759;
        b2 = 0.96900 * b2 + white * 0.1538520;
        b3 = 0.86650 * b3 + white * 0.3104856;
        b4 = 0.55000 * b4 + white * 0.5329522;
        b5 = -0.7616 * b5 - white * 0.0168980;
        // b6 holds the previous sample's white term, so it enters v one sample late.
        v = b0 + b1 + b2 + b3 + b4 + b5 + b6 + white * 0.5362;
        b6 = white * 0.115926;
    }
    normalizePeak(block, peak);
    applyFades(block, static_cast<int64_t>(0.003 * rate));
    return block;
}

} // namespace halvex::signals
