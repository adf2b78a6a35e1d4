/*
 * Converts between 8-bit bytes and 7-bit SysEx data bytes with a bit accumulator filled least
 * significant bits first. Packing pads the final group with zero bits, and unpacking drops any
 * leftover bits under 8, so a pack followed by an unpack gives back the original bytes.
 */
#include "device_link/sysex_codec.h"

namespace halvex
{

std::size_t packedGroupCount(std::size_t byteCount)
{
    // Rounds up: 3 bytes are 24 bits, (24 + 6) / 7 = 4 groups.
    return (byteCount * 8 + 6) / 7;
}

std::size_t packSevenBit(const std::uint8_t* bytes, std::size_t byteCount, std::uint8_t* groups,
                         std::size_t groupCapacity)
{
    if (packedGroupCount(byteCount) > groupCapacity)
        return 0;

    std::uint32_t accumulator = 0;
    int count = 0;
    std::size_t written = 0;
    for (std::size_t i = 0; i < byteCount; ++i)
    {
        // A single byte FF traces as: count 8, group 7F is emitted, 1 bit is left, and the final
        // step emits 01, giving 2 groups.
        accumulator |= static_cast<std::uint32_t>(bytes[i]) << count;
        count += 8;
        while (count >= 7)
        {
            groups[written++] = static_cast<std::uint8_t>(accumulator & 0x7F);
            accumulator >>= 7;
            count -= 7;
        }
    }
    if (count > 0)
        groups[written++] = static_cast<std::uint8_t>(accumulator & 0x7F);
    return written;
}

std::size_t unpackSevenBit(const std::uint8_t* message, std::size_t messageSize, std::uint8_t* out,
                           std::size_t outCapacity)
{
    std::uint32_t accumulator = 0;
    int count = 0;
    bool started = false;
    std::size_t written = 0;
    for (std::size_t i = 0; i < messageSize && written < outCapacity; ++i)
    {
        const std::uint8_t byte = message[i];
        if (!started)
        {
            // The F0 itself carries no data; only bytes after it are groups.
            started = byte == 0xF0;
            continue;
        }
        if (byte == 0xF7)
            continue;

        accumulator |= static_cast<std::uint32_t>(byte) << count;
        count += 7;
        // Each group adds 7 bits, so at most one byte completes per group: groups 7F then 01 give
        // FF with 6 bits left over, which are dropped at the end.
        if (count >= 8)
        {
            out[written++] = static_cast<std::uint8_t>(accumulator & 0xFF);
            accumulator >>= 8;
            count -= 8;
        }
    }
    return written;
}

} // namespace halvex
