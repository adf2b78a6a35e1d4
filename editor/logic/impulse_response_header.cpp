/*
 * Converts the impulse response header between its struct and its fixed 20-byte image. It also
 * derives the sample count and the block length from the length choice stored in an image's
 * header.
 */
#include "editor/logic/impulse_response_header.h"

#include <algorithm>

namespace halvex
{

std::array<std::uint8_t, kIrHeaderBytes> encodeImpulseResponseHeader(const ImpulseResponseHeader& h)
{
    std::array<std::uint8_t, kIrHeaderBytes> bytes{};
    std::copy(h.tag.begin(), h.tag.end(), bytes.begin());
    bytes[3] = h.zero;
    std::copy(h.name.begin(), h.name.end(), bytes.begin() + 4);
    bytes[18] = h.lengthChoice;
    bytes[19] = h.level;
    return bytes;
}

// bytes must point at no fewer than kIrHeaderBytes readable bytes, since offsets up to 19 are
// read.
ImpulseResponseHeader decodeImpulseResponseHeader(const std::uint8_t* bytes)
{
    ImpulseResponseHeader h;
    std::copy_n(bytes, 3, h.tag.begin());
    h.zero = bytes[3];
    // The name fills offsets 4 to 17, so the length choice sits at 18 and the level at 19.
    std::copy_n(bytes + 4, h.name.size(), h.name.begin());
    h.lengthChoice = bytes[18];
    h.level = bytes[19];
    return h;
}

std::int32_t irSampleCount(const ImpulseResponseImage& image)
{
    // Any value other than 1 selects 2,048, including the 0 of an all-zero image.
    return image.header().lengthChoice == 1 ? 1024 : 2048;
}

std::int32_t irBlockLength(const ImpulseResponseImage& image)
{
    return kIrHeaderBytes + 3 * irSampleCount(image);
}

} // namespace halvex
