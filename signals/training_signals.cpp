#include "signals/training_signals.h"

#include "signals/plucked_string.h"
#include "signals/portable_math.h"
#include "signals/signal_blocks.h"
#include "signals/signal_files.h"

namespace halvex::signals
{

namespace
{

constexpr double kSweepStartHz = 20.0;
constexpr double kSweepOctaves = 9.96578428466208704362; // 20 Hz to 20 kHz

// Peaks of the plucked passages, soft to hard.
const std::vector<double> kDynamicsDb = {-36.0, -26.0, -16.0, -8.0, -2.0};

// A harder pick is brighter as well as louder.
Pluck pluckAt(double levelDb, double decaySeconds)
{
    Pluck pluck;
    pluck.decaySeconds = decaySeconds;
    pluck.brightness = 0.2 + 0.7 * (levelDb + 36.0) / 36.0;
    return pluck;
}

// Noise steps from -60 dB up to full scale, 6 dB apart.
std::vector<double> noiseStepsDb()
{
    std::vector<double> steps;
    for (int db = -60; db < 0; db += 6)
    {
        steps.push_back(db);
    }
    steps.push_back(kFullScaleDb);
    return steps;
}

// Guitar voicings as MIDI notes, low string first.
const std::vector<std::vector<int>> kChords = {
    {40, 47, 52, 56, 59, 64}, // E
    {45, 52, 57, 61, 64},     // A
    {50, 57, 62, 66},         // D
    {43, 47, 50, 55, 59, 67}, // G
    {48, 52, 55, 60, 64},     // C
    {40, 47, 52, 55, 59, 64}, // Em
    {45, 52, 57, 60, 64},     // Am
};
const std::vector<int> kPowerChord = {40, 47, 52}; // E5, for palm-muted chugs
// Single notes from a seven-string's low B to the top of a 24-fret neck.
const std::vector<int> kSingleNotes = {35, 40, 45, 50, 55, 59, 64, 69, 76, 81, 88};

struct AmplifierLayout
{
    std::vector<double> sweepLevelsDb;
    double sweepSeconds;
    bool pinkBursts;
    double noteSeconds;
    int chordPasses;
    double chordSeconds;
    int chugs;
    uint64_t seed;
};

void appendScaled(SignalTimeline& timeline, std::vector<double> block, double levelDb)
{
    normalizePeak(block, dbToGain(levelDb));
    timeline.append(block);
}

std::vector<float> amplifierSignal(const AmplifierLayout& layout, double rate, int64_t length)
{
    SignalTimeline timeline(rate, length);
    RandomSource rng(layout.seed);
    timeline.appendSilence(0.5);

    // Sweeps: the whole spectrum at several drive levels.
    for (double level : layout.sweepLevelsDb)
    {
        timeline.append(
            sineSweep(rate, kSweepStartHz, kSweepOctaves, layout.sweepSeconds, dbToGain(level)));
        timeline.appendSilence(0.25);
    }
    timeline.appendSilence(0.25);

    // Noise bursts stepped from quiet to full scale.
    for (double level : noiseStepsDb())
    {
        timeline.append(whiteNoiseBurst(rate, 0.3, dbToGain(level), rng));
        timeline.appendSilence(0.1);
    }
    if (layout.pinkBursts)
    {
        for (double level : noiseStepsDb())
        {
            timeline.append(pinkNoiseBurst(rate, 0.3, dbToGain(level), rng));
            timeline.appendSilence(0.1);
        }
    }
    timeline.appendSilence(0.4);

    // Single notes over the neck, cycling through the dynamics.
    for (size_t i = 0; i < kSingleNotes.size(); ++i)
    {
        const double level = kDynamicsDb[i % kDynamicsDb.size()];
        appendScaled(timeline,
                     pluckedNote(rate, midiNoteHz(kSingleNotes[i]), layout.noteSeconds,
                                 pluckAt(level, 1.5), rng),
                     level);
    }

    // Chords, down strums then up strums at other dynamics.
    for (int pass = 0; pass < layout.chordPasses; ++pass)
    {
        for (size_t i = 0; i < kChords.size(); ++i)
        {
            const double level = kDynamicsDb[(i + 2 * pass) % kDynamicsDb.size()];
            std::vector<int> strings = kChords[i];
            if (pass % 2 == 1)
            {
                strings.assign(kChords[i].rbegin(), kChords[i].rend());
            }
            appendScaled(
                timeline,
                strummedChord(rate, strings, layout.chordSeconds, 0.012, pluckAt(level, 2.5), rng),
                level);
        }
    }

    // Palm-muted chugs, hard and harder.
    for (int i = 0; i < layout.chugs; ++i)
    {
        const double level = i % 2 == 0 ? -8.0 : -2.0;
        Pluck muted = pluckAt(level, 0.15);
        muted.brightness *= 0.6;
        appendScaled(timeline, strummedChord(rate, kPowerChord, 0.25, 0.004, muted, rng), level);
    }
    timeline.appendSilence(0.4);

    // One chord at full scale, left to ring.
    appendScaled(timeline, strummedChord(rate, kChords[0], 1.5, 0.015, pluckAt(0.0, 3.0), rng),
                 kFullScaleDb);
    // The rest up to the length stays silent.
    return timeline.finish();
}

std::vector<float> impulseResponseSignal(double rate, int64_t length)
{
    SignalTimeline timeline(rate, length);
    RandomSource rng(0x49523130ULL);
    const double peak = dbToGain(kImpulseResponseLevelDb);
    timeline.appendSilence(0.5);
    for (int i = 0; i < 2; ++i)
    {
        timeline.append(sineSweep(rate, kSweepStartHz, kSweepOctaves, 4.0, peak));
        timeline.appendSilence(0.5);
    }
    timeline.append(whiteNoiseBurst(rate, 4.0, peak, rng));
    timeline.appendSilence(0.5);
    timeline.append(pinkNoiseBurst(rate, 4.0, peak, rng));
    return timeline.finish();
}

} // namespace

std::vector<float> makeSignal(SignalKind kind, double rate, int64_t length)
{
    switch (kind)
    {
    case SignalKind::Amplifier:
        return amplifierSignal(
            {{-30.0, -18.0, -6.0, kFullScaleDb}, 2.5, true, 0.9, 2, 1.1, 8, 0x414D33ULL}, rate,
            length);
    case SignalKind::FirstGenerationAmplifier:
        return amplifierSignal(
            {{-24.0, -6.0, kFullScaleDb}, 2.0, false, 0.7, 1, 1.0, 4, 0x414D32ULL}, rate, length);
    case SignalKind::ImpulseResponse:
        return impulseResponseSignal(rate, length);
    }
    return {};
}

const std::vector<SignalFile>& signalFiles()
{
    static const std::vector<SignalFile> files = {
        {"ori-drux.wav", SignalKind::Amplifier, kEditorSignalRate, kBuiltInSignalLength,
         SignalFormat::WavPcm24},
        {"ori.wav", SignalKind::FirstGenerationAmplifier, kEditorSignalRate, 1512000,
         SignalFormat::WavPcm24},
        {"ori-ir.wav", SignalKind::ImpulseResponse, kEditorSignalRate, 960000,
         SignalFormat::WavPcm24},
        {"train_signal_101.f32", SignalKind::Amplifier, kEditorSignalRate, kBuiltInSignalLength,
         SignalFormat::RawFloatLe},
        {"train_signal_102.f32", SignalKind::Amplifier, 2.0 * kEditorSignalRate,
         kBuiltInSignalLength96k, SignalFormat::RawFloatLe},
    };
    return files;
}

std::vector<uint8_t> signalFileBytes(const SignalFile& file)
{
    const std::vector<float> samples = makeSignal(file.kind, file.rate, file.length);
    if (file.format == SignalFormat::WavPcm24)
    {
        return wavPcm24Image(samples, static_cast<uint32_t>(file.rate));
    }
    return rawFloatImage(samples);
}

} // namespace halvex::signals
