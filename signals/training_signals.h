#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvex::signals
{

// Sample counts of the trainer's two built-in signals: id 101 for models at any
// rate but 96000 Hz, id 102 (twice as long) for 96000 Hz.
constexpr int64_t kBuiltInSignalLength = 2474817;
constexpr int64_t kBuiltInSignalLength96k = 4949634;

// Rate of the editor's training-signal files; the built-in signals are the
// amplifier signal at 48000 Hz (101) and at 96000 Hz (102).
constexpr double kEditorSignalRate = 48000.0;

// Peak of the loudest passages: full scale less 0.1 dB of headroom.
constexpr double kFullScaleDb = -0.1;
// Peak of the impulse-response excitation.
constexpr double kImpulseResponseLevelDb = -12.0;

enum class SignalKind
{
    Amplifier,                // AM3/AM4 captures and the built-in signals
    FirstGenerationAmplifier, // the shorter AM2 signal
    ImpulseResponse,          // IR 1024/2048 captures
};

// The signal of a kind at rate, exactly length samples long (the content is laid
// out in seconds, the rest is silence). Throws std::length_error when the content
// does not fit. The same arguments give the same samples on every machine.
std::vector<float> makeSignal(SignalKind kind, double rate, int64_t length);

enum class SignalFormat
{
    WavPcm24,   // mono 24-bit PCM WAV, for the editor
    RawFloatLe, // mono 32-bit little-endian floats, no header, for the trainer
};

// One file the generator writes.
struct SignalFile
{
    std::string name;
    SignalKind kind;
    double rate;
    int64_t length;
    SignalFormat format;
};

// The generator's files, in the order it writes them: the editor's WAVs first,
// then the two raw built-in signals.
const std::vector<SignalFile>& signalFiles();

// The bytes of a file of the list.
std::vector<uint8_t> signalFileBytes(const SignalFile& file);

} // namespace halvex::signals
