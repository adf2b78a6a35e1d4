/*
 * Builds and checks the unit's packets: two magic bytes, a command byte, a 24-bit little-endian
 * payload length from byte 3, the payload from byte 6, then one checksum byte. The checksum is the
 * bitwise NOT of the 8-bit sum of the payload. Write packets carry a sub-command, a 32-bit address
 * and a 24-bit data length ahead of the data. Info replies carry the device text at a fixed
 * offset.
 */
#include "device_link/device_packet.h"

#include <cstring>

namespace halvex
{

namespace
{

std::uint8_t notSum8(const std::uint8_t* bytes, std::size_t count)
{
    // For example bytes 0x01 and 0x02 sum to 3 and give 0xFC, and no bytes give 0xFF.
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum = static_cast<std::uint8_t>(sum + bytes[i]);
    return static_cast<std::uint8_t>(~sum);
}

void putUint24(std::uint8_t* at, std::uint32_t value)
{
    // Only the low 24 bits are kept, least significant byte first.
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
    at[2] = static_cast<std::uint8_t>(value >> 16);
}

std::uint32_t getUint24(const std::uint8_t* at)
{
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16;
}

} // namespace

void appendChecksum(std::uint8_t*& position, const std::uint8_t* bytes, std::size_t count)
{
    // An empty payload gets no checksum byte, so makeInfoQuery writes its own.
    if (count == 0)
        return;
    *position++ = notSum8(bytes, count);
}

bool checksumMatches(const std::uint8_t* bytes, std::size_t count, std::uint8_t expected)
{
    // An empty payload matches any expected byte.
    return count == 0 || notSum8(bytes, count) == expected;
}

std::size_t makeWritePacket(std::uint8_t* destination, std::uint8_t subCommand,
                            std::uint32_t address, const std::uint8_t* data, std::uint32_t m)
{
    destination[0] = kPacketMagic0;
    destination[1] = kPacketMagic1;
    destination[2] = kCommandWrite;
    // The payload is 8 bytes (a sub-command, four address bytes and three length bytes) plus the m
    // data bytes.
    putUint24(destination + 3, m + 8);
    destination[6] = subCommand;
    destination[7] = static_cast<std::uint8_t>(address);
    destination[8] = static_cast<std::uint8_t>(address >> 8);
    destination[9] = static_cast<std::uint8_t>(address >> 16);
    destination[10] = static_cast<std::uint8_t>(address >> 24);
    putUint24(destination + 11, m);
    if (m > 0)
        std::memcpy(destination + 14, data, m);
    std::uint8_t* position = destination + 14 + m;
    // The checksum covers the payload from byte 6 through the data and lands right after it, at 14
    // + m.
    appendChecksum(position, destination + 6, m + 8);
    return m + kWritePacketOverhead;
}

std::size_t makeInfoQuery(std::uint8_t* destination)
{
    destination[0] = kPacketMagic0;
    destination[1] = kPacketMagic1;
    destination[2] = kCommandInfo;
    putUint24(destination + 3, 0);
    // The checksum of an empty payload.
    destination[6] = 0xFF;
    return kInfoQuerySize;
}

bool statusReplyAccepted(const std::uint8_t* reply)
{
    // The first payload byte is the status, and 0 means accepted.
    return reply[2] == kCommandStatus && reply[6] == 0;
}

std::optional<std::string> checkInfoReply(const std::uint8_t* reply)
{
    if (reply[2] != kCommandInfo)
        return std::nullopt;

    const std::uint32_t n = getUint24(reply + 3);
    if (n > 0)
    {
        // The checksum byte sits at 6 + n and must lie inside the bytes read.
        if (n > kInfoReplySize - kPacketOverhead)
            return std::nullopt;
        if (!checksumMatches(reply + 6, n, reply[6 + n]))
            return std::nullopt;
    }

    // The text is taken from its fixed offset whatever n says: up to kInfoTextSize bytes, ending
    // at the first zero.
    const std::uint8_t* text = reply + kInfoTextOffset;
    std::size_t length = 0;
    while (length < kInfoTextSize && text[length] != 0)
        ++length;
    return std::string(reinterpret_cast<const char*>(text), length);
}

} // namespace halvex
