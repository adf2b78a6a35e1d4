#pragma once

#include <cstddef>
#include <cstdint>

namespace halvex
{

// 7-bit groups per SysEx body: room for the largest send (4,480 bytes -> 5,120 groups).
constexpr std::size_t kPackBufferSize = 5120;
// Decoded bytes kept from one received message.
constexpr std::size_t kUnpackBufferSize = 5120;
// Largest byte string one send can carry.
constexpr std::size_t kMaxSysExPayload = 4480;

// Number of 7-bit groups that n bytes pack into: ceil(8n / 7).
std::size_t packedGroupCount(std::size_t byteCount);

// Packs bytes into 7-bit groups, least significant bits first; the last partial group
// has its upper bits zero. Writes nothing and returns 0 when the groups would not fit
// into groupCapacity; otherwise returns the number of groups written.
std::size_t packSevenBit(const std::uint8_t* bytes, std::size_t byteCount, std::uint8_t* groups,
                         std::size_t groupCapacity);

// Decodes one raw MIDI message: bytes before the first F0 are ignored, F7 bytes are skipped,
// every other byte after F0 is a 7-bit group. Leftover bits (fewer than 8) are dropped, and
// so is everything that would not fit into outCapacity. Returns the bytes written to out.
std::size_t unpackSevenBit(const std::uint8_t* message, std::size_t messageSize, std::uint8_t* out,
                           std::size_t outCapacity);

} // namespace halvex
