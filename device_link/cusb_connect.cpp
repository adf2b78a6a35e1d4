/*
 * Links to one unit over a MIDI port pair through MidiTranfer and asks for its identity and writes
 * its data using the packets built in device_packet. connectDevice opens the pair, and
 * queryAndReport sends the info query, checks the fixed-size reply, parses "name_number" into the
 * stored name and number and reports through onConnectionChange. After the unit first answers,
 * timerCallback repeats the query every kPollPeriodMs, and a failure unlinks and stops the timer.
 * writeData sends one packet per chunk from the shared transmit buffer and waits for each status
 * reply in the receive buffer, while lock guards both buffers during an exchange.
 */
#include "device_link/cusb_connect.h"

#include "device_link/device_packet.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace halvex
{

namespace
{

// Both exchange buffers get this size and start zero-filled.
constexpr std::size_t kBufferSize = 65536;

// The unit's text is meant to be UTF-8; bytes that are not are kept one character each.
juce::String textFromBytes(const std::string& bytes)
{
    if (bytes.empty())
        return {};
    // Valid UTF-8 is decoded as such; otherwise each byte becomes the character of the same
    // number, e.g. 0xE9 becomes U+00E9.
    if (juce::CharPointer_UTF8::isValidString(bytes.c_str(), static_cast<int>(bytes.size())))
        return juce::String::fromUTF8(bytes.c_str(), static_cast<int>(bytes.size()));

    juce::String text;
    for (unsigned char c : bytes)
        text += juce::String::charToString(static_cast<juce::juce_wchar>(c));
    return text;
}

// Leading decimal digits after optional spaces and sign, as atoi reads them, but limited to
// the int32 range instead of overflowing.
std::int32_t leadingInteger(const juce::String& text)
{
    const std::string digits = text.toStdString();
    // strtol skips leading spaces, takes a sign and stops at the first non-digit, so "12abc" gives
    // 12 and text without digits gives 0; the result is then clamped to the int32 range.
    const long value = std::strtol(digits.c_str(), nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

} // namespace

CUSBConnect::CUSBConnect() : CUSBConnect(makeSystemMidiPorts()) {}

CUSBConnect::CUSBConnect(std::unique_ptr<MidiPortSystem> ports)
    : midi(std::move(ports)), receiveBuffer(new std::uint8_t[kBufferSize]()),
      transmitBuffer(new std::uint8_t[kBufferSize]())
{
}

CUSBConnect::~CUSBConnect()
{
    // Going away is not a link change: no report, just stop and let midi close its ports.
    stopTimer();
    onConnectionChange = nullptr;
    deviceName = {};
}

bool CUSBConnect::refreshDevices()
{
    return midi.hasDevicePair();
}

void CUSBConnect::connectDevice()
{
    midi.connectDevicePair();
    // The poll starts only once the unit has answered; on failure queryAndReport has already
    // unlinked.
    if (queryAndReport())
    {
        startTimer(kPollPeriodMs);
    }
}

bool CUSBConnect::queryAndReport()
{
    juce::String text;
    if (!midi.isConnected() || !queryDeviceInfo(text))
    {
        disconnectDevice();
        return false;
    }
    parseDeviceInfo(text);
    notifyConnection(true, deviceInfo());
    return true;
}

void CUSBConnect::disconnectDevice()
{
    const juce::ScopedLock scope(lock);
    stopTimer();
    midi.closeDevices();
    // The report carries the last stored identity, even when the link never came up.
    notifyConnection(false, deviceInfo());
}

bool CUSBConnect::queryDeviceInfo(juce::String& text)
{
    const juce::ScopedLock scope(lock);
    const auto length = makeInfoQuery(transmitBuffer.get());
    midi.sendSysEx(transmitBuffer.get(), static_cast<std::uint32_t>(length));

    std::array<std::uint8_t, kInfoReplySize> reply{};
    // The whole fixed-size reply must arrive within replyPolls polls, or the query counts as
    // failed.
    if (!midi.readBytes(reply.data(), static_cast<std::uint32_t>(reply.size()), replyPolls))
        return false;

    const auto deviceText = checkInfoReply(reply.data());
    if (!deviceText)
        return false;
    text = textFromBytes(*deviceText);
    return true;
}

void CUSBConnect::parseDeviceInfo(juce::String text)
{
    const int underscore = text.indexOfChar('_');
    if (underscore < 0)
    {
        // "Unit_3" gives name "Unit" and number 3, and "Unit_" gives number 0; text without an
        // underscore gives number 1 and an empty name.
        deviceNumber = 1;
        deviceName = {};
        return;
    }
    deviceName = text.substring(0, underscore);
    deviceNumber = leadingInteger(text.substring(underscore + 1));
}

void CUSBConnect::notifyConnection(bool connected, DeviceInfo info)
{
    if (onConnectionChange)
        onConnectionChange(connected, info);
}

bool CUSBConnect::writeData(std::uint32_t address, const std::uint8_t* data, std::uint32_t length)
{
    const juce::ScopedLock scope(lock);
    // A chunk must fit into one send; anything else is a caller's mistake, not a write.
    if (chunkSize <= 0 || chunkSize > kMaxChunkSize)
        return false;

    const auto chunk = static_cast<std::uint32_t>(chunkSize);
    std::uint32_t remaining = length;
    while (remaining > 0)
    {
        // For example length 2500 with chunk 1024 goes out as 1024, 1024 and 452 bytes at address,
        // address + 1024 and address + 2048.
        const std::uint32_t m = std::min(remaining, chunk);
        sendWritePacket(kWriteSubCommand, address, data, m);
        if (!midi.readBytes(receiveBuffer.get(), kStatusReplySize, replyPolls))
            return false;
        if (!statusReplyAccepted(receiveBuffer.get()))
            return false;
        remaining -= m;
        data += m;
        address += m;
    }
    return true;
}

void CUSBConnect::sendWritePacket(std::uint8_t subCommand, std::uint32_t address,
                                  const std::uint8_t* data, std::uint32_t length)
{
    // Larger packets do not fit into one send.
    if (length > static_cast<std::uint32_t>(kMaxChunkSize))
        return;
    const auto size = makeWritePacket(transmitBuffer.get(), subCommand, address, data, length);
    midi.sendSysEx(transmitBuffer.get(), static_cast<std::uint32_t>(size));
}

void CUSBConnect::timerCallback()
{
    // Each tick rescans the ports; when refreshAndConnect returns false nothing is reported, and
    // otherwise a query that gets no answer unlinks and stops this timer.
    if (!midi.refreshAndConnect())
        return;
    queryAndReport();
}

} // namespace halvex
