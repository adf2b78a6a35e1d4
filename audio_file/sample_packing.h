#pragma once

#include <cstdint>

namespace halvex
{

// A sample in 24-bit PCM: x * 8388608 truncated toward zero, limited to
// -8388608 .. 8388607; a NaN gives 0.
std::int32_t toPcm24(float x);

// Packs count float samples into 3 x count bytes of 24-bit PCM (toPcm24),
// little-endian two's complement: the unit's format and WAV's.
void floatTo24Bit(std::uint8_t* destination, const float* source, std::int32_t count);

} // namespace halvex
