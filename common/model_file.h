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

// Little-endian 32-bit float at out / in.
void putFloatLe(std::uint8_t* out, float value);
float getFloatLe(const std::uint8_t* in);

} // namespace halvex
