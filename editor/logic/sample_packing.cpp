/*
 * Converts float samples to packed 24-bit integers, three bytes per sample written at offset 3 ×
 * i.
 */
#include "editor/logic/sample_packing.h"

#include <cmath>

namespace halvex
{

void floatTo24Bit(std::uint8_t* destination, const float* source, std::int32_t count)
{
    for (std::int32_t i = 0; i < count; ++i)
    {
        // Example: 0.5 gives 4,194,304, -1.0 gives -8,388,608 exactly, and 1.0 gives 8,388,608,
        // which is clamped to 8,388,607.
        const float scaled = std::trunc(source[i] * 8388608.0f);
        // Clamp in float first: a NaN or a huge sample must not reach the cast.
        std::int32_t v = 0;
        if (scaled >= 8388607.0f)
        {
            v = 8388607;
        }
        else if (scaled <= -8388608.0f)
        {
            v = -8388608;
        }
        else if (scaled == scaled)
        {
            v = static_cast<std::int32_t>(scaled);
        }
        // The unsigned conversion keeps the two's complement bits, so -1 packs as FF FF FF.
        const auto bits = static_cast<std::uint32_t>(v);
        destination[3 * i] = static_cast<std::uint8_t>(bits & 0xFF);
        destination[3 * i + 1] = static_cast<std::uint8_t>((bits >> 8) & 0xFF);
        destination[3 * i + 2] = static_cast<std::uint8_t>((bits >> 16) & 0xFF);
    }
}

} // namespace halvex
