#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace halvex
{

// The lowest sample rate a training pair may have. No audio interface records
// below it, and resampling a slower pair to 44100 Hz would multiply its size.
constexpr uint32_t kMinimumPairRate = 8000;

// Whether every sample is a finite number: a NaN or an infinity in a pair
// would turn every loss into NaN.
inline bool allFinite(const float* samples, size_t count)
{
    return std::all_of(samples, samples + count, [](float x) { return std::isfinite(x); });
}

} // namespace halvex
