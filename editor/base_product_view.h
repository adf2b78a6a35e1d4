#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

namespace halvex
{

class CUSBConnect;

// A device page: a component that talks to the unit through the one connection it is given
// (not owned; it may be null, then every write fails). Writes block the message thread
// until the unit has acknowledged them.
class BaseProductView : public juce::Component
{
public:
    explicit BaseProductView(CUSBConnect* connection) : connection(connection) {}

    // Writes the bytes at the address; on failure shows "Fail" / "Send Data Fail!".
    bool sendToDevice(std::uint32_t address, const std::uint8_t* data, std::uint32_t length);

protected:
    // After a block the unit took: the slot's commit byte, and "Send Success!" when the unit
    // took that too. A refused commit shows nothing.
    void commitSlot(std::uint8_t commitByte);
    // After a block the unit took: the store byte at a preset's store address, and "Save
    // Success!" when the unit took it ("Send Data Fail!" when not).
    void storePreset(std::uint32_t storeAddress);

    CUSBConnect* connection;
};

} // namespace halvex
