#pragma once

#include "device_link/midi_tranfer.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace halvex
{

// The identity of a linked unit.
struct DeviceInfo
{
    std::int32_t number = 0;
    juce::String name;
};

// The connection to one unit over its MIDI port pair: links and unlinks it, asks its identity,
// writes data in chunks the unit acknowledges one by one, polls the device lists every 2 s
// while linked and reports each link change through onConnectionChange. Every operation runs
// on the message thread; each request-and-reply exchange holds the re-entrant lock. Failures
// are false results or (false, info) reports; nothing is retried. Destruction reports nothing.
class CUSBConnect : public juce::Timer
{
public:
    static constexpr int kPollPeriodMs = 2000;
    static constexpr std::int32_t kMaxChunkSize = 4465;

    // Uses the system's MIDI ports.
    CUSBConnect();
    explicit CUSBConnect(std::unique_ptr<MidiPortSystem> ports);
    ~CUSBConnect() override;

    // True when a same-named MIDI input/output pair exists.
    bool refreshDevices();
    // Opens the pair, queries the unit, reports and starts the poll; unlinks on failure.
    void connectDevice();
    // Stops the poll, closes the ports and reports (false, last info).
    void disconnectDevice();
    // Asks the unit for its device text; text is left unchanged on a false result.
    bool queryDeviceInfo(juce::String& text);
    // Reads "name_number" into the stored DeviceInfo.
    void parseDeviceInfo(juce::String text);
    void notifyConnection(bool connected, DeviceInfo info);
    // Writes length bytes starting at address in chunks of chunkSize bytes, each sent to
    // address + k * chunkSize after the previous one was acknowledged. False at the first
    // missing or bad acknowledgement; acknowledged chunks stay written.
    bool writeData(std::uint32_t address, const std::uint8_t* data, std::uint32_t length);
    void sendWritePacket(std::uint8_t subCommand, std::uint32_t address, const std::uint8_t* data,
                         std::uint32_t length);

    void timerCallback() override;

    DeviceInfo deviceInfo() const
    {
        return DeviceInfo{deviceNumber, deviceName};
    }

    std::function<void(bool, DeviceInfo)> onConnectionChange;
    // Data bytes per write packet, 1 .. kMaxChunkSize.
    std::int32_t chunkSize = 1024;
    // 1 ms polls a reply is awaited.
    std::int32_t replyPolls = 2000;

private:
    // With the pair open, queries the unit and reports it linked; otherwise,
    // or when it does not answer, unlinks. True when the unit answered.
    bool queryAndReport();

    MidiTranfer midi;
    juce::CriticalSection lock;
    std::unique_ptr<std::uint8_t[]> receiveBuffer;
    std::unique_ptr<std::uint8_t[]> transmitBuffer;
    std::int32_t deviceNumber = 0;
    juce::String deviceName;

    JUCE_DECLARE_NON_COPYABLE(CUSBConnect)
};

} // namespace halvex
