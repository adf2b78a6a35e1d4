#include "audio_file/sample_packing.h"

#include <cmath>

namespace halvex
{

std::int32_t toPcm24(float x)
{
    // Scaling by a power of two is exact; clamping in float first keeps a NaN
    // or a huge sample away from the cast.
    const float scaled = std::trunc(x * 8388608.0f);
    if (scaled >= 8388607.0f)
    {
        return 8388607;
    }
    if (scaled <= -8388608.0f)
    {
        return -8388608;
    }
    return scaled == scaled ? static_cast<std::int32_t>(scaled) : 0;
}

void floatTo24Bit(std::uint8_t* destination, const float* source, std::int32_t count)
{
    for (std::int32_t i = 0; i < count; ++i)
    {
        const auto bits = static_cast<std::uint32_t>(toPcm24(source[i]));
        destination[3 * i] = static_cast<std::uint8_t>(bits & 0xFF);
        destination[3 * i + 1] = static_cast<std::uint8_t>((bits >> 8) & 0xFF);
        destination[3 * i + 2] = static_cast<std::uint8_t>((bits >> 16) & 0xFF);
    }
}

} // namespace halvex
