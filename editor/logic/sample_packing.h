#pragma once

#include <cstdint>

namespace halvex
{

// Packs count float samples into 3 x count bytes of the unit's 24-bit format:
// x * 8388608 in single precision, truncated toward zero, limited to
// -8388608 .. 8388607, little-endian two's complement.
void floatTo24Bit(std::uint8_t* destination, const float* source, std::int32_t count);

} // namespace halvex
