/*
 * Keeps reference-counted lists of the system's MIDI inputs and outputs, opens the first input and
 * output with equal names, and carries opaque byte strings over that pair as SysEx. Outgoing data
 * goes through sendSysEx, which empties the receive ring, packs the bytes into 7-bit groups and
 * sends one message. Incoming messages reach handleIncomingMidiMessage on the input port's thread,
 * are unpacked and appended to the ring, and readBytes polls the ring from the message thread. A
 * reply must therefore be read after its request is sent, because sending discards every byte
 * still unread.
 */
#include "device_link/midi_tranfer.h"

#include <chrono>
#include <thread>

namespace halvex
{

// Every list and open call goes through ports, so it must not be null.
MidiTranfer::MidiTranfer(std::unique_ptr<MidiPortSystem> portSystem) : ports(std::move(portSystem))
{
}

MidiTranfer::~MidiTranfer()
{
    // The input thread writes into the ring: stop it before the ring goes away.
    closeDevices();
}

void MidiTranfer::rebuildList(DeviceList& list, const juce::Array<juce::MidiDeviceInfo>& current)
{
    // Builds the new list in the system's order, reusing the existing entry whose deviceInfo is
    // equal: old [A, B] with current [B, C] gives [B (same object), C (new)], and A is released
    // when the swap drops its last reference.
    DeviceList rebuilt;
    for (const auto& info : current)
    {
        MidiDeviceListEntry::Ptr entry;
        for (auto* existing : list)
        {
            if (existing->deviceInfo == info)
            {
                entry = existing;
                break;
            }
        }
        if (entry == nullptr)
            entry = new MidiDeviceListEntry(info);
        rebuilt.add(entry);
    }
    list.swapWith(rebuilt);
}

bool MidiTranfer::listDiffers(const DeviceList& list,
                              const juce::Array<juce::MidiDeviceInfo>& current)
{
    // Order counts: the same devices listed in another order report a change.
    if (list.size() != current.size())
        return true;
    for (int i = 0; i < list.size(); ++i)
    {
        if (!(list[i]->deviceInfo == current.getReference(i)))
            return true;
    }
    return false;
}

void MidiTranfer::updateDeviceLists()
{
    rebuildList(inputs, ports->availableInputs());
    rebuildList(outputs, ports->availableOutputs());
}

bool MidiTranfer::deviceListsChanged()
{
    return listDiffers(inputs, ports->availableInputs()) ||
           listDiffers(outputs, ports->availableOutputs());
}

bool MidiTranfer::hasDevicePair()
{
    // Refreshes the stored lists first, so a later refreshAndConnect compares against what this
    // call saw.
    updateDeviceLists();
    for (auto* in : inputs)
    {
        for (auto* out : outputs)
        {
            if (in->deviceInfo.name == out->deviceInfo.name)
                return true;
        }
    }
    return false;
}

void MidiTranfer::connectDevicePair()
{
    updateDeviceLists();
    openMatchingDevices();
}

bool MidiTranfer::refreshAndConnect()
{
    // The comparison must come before the rebuild; after it the lists would always match.
    if (!deviceListsChanged())
        return false;
    updateDeviceLists();
    openMatchingDevices();
    return true;
}

bool MidiTranfer::openMatchingDevices()
{
    for (auto* in : inputs)
    {
        for (auto* out : outputs)
        {
            // Names alone decide, exactly and case-sensitively.
            if (in->deviceInfo.name != out->deviceInfo.name)
                continue;

            // Replacing the open ports closes them first, so a port can be reopened.
            if (input != nullptr)
                input->stop();
            input.reset();
            output.reset();

            // The input gets this object as its callback, and the output is only opened when the
            // input opened.
            input = ports->openInput(in->deviceInfo.identifier, this);
            if (input != nullptr)
            {
                input->start();
                output = ports->openOutput(out->deviceInfo.identifier);
            }
            // For example, an input that opens with an output that fails leaves input set;
            // closeDevices then stops and releases it and clears connected.
            if (input == nullptr || output == nullptr)
            {
                // A port of the chosen pair that cannot be opened counts as no pair.
                closeDevices();
                return false;
            }
            connected = true;
            return true;
        }
    }
    // With no same-named pair, ports opened by an earlier call are closed too.
    closeDevices();
    return false;
}

void MidiTranfer::closeDevices()
{
    // The input is stopped before its port is released, the same order used before reopening.
    if (input != nullptr)
    {
        input->stop();
        input.reset();
    }
    output.reset();
    connected = false;
}

void MidiTranfer::sendSysEx(const std::uint8_t* bytes, std::uint32_t length)
{
    // The limit keeps the groups inside packBuffer: 4480 bytes pack into (35840 + 6) / 7 = 5120
    // groups, exactly kPackBufferSize, so packSevenBit never returns 0 here.
    if (output == nullptr || length > kMaxSysExPayload)
        return;

    // A reply can only come from messages that arrive after this send.
    receiveRing.reset();
    const std::size_t groups = packSevenBit(bytes, length, packBuffer.data(), packBuffer.size());
    output->sendMessageNow(
        juce::MidiMessage::createSysExMessage(packBuffer.data(), static_cast<int>(groups)));
}

bool MidiTranfer::readBytes(std::uint8_t* destination, std::uint32_t length, std::int32_t maxPolls)
{
    // With maxPolls 100 this waits about 100 ms; bytes are taken only once all length bytes are
    // there, so a partial reply stays in the ring.
    for (std::int32_t poll = 0; poll < maxPolls; ++poll)
    {
        if (receiveRing.available() >= length)
        {
            receiveRing.read(destination, length);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void MidiTranfer::handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& message)
{
    // Runs on the input port's thread; unpackBuffer is used only here. Each message is decoded on
    // its own, so leftover bits never join the next message, and decoded bytes beyond
    // kUnpackBufferSize are lost.
    const auto decoded =
        unpackSevenBit(message.getRawData(), static_cast<std::size_t>(message.getRawDataSize()),
                       unpackBuffer.data(), unpackBuffer.size());
    if (decoded > 0)
        receiveRing.write(unpackBuffer.data(), static_cast<std::uint32_t>(decoded));
}

} // namespace halvex
