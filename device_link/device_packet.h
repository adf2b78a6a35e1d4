#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace halvex
{

// The wire frame exchanged with a unit: magic 00 59, command byte, uint24 payload length n
// (little-endian), n payload bytes, then NOT of the 8-bit sum of the payload.
constexpr std::uint8_t kPacketMagic0 = 0x00;
constexpr std::uint8_t kPacketMagic1 = 0x59;
constexpr std::uint8_t kCommandWrite = 0x22;
constexpr std::uint8_t kCommandInfo = 0x11;
constexpr std::uint8_t kCommandStatus = 0x00;
constexpr std::uint8_t kWriteSubCommand = 5;

constexpr std::size_t kPacketOverhead = 7;
constexpr std::size_t kWritePacketOverhead = 15;
constexpr std::size_t kInfoQuerySize = 7;
constexpr std::size_t kStatusReplySize = 8;
constexpr std::size_t kInfoReplySize = 34;
constexpr std::size_t kInfoTextOffset = 6;
constexpr std::size_t kInfoTextSize = 16;

// Writes NOT(sum8) of the bytes at position and advances it; writes nothing for count 0.
void appendChecksum(std::uint8_t*& position, const std::uint8_t* bytes, std::size_t count);

// True when NOT(sum8) of the bytes equals expected; true for count 0.
bool checksumMatches(const std::uint8_t* bytes, std::size_t count, std::uint8_t expected);

// Builds a WritePacket (m + 15 bytes) at destination, which must hold that many bytes.
// Returns the packet length.
std::size_t makeWritePacket(std::uint8_t* destination, std::uint8_t subCommand,
                            std::uint32_t address, const std::uint8_t* data, std::uint32_t m);

// Builds the InfoQuery 00 59 11 00 00 00 FF at destination; returns 7.
std::size_t makeInfoQuery(std::uint8_t* destination);

// An 8-byte StatusReply acknowledges a write when its command byte [2] is 0x00 and its
// status [6] is 0; magic, length and checksum are not looked at.
bool statusReplyAccepted(const std::uint8_t* reply);

// Checks a 34-byte InfoReply: command byte 0x11 and, for a length n > 0, the checksum at
// 6 + n over bytes 6 .. 5 + n. A length that puts the checksum beyond the 34 bytes is
// rejected. Gives the device text (bytes 6..21 up to the first zero byte) when it passes.
std::optional<std::string> checkInfoReply(const std::uint8_t* reply);

} // namespace halvex
