#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

namespace halvex
{

// An open MIDI input port: delivers messages to its callback between start and stop.
class MidiInputPort
{
public:
    virtual ~MidiInputPort() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
};

// An open MIDI output port.
class MidiOutputPort
{
public:
    virtual ~MidiOutputPort() = default;
    virtual void sendMessageNow(const juce::MidiMessage& message) = 0;
};

// The machine's MIDI ports: lists them in the system's order and opens one by identifier.
// An open fails with a null result (for instance a port in use by another program).
class MidiPortSystem
{
public:
    virtual ~MidiPortSystem() = default;
    virtual juce::Array<juce::MidiDeviceInfo> availableInputs() = 0;
    virtual juce::Array<juce::MidiDeviceInfo> availableOutputs() = 0;
    virtual std::unique_ptr<MidiInputPort> openInput(const juce::String& identifier,
                                                     juce::MidiInputCallback* callback) = 0;
    virtual std::unique_ptr<MidiOutputPort> openOutput(const juce::String& identifier) = 0;
};

// The production ports: JUCE's MidiInput and MidiOutput (ALSA on Linux).
std::unique_ptr<MidiPortSystem> makeSystemMidiPorts();

} // namespace halvex
