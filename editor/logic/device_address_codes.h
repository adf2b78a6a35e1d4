#pragma once

#include <cstdint>

namespace halvex
{

// Every address the editor writes on a unit and the one-byte commands it writes there.
// Slots: amplifier slot s is 0 or 1 (shown as "1" and "2"), the impulse-response slot is
// always 0; a preset is 0..199 (shown as "1" to "200"). Model and impulse-response blocks
// share address 0: only the commit or store command that follows tells the unit where the
// block belongs.
struct DeviceAddressCodes
{
    // The model block (header + body) and the impulse-response block (header + samples).
    static constexpr std::uint32_t kBlock = 0x00000000u;
    // Takes one byte, the commit command of a slot.
    static constexpr std::uint32_t kCommit = 0xA0000000u;
    // The byte written to a store address.
    static constexpr std::uint8_t kStoreByte = 0;

    // The 60-byte amplifier header alone, after a parameter edit.
    static constexpr std::uint32_t ampParameters(int slot)
    {
        return 0x10000000u + 0x20000000u * static_cast<std::uint32_t>(slot);
    }
    // The 20-byte impulse-response header alone, after a level or length change.
    static constexpr std::uint32_t irHeader(int slot)
    {
        return 0x20000000u + 0x20000000u * static_cast<std::uint32_t>(slot);
    }
    static constexpr std::uint8_t ampCommit(int slot)
    {
        return static_cast<std::uint8_t>(2 * slot + 1);
    }
    static constexpr std::uint8_t irCommit(int slot)
    {
        return static_cast<std::uint8_t>(2 * slot + 2);
    }
    static constexpr std::uint32_t ampStore(int slot, int preset)
    {
        return 0xF0000000u + 0x200u * static_cast<std::uint32_t>(slot) +
               static_cast<std::uint32_t>(preset);
    }
    static constexpr std::uint32_t irStore(int slot, int preset)
    {
        return 0xF0000100u + 0x200u * static_cast<std::uint32_t>(slot) +
               static_cast<std::uint32_t>(preset);
    }
};

} // namespace halvex
