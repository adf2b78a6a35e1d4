/*
 * Synthesises an input/target pair sample by sample from the index alone, with no randomness:
 * pluckedSample gives the input, and the target mixes the current and two previous outputs of
 * clipped.
 */
#include "bench/trainer/bench_pair.h"

#include <cmath>

namespace bench
{

namespace
{

constexpr int kNoteLength = 22050; // half a second per note
constexpr int kHarmonics = 6;
constexpr double kLowestString = 82.41; // E2

double pluckedSample(int64_t n)
{
    const int64_t note = n / kNoteLength;
    const double t = static_cast<double>(n % kNoteLength) / drux::kTrainingRate;
    // Five semitones up per note, wrapping within two octaves: note 3 gives 15 semitones, about
    // 196 Hz.
    const double frequency =
        kLowestString * std::pow(2.0, static_cast<double>(note * 5 % 24) / 12.0);
    const double dynamics = 0.2 + 0.7 * static_cast<double>(note * 37 % 10) / 9.0;
    double sum = 0.0;
    for (int h = 1; h <= kHarmonics; ++h)
    {
        // Higher harmonics fade faster, as on a plucked string.
        sum += std::exp(-3.0 * h * t) * std::sin(2.0 * M_PI * frequency * h * t) / std::pow(h, 1.5);
    }
    return dynamics * sum;
}

double clipped(double x)
{
    // The square term makes it asymmetric: x = 0.5 gives about 0.93, x = -0.5 about -0.88.
    return std::tanh(3.0 * x + 0.5 * x * x);
}

} // namespace

drux::TrainingPair makeBenchPair(int blockCount)
{
    const int64_t samples = static_cast<int64_t>(blockCount) * drux::kBlockSize;
    drux::TrainingPair pair;
    pair.blockCount = blockCount;
    pair.input.resize(static_cast<size_t>(samples));
    pair.target.resize(static_cast<size_t>(samples));

    double previous1 = 0.0;
    double previous2 = 0.0;
    for (int64_t n = 0; n < samples; ++n)
    {
        const double x = pluckedSample(n);
        const double d = clipped(x);
        pair.input[n] = static_cast<float>(x);
        // The weights sum to 1; previous1 and previous2 start at zero, as if silence preceded the
        // signal.
        pair.target[n] = static_cast<float>(0.5 * d + 0.3 * previous1 + 0.2 * previous2);
        previous2 = previous1;
        previous1 = d;
    }
    return pair;
}

} // namespace bench
