#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace halvex
{

constexpr std::int32_t kIrHeaderBytes = 20;
constexpr std::int32_t kIrSampleBytes = 3 * 2048;

// The 20-byte header in front of an impulse response's samples: "CAB", 0, a 14-byte name
// field, the length choice (1: 1,024 samples, 2: 2,048) and the level 0..127. The defaults
// are the panel's values at start.
struct ImpulseResponseHeader
{
    std::array<std::uint8_t, 3> tag{'C', 'A', 'B'};
    std::uint8_t zero = 0;
    std::array<std::uint8_t, 14> name{};
    std::uint8_t lengthChoice = 1;
    std::uint8_t level = 64;
};

std::array<std::uint8_t, kIrHeaderBytes>
encodeImpulseResponseHeader(const ImpulseResponseHeader& h);
ImpulseResponseHeader decodeImpulseResponseHeader(const std::uint8_t* bytes);

// The impulse response as the unit takes it: the header image directly followed by room for
// 2,048 packed 24-bit samples, so header and samples go out as one run. A new image is all
// zero; the page writes the default header into it.
struct ImpulseResponseImage
{
    std::array<std::uint8_t, kIrHeaderBytes + kIrSampleBytes> bytes{};

    const std::uint8_t* irHeader() const
    {
        return bytes.data();
    }
    std::uint8_t* irSamples()
    {
        return bytes.data() + kIrHeaderBytes;
    }
    const std::uint8_t* irSamples() const
    {
        return bytes.data() + kIrHeaderBytes;
    }

    ImpulseResponseHeader header() const
    {
        return decodeImpulseResponseHeader(bytes.data());
    }
    void setHeader(const ImpulseResponseHeader& h)
    {
        const auto encoded = encodeImpulseResponseHeader(h);
        std::copy(encoded.begin(), encoded.end(), bytes.begin());
    }
};

// Samples of the chosen length: 1,024 when the length choice is 1, else 2,048.
std::int32_t irSampleCount(const ImpulseResponseImage& image);
// Header and samples of the chosen length: 3,092 or 6,164 bytes.
std::int32_t irBlockLength(const ImpulseResponseImage& image);

} // namespace halvex
