#pragma once

#include "device_link/midi_port_seam.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halvex::test
{

// Encodes and decodes SysEx bodies bit by bit, written apart from the production codec so
// that the unit checks the link instead of repeating it.
std::vector<std::uint8_t> referencePack(const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> referenceUnpack(const juce::MidiMessage& message);

// A modelling unit on the far end of a MIDI port pair. It decodes each SysEx message, checks
// the packet's magic, length and checksum, answers an InfoQuery with a 34-byte InfoReply and
// stores WritePacket data at its address, acknowledging with a StatusReply. Replies come
// from its own thread, as a MIDI driver's would. It can be told to misbehave.
class SimulatedUnit
{
public:
    // One acknowledged write packet: its address, data length and data.
    struct Write
    {
        std::uint32_t address;
        std::uint32_t size;
        std::vector<std::uint8_t> data;
    };

    explicit SimulatedUnit(std::string deviceText = "Halvex Unit_3");
    ~SimulatedUnit();

    // Misbehaviours.
    void setSilent(bool silent);
    // The chunk-th write packet from now on (0-based) gets status 1 and is not stored.
    void failWriteNumber(int chunk);
    void setCorruptInfoChecksum(bool corrupt);
    // Replies wait this long on the unit's thread before they go out.
    void setReplyDelayMs(int delayMs);
    // Sends messages unsolicited SysEx messages of bytesEach decoded bytes each.
    void flood(int messages, int bytesEach);
    void setDeviceText(std::string text);

    // Blocks until every received message and queued flood has been handled.
    void waitIdle();

    std::vector<Write> writes() const;
    std::vector<std::uint8_t> memory(std::uint32_t address, std::uint32_t size) const;
    int infoQueries() const;
    int rejectedPackets() const;
    int writePackets() const;

    // Port plumbing, used by SimulatedMidiSystem.
    void attach(juce::MidiInputCallback* callback);
    void detach();
    void receive(const juce::MidiMessage& message);
    void setPlugged(bool plugged);

private:
    void run();
    void handle(const std::vector<std::uint8_t>& packet);
    void deliver(const std::vector<std::uint8_t>& bytes);
    void deliverRaw(const juce::MidiMessage& message);

    mutable std::mutex stateMutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::function<void()>> tasks;
    bool busy = false;
    bool stopping = false;

    // Held while a message goes to the callback, so detach waits for a delivery in flight.
    std::mutex callbackMutex;
    juce::MidiInputCallback* target = nullptr;

    std::string deviceText;
    bool silent = false;
    bool plugged = true;
    int failAt = -1;
    int writesSinceFailSet = 0;
    bool corruptInfo = false;
    int replyDelayMs = 0;
    int infoCount = 0;
    int rejectedCount = 0;
    int writeCount = 0;
    std::vector<Write> writeLog;
    std::map<std::uint32_t, std::uint8_t> store;

    std::thread worker;
};

// The machine's MIDI ports as the link sees them through the seam: an editable device list,
// ports that can be made to fail opening, and the unit's same-named pair routed to the unit.
class SimulatedMidiSystem
{
public:
    static constexpr const char* kUnitInputId = "unit-in";
    static constexpr const char* kUnitOutputId = "unit-out";

    SimulatedMidiSystem() = default;

    void setInputs(std::vector<juce::MidiDeviceInfo> devices);
    void setOutputs(std::vector<juce::MidiDeviceInfo> devices);
    void addInput(const juce::String& name, const juce::String& id);
    void addOutput(const juce::String& name, const juce::String& id);

    // Lists the unit's pair under name (appended to both lists) and routes it to unit.
    void plugIn(SimulatedUnit& unit, const juce::String& name = "HX Unit");
    // Removes the unit's pair from the lists; the unit goes deaf and mute.
    void unplug();

    void failOpening(const juce::String& id);

    // Identifiers of every port opened, in order.
    std::vector<juce::String> openedInputs;
    std::vector<juce::String> openedOutputs;
    // Ports open right now.
    int liveInputs = 0;
    int liveOutputs = 0;
    // Messages sent to ports that are not the unit's.
    std::vector<juce::MidiMessage> otherMessages;

    std::unique_ptr<MidiPortSystem> makePorts();

    // The seam's operations, forwarded from makePorts' adapter.
    juce::Array<juce::MidiDeviceInfo> availableInputs();
    juce::Array<juce::MidiDeviceInfo> availableOutputs();
    std::unique_ptr<MidiInputPort> openInput(const juce::String& id,
                                             juce::MidiInputCallback* callback);
    std::unique_ptr<MidiOutputPort> openOutput(const juce::String& id);

private:
    std::vector<juce::MidiDeviceInfo> inputs;
    std::vector<juce::MidiDeviceInfo> outputs;
    std::vector<juce::String> unopenable;
    SimulatedUnit* unit = nullptr;
};

} // namespace halvex::test
