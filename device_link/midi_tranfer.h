#pragma once

#include "device_link/midi_port_seam.h"
#include "device_link/ring_buffer.h"
#include "device_link/sysex_codec.h"

#include <array>
#include <cstdint>
#include <memory>

namespace halvex
{

// One MIDI device as the system lists it. Reference-counted so that a rebuilt list keeps
// the entries of devices that are still there.
class MidiDeviceListEntry : public juce::ReferenceCountedObject
{
public:
    explicit MidiDeviceListEntry(const juce::MidiDeviceInfo& info) : deviceInfo(info) {}

    juce::MidiDeviceInfo deviceInfo;

    using Ptr = juce::ReferenceCountedObjectPtr<MidiDeviceListEntry>;
};

// The MIDI port pair to a unit and its SysEx transport: finds and opens the first input and
// output with the same name, sends each byte string as one SysEx message (8 bits packed into
// 7-bit groups), decodes incoming SysEx into a receive ring and hands bytes to readBytes.
// Moves opaque bytes; knows nothing of packets. Everything but handleIncomingMidiMessage
// runs on the message thread; handleIncomingMidiMessage is the ring's only producer.
class MidiTranfer : public juce::MidiInputCallback, public juce::AsyncUpdater
{
public:
    explicit MidiTranfer(std::unique_ptr<MidiPortSystem> ports);
    ~MidiTranfer() override;

    // True when some input's name equals some output's name; opens and closes nothing.
    bool hasDevicePair();
    // Updates the device lists and opens the first same-named pair; see isConnected.
    void connectDevicePair();
    // When the device lists changed since the last look: updates them, reopens the first
    // matching pair and returns true. Otherwise touches nothing and returns false.
    bool refreshAndConnect();
    // Opens the first same-named pair (first input in list order, then its first output).
    // No pair, or a chosen port that cannot be opened, closes both ports and gives false.
    bool openMatchingDevices();
    void closeDevices();

    bool isConnected() const
    {
        return connected;
    }

    // Drops every unread received byte, then sends the bytes as one SysEx message.
    // Does nothing when no output is open or when length exceeds kMaxSysExPayload.
    void sendSysEx(const std::uint8_t* bytes, std::uint32_t length);

    // Polls up to maxPolls times, 1 ms apart, for length received bytes and takes them.
    // False, taking nothing, when they did not arrive.
    bool readBytes(std::uint8_t* destination, std::uint32_t length, std::int32_t maxPolls);

    void handleIncomingMidiMessage(juce::MidiInput* source,
                                   const juce::MidiMessage& message) override;
    void handleAsyncUpdate() override {}

private:
    using DeviceList = juce::ReferenceCountedArray<MidiDeviceListEntry>;

    void updateDeviceLists();
    bool deviceListsChanged();
    static void rebuildList(DeviceList& list, const juce::Array<juce::MidiDeviceInfo>& current);
    static bool listDiffers(const DeviceList& list,
                            const juce::Array<juce::MidiDeviceInfo>& current);

    std::unique_ptr<MidiPortSystem> ports;
    DeviceList inputs;
    DeviceList outputs;
    std::array<std::uint8_t, kPackBufferSize> packBuffer{};
    std::array<std::uint8_t, kUnpackBufferSize> unpackBuffer{};
    bool connected = false;
    std::unique_ptr<MidiInputPort> input;
    std::unique_ptr<MidiOutputPort> output;
    RingBuffer receiveRing;

    JUCE_DECLARE_NON_COPYABLE(MidiTranfer)
};

} // namespace halvex
