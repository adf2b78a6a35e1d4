#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/train_mode.h"

namespace halvex
{

// One equaliser band of an amplifier model: frequency and gain range.
struct EqualiserBand
{
    float frequencyHz = 0.0f;
    float minDb = 0.0f;
    float maxDb = 0.0f;
};

// The 60-byte little-endian header in front of an amplifier model body:
// "AM", version digit, 0, 14-byte zero-filled name, mix, level, highest and
// lowest gain, 2 reserved bytes, then bass, middle and treble bands.
struct AmpParameterBlock
{
    std::array<std::uint8_t, 2> tag{};
    std::uint8_t version = 0;
    std::uint8_t zero = 0;
    std::array<std::uint8_t, 14> name{};
    std::uint8_t mix = 0;
    std::uint8_t level = 0;
    std::uint8_t gainMax = 0;
    std::uint8_t gainMin = 0;
    std::array<std::uint8_t, 2> reserved{};
    EqualiserBand bass;
    EqualiserBand middle;
    EqualiserBand treble;
};

constexpr std::size_t kAmpParameterBlockSize = 60;
constexpr std::size_t kModelNameBytes = 13;

std::array<std::uint8_t, kAmpParameterBlockSize>
encodeAmpParameterBlock(const AmpParameterBlock& block);
AmpParameterBlock
decodeAmpParameterBlock(const std::array<std::uint8_t, kAmpParameterBlockSize>& bytes);

// Copies the first 13 bytes of name into a 14-byte header name field and zero-fills
// the rest, so the field always ends in at least one zero byte.
void stampModelName(std::array<std::uint8_t, 14>& field, const std::string& name);
void stampModelName(AmpParameterBlock& block, const std::string& trainName);

// The header defaults: "AM", the version digit, mix and level 100, gains 60
// and 30, bands 100/2000/4000 Hz at -6..6 dB; name and reserved bytes zero.
AmpParameterBlock defaultAmpParameters(std::uint8_t versionDigit);

// The header of a new model: the defaults with the mode's version digit, name stamped.
AmpParameterBlock freshAmpParameters(TrainMode mode, const std::string& trainName);

// What a header may hold: what the trainer writes or the editor's controls
// let a user set (mix 0 to 100, level 0 to 255, gains 0 to 100, band
// frequencies 20 to 20000 Hz, band gains -24 to 24 dB, each range low to high).
constexpr int kMixMax = 100;
constexpr int kGainMax = 100;
constexpr float kBandFrequencyMinHz = 20.0f;
constexpr float kBandFrequencyMaxHz = 20000.0f;
constexpr float kBandGainMaxDb = 24.0f;

// Why a header is not one a model of versionDigit can carry ("its header's mix
// is 255, outside 0 to 100"), or empty when it is. The name is not looked at:
// a run stamps its own.
std::string ampHeaderProblem(const AmpParameterBlock& header, std::uint8_t versionDigit);

// A value as the header and weight checks name it: six significant digits (%g).
std::string shortNumber(float value);

// Little-endian 32-bit float at out / in.
void putFloatLe(std::uint8_t* out, float value);
float getFloatLe(const std::uint8_t* in);

} // namespace halvex
