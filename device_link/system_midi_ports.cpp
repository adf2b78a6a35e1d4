/*
 * Adapts JUCE's MidiInput and MidiOutput to the port interfaces used by the transfer code. Each
 * wrapper owns its JUCE port and forwards start, stop or send to it, and destroying the wrapper
 * destroys the port. Opening returns null whenever JUCE's open returns null, so callers see a
 * single failure signal, and a non-null wrapper always holds an open port.
 */
#include "device_link/midi_port_seam.h"

namespace halvex
{

namespace
{

class SystemMidiInput final : public MidiInputPort
{
public:
    explicit SystemMidiInput(std::unique_ptr<juce::MidiInput> port) : port(std::move(port)) {}

    void start() override
    {
        port->start();
    }

    void stop() override
    {
        port->stop();
    }

private:
    std::unique_ptr<juce::MidiInput> port;
};

class SystemMidiOutput final : public MidiOutputPort
{
public:
    explicit SystemMidiOutput(std::unique_ptr<juce::MidiOutput> port) : port(std::move(port)) {}

    void sendMessageNow(const juce::MidiMessage& message) override
    {
        port->sendMessageNow(message);
    }

private:
    std::unique_ptr<juce::MidiOutput> port;
};

class SystemMidiPorts final : public MidiPortSystem
{
public:
    juce::Array<juce::MidiDeviceInfo> availableInputs() override
    {
        // Lists devices in the order JUCE reports them; that order decides which same-named pair
        // the transfer code opens first.
        return juce::MidiInput::getAvailableDevices();
    }

    juce::Array<juce::MidiDeviceInfo> availableOutputs() override
    {
        return juce::MidiOutput::getAvailableDevices();
    }

    std::unique_ptr<MidiInputPort> openInput(const juce::String& identifier,
                                             juce::MidiInputCallback* callback) override
    {
        // The callback is handed straight to JUCE, which calls it from its MIDI input thread once
        // the port is started.
        auto port = juce::MidiInput::openDevice(identifier, callback);
        if (port == nullptr)
            return nullptr;
        return std::make_unique<SystemMidiInput>(std::move(port));
    }

    std::unique_ptr<MidiOutputPort> openOutput(const juce::String& identifier) override
    {
        auto port = juce::MidiOutput::openDevice(identifier);
        if (port == nullptr)
            return nullptr;
        return std::make_unique<SystemMidiOutput>(std::move(port));
    }
};

} // namespace

std::unique_ptr<MidiPortSystem> makeSystemMidiPorts()
{
    // Each call builds a separate instance; they share no state.
    return std::make_unique<SystemMidiPorts>();
}

} // namespace halvex
