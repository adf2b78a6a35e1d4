#pragma once

#include "signals/random_source.h"

#include <cstdint>
#include <vector>

namespace halvex::signals
{

// A mono signal of a fixed final length at one sample rate, built by appending
// blocks in order; what is not filled is silence.
class SignalTimeline
{
public:
    SignalTimeline(double rate, int64_t length);

    double rate() const
    {
        return sampleRate;
    }
    int64_t position() const
    {
        return static_cast<int64_t>(samples.size());
    }
    // seconds x rate, rounded to whole samples.
    int64_t samplesFor(double seconds) const;

    void appendSilence(double seconds);
    // Throws std::length_error when the block would run past the final length.
    void append(const std::vector<double>& block);
    // The signal padded with silence to its final length, as floats.
    std::vector<float> finish() const;

private:
    double sampleRate;
    int64_t finalLength;
    std::vector<double> samples;
};

// Scales block so that its largest absolute sample is peak (silence stays silence).
void normalizePeak(std::vector<double>& block, double peak);

// Raised-cosine fade-in and fade-out of fadeSamples each.
void applyFades(std::vector<double>& block, int64_t fadeSamples);

// Exponential sine sweep from startHz up by octaves over seconds, amplitude peak,
// with 20 ms fades at both ends.
std::vector<double> sineSweep(double rate, double startHz, double octaves, double seconds,
                              double peak);

// Uniform white noise of the given peak, 3 ms fades.
std::vector<double> whiteNoiseBurst(double rate, double seconds, double peak, RandomSource& rng);

// Pink (-3 dB per octave) noise of the given peak, 3 ms fades.
std::vector<double> pinkNoiseBurst(double rate, double seconds, double peak, RandomSource& rng);

} // namespace halvex::signals
