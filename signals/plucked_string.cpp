/*
 * Synthesises plucked-string notes with a Karplus-Strong loop. A delay line filled with smoothed,
 * zero-mean noise is fed back through a two-point average scaled by a per-period loss and a
 * fractional-delay allpass, which sets the pitch. Each note ends with a short damping fade and is
 * normalised to peak 1. strummedChord starts one note per string at fixed intervals on a shared
 * random source and sums them.
 */
#include "signals/plucked_string.h"

#include "signals/portable_math.h"
#include "signals/signal_blocks.h"

#include <cmath>

namespace halvex::signals
{

namespace
{

// log2(1000): a 60 dB fall as a power of two.
constexpr double kLog2Of1000 = 9.96578428466208704362;

} // namespace

std::vector<double> pluckedNote(double rate, double hz, double seconds, const Pluck& pluck,
                                RandomSource& rng)
{
    const int64_t total = static_cast<int64_t>(std::floor(seconds * rate + 0.5));
    std::vector<double> out(static_cast<size_t>(total), 0.0);

    // Loop delay = delay line + half a sample of the averaging filter + a
    // first-order allpass that tunes the fraction.
    const double period = rate / hz;
    const int lineLength = std::max(2, static_cast<int>(std::floor(period - 0.5 - 0.1)));
    const double fraction = period - 0.5 - lineLength;
    const double allpass = (1.0 - fraction) / (1.0 + fraction);
    // Each sample passes the loop once per period, so after hz x decaySeconds periods the gain is
    // 1/1000. Example: 440 Hz over 2 s falls 60 dB across 880 trips.
    const double loopGain = exp2Portable(-kLog2Of1000 / (hz * pluck.decaySeconds));

    // The pick: a burst of noise one period long, smoothed more for a softer attack.
    std::vector<double> line(static_cast<size_t>(lineLength));
    double smoothed = 0.0;
    double mean = 0.0;
    for (double& v : line)
    {
        // One-pole smoothing with coefficient brightness: 1 copies the raw noise, and smaller
        // values blur it.
        smoothed += pluck.brightness * (rng.uniform() - smoothed);
        v = smoothed;
        mean += smoothed;
    }
    mean /= lineLength;
    for (double& v : line)
    {
        // Removing the mean keeps the loop free of a constant offset.
        v -= mean;
    }

    size_t index = 0;
    double previousOutput = 0.0;
    double previousAverage = 0.0;
    double previousAllpass = 0.0;
    for (int64_t t = 0; t < total; ++t)
    {
        const double current = line[index];
        out[static_cast<size_t>(t)] = current;
        const double average = 0.5 * (current + previousOutput) * loopGain;
        previousOutput = current;
        const double tuned = allpass * average + previousAverage - allpass * previousAllpass;
        previousAverage = average;
        previousAllpass = tuned;
        line[index] = tuned;
        // index wraps over the line, so each sample returns after lineLength steps, plus the
        // filters' delay.
        index = (index + 1) % line.size();
    }

    // The player damps the string at the end of the note.
    const int64_t release = std::min(total, static_cast<int64_t>(0.015 * rate));
    // Counted from the end, so the last sample gets gain 0. At 48000 Hz the fade spans 720
    // samples.
    for (int64_t i = 0; i < release; ++i)
    {
        out[static_cast<size_t>(total - 1 - i)] *= fadeInGain(i, release);
    }
    normalizePeak(out, 1.0);
    return out;
}

std::vector<double> strummedChord(double rate, const std::vector<int>& midiNotes, double seconds,
                                  double strumSeconds, const Pluck& pluck, RandomSource& rng)
{
    // Every note shares the rng, so the order of midiNotes changes each string's noise.
    const int64_t total = static_cast<int64_t>(std::floor(seconds * rate + 0.5));
    const int64_t step = static_cast<int64_t>(std::floor(strumSeconds * rate + 0.5));
    std::vector<double> mix(static_cast<size_t>(total), 0.0);
    for (size_t s = 0; s < midiNotes.size(); ++s)
    {
        const int64_t start = static_cast<int64_t>(s) * step;
        if (start >= total)
        {
            // Starts only grow with s, so no later string could start either.
            break;
        }
        // Each string rings until the chord ends. Rounding can make the note one sample longer
        // than the remaining space, which is why the loop below also checks against total.
        const double stringSeconds = static_cast<double>(total - start) / rate;
        const std::vector<double> note =
            pluckedNote(rate, midiNoteHz(midiNotes[s]), stringSeconds, pluck, rng);
        for (size_t i = 0; i < note.size() && start + static_cast<int64_t>(i) < total; ++i)
        {
            // Notes are each peak 1, so the sum can exceed 1.
            mix[static_cast<size_t>(start) + i] += note[i];
        }
    }
    return mix;
}

} // namespace halvex::signals
