/*
 * Simulates the device end of a MIDI link for tests. SimulatedUnit decodes each SysEx message sent
 * to it and queues the packet for its worker thread. The worker answers info queries and write
 * packets, packs each reply back into SysEx and passes it to the attached input callback.
 * Counters, the write log, the byte store and the misbehaviour switches share stateMutex, while
 * callbackMutex alone guards the callback pointer. SimulatedMidiSystem keeps editable device lists
 * and opens ports on them: only the unit's two identifiers reach the unit, and output to any other
 * port is collected in otherMessages.
 */
#include "tests/device_link/simulated_unit.h"

#include <algorithm>
#include <chrono>

namespace halvex::test
{

// Spreads the bytes' bits, least significant first, over groups of seven bits, so every group
// stays below 0x80. For example, 7 bytes are 56 bits and give (56 + 6) / 7 = 8 groups, while 8
// bytes are 64 bits and give 10 groups, the last holding a single bit.
std::vector<std::uint8_t> referencePack(const std::vector<std::uint8_t>& bytes)
{
    const std::size_t bits = bytes.size() * 8;
    // Rounds up, so leftover bits get a final group whose unused high bits stay zero.
    std::vector<std::uint8_t> groups((bits + 6) / 7, 0);
    for (std::size_t bit = 0; bit < bits; ++bit)
    {
        // Bit b of the input lands in group b / 7, at position b % 7.
        if (bytes[bit / 8] & (1u << (bit % 8)))
            groups[bit / 7] |= static_cast<std::uint8_t>(1u << (bit % 7));
    }
    return groups;
}

// Reverses referencePack on the body of a SysEx message; any other message decodes to an empty
// vector, which handle then counts as rejected.
std::vector<std::uint8_t> referenceUnpack(const juce::MidiMessage& message)
{
    if (!message.isSysEx())
        return {};
    const std::uint8_t* body = message.getSysExData();
    const std::size_t groups = static_cast<std::size_t>(message.getSysExDataSize());
    // Only whole bytes are kept: 10 groups hold 70 bits and give 70 / 8 = 8 bytes, and the
    // remaining 6 bits are dropped.
    std::vector<std::uint8_t> bytes(groups * 7 / 8, 0);
    for (std::size_t bit = 0; bit < bytes.size() * 8; ++bit)
    {
        if (body[bit / 7] & (1u << (bit % 7)))
            bytes[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
    }
    return bytes;
}

namespace
{

// Adds the bytes and inverts the low eight bits of the sum, so a single zero byte gives 0xFF;
// handle compares this against the byte that follows the payload.
std::uint8_t checksumOf(const std::uint8_t* bytes, std::size_t count)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += bytes[i];
    return static_cast<std::uint8_t>(~sum & 0xFF);
}

// Reads size bytes starting at at as a little-endian number; the caller must keep at + size within
// the vector.
std::uint32_t readLe(const std::vector<std::uint8_t>& bytes, std::size_t at, int size)
{
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i)
        value |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
    return value;
}

} // namespace

// The worker is started in the body, after every member is initialized, because run uses the
// mutex, the queue and the flags straight away.
SimulatedUnit::SimulatedUnit(std::string text) : deviceText(std::move(text))
{
    worker = std::thread([this] { run(); });
}

// Sets stopping under the lock so run's wait cannot miss it, then joins; tasks still queued are
// dropped without running.
SimulatedUnit::~SimulatedUnit()
{
    {
        std::lock_guard<std::mutex> guard(stateMutex);
        stopping = true;
    }
    wake.notify_all();
    worker.join();
}

void SimulatedUnit::setSilent(bool value)
{
    std::lock_guard<std::mutex> guard(stateMutex);
    silent = value;
}

// Resets the count, so the chunk-th write from now, counting from zero, is the one that fails;
// failWriteNumber(2) fails the third write packet handled after the call.
void SimulatedUnit::failWriteNumber(int chunk)
{
    std::lock_guard<std::mutex> guard(stateMutex);
    failAt = chunk;
    writesSinceFailSet = 0;
}

void SimulatedUnit::setCorruptInfoChecksum(bool corrupt)
{
    std::lock_guard<std::mutex> guard(stateMutex);
    corruptInfo = corrupt;
}

void SimulatedUnit::setReplyDelayMs(int delayMs)
{
    std::lock_guard<std::mutex> guard(stateMutex);
    replyDelayMs = delayMs;
}

void SimulatedUnit::setDeviceText(std::string text)
{
    std::lock_guard<std::mutex> guard(stateMutex);
    deviceText = std::move(text);
}

// Queues one task, so the whole flood runs on the worker thread in order with the replies to
// messages received before and after it.
void SimulatedUnit::flood(int messages, int bytesEach)
{
    std::lock_guard<std::mutex> guard(stateMutex);
    tasks.push_back(
        [this, messages, bytesEach]
        {
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(bytesEach));
            for (int m = 0; m < messages; ++m)
            {
                for (std::size_t i = 0; i < bytes.size(); ++i)
                    bytes[i] = static_cast<std::uint8_t>(i * 31 + m * 7);
                deliver(bytes);
                // A stray note between the SysEx messages.
                deliverRaw(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(100)));
            }
        });
    wake.notify_all();
}

void SimulatedUnit::waitIdle()
{
    std::unique_lock<std::mutex> guard(stateMutex);
    // busy is part of the predicate because run pops a task before executing it; an empty queue
    // alone would return while the last task is still running.
    idle.wait(guard, [this] { return tasks.empty() && !busy; });
}

std::vector<SimulatedUnit::Write> SimulatedUnit::writes() const
{
    std::lock_guard<std::mutex> guard(stateMutex);
    return writeLog;
}

// Addresses never written read as zero.
std::vector<std::uint8_t> SimulatedUnit::memory(std::uint32_t address, std::uint32_t size) const
{
    std::lock_guard<std::mutex> guard(stateMutex);
    std::vector<std::uint8_t> bytes(size, 0);
    for (std::uint32_t i = 0; i < size; ++i)
    {
        const auto found = store.find(address + i);
        if (found != store.end())
            bytes[i] = found->second;
    }
    return bytes;
}

int SimulatedUnit::infoQueries() const
{
    std::lock_guard<std::mutex> guard(stateMutex);
    return infoCount;
}

int SimulatedUnit::rejectedPackets() const
{
    std::lock_guard<std::mutex> guard(stateMutex);
    return rejectedCount;
}

int SimulatedUnit::writePackets() const
{
    std::lock_guard<std::mutex> guard(stateMutex);
    return writeCount;
}

void SimulatedUnit::attach(juce::MidiInputCallback* callback)
{
    std::lock_guard<std::mutex> guard(callbackMutex);
    target = callback;
}

void SimulatedUnit::detach()
{
    std::lock_guard<std::mutex> guard(callbackMutex);
    target = nullptr;
}

void SimulatedUnit::setPlugged(bool value)
{
    std::lock_guard<std::mutex> guard(stateMutex);
    plugged = value;
}

// Decodes on the caller's thread and queues the packet; while unplugged, messages are dropped
// before any counter sees them.
void SimulatedUnit::receive(const juce::MidiMessage& message)
{
    std::lock_guard<std::mutex> guard(stateMutex);
    if (!plugged)
        return;
    tasks.push_back([this, packet = referenceUnpack(message)] { handle(packet); });
    wake.notify_all();
}

// Runs one task at a time with the lock released, since handle and deliverRaw take stateMutex
// themselves. stopping is checked before the queue, so shutdown takes priority over pending work.
void SimulatedUnit::run()
{
    std::unique_lock<std::mutex> guard(stateMutex);
    for (;;)
    {
        wake.wait(guard, [this] { return stopping || !tasks.empty(); });
        if (stopping)
            return;
        auto task = std::move(tasks.front());
        tasks.pop_front();
        busy = true;
        guard.unlock();
        task();
        guard.lock();
        busy = false;
        // idle is signalled only once the queue has drained, not after every task.
        if (tasks.empty())
            idle.notify_all();
    }
}

// Checks the frame and dispatches on the command byte at index 2, updating counters and the store
// under the lock. It then sleeps and delivers the reply with the lock released, so setters and
// waiters are not blocked during the delay.
void SimulatedUnit::handle(const std::vector<std::uint8_t>& packet)
{
    std::vector<std::uint8_t> reply;
    int delayMs = 0;
    {
        std::lock_guard<std::mutex> guard(stateMutex);
        delayMs = replyDelayMs;
        // A frame is a zero byte, 0x59, a command byte, a three-byte little-endian payload length,
        // the payload from index 6, and one checksum byte; a 3-byte payload therefore makes a
        // 10-byte packet.
        const bool framed = packet.size() >= 7 && packet[0] == 0x00 && packet[1] == 0x59 &&
                            readLe(packet, 3, 3) + 7 == packet.size();
        // n stays 0 for an unframed packet, so the checksum index below cannot leave the vector.
        const std::size_t n = framed ? packet.size() - 7 : 0;
        // A packet that is unframed or fails its checksum is only counted, and no reply is sent.
        if (!framed || checksumOf(packet.data() + 6, n) != packet[6 + n])
        {
            ++rejectedCount;
            return;
        }

        // An info query has an empty payload. The reply's 27-byte payload holds up to 16 bytes of
        // device text at offset 6, zero-padded, followed by 11 fill bytes, with the checksum at
        // index 33.
        if (packet[2] == 0x11 && n == 0)
        {
            ++infoCount;
            reply.assign(34, 0);
            reply[1] = 0x59;
            reply[2] = 0x11;
            reply[3] = 27;
            std::copy_n(deviceText.begin(), std::min<std::size_t>(deviceText.size(), 16),
                        reply.begin() + 6);
            for (int i = 22; i < 33; ++i)
                reply[i] = static_cast<std::uint8_t>(i * 3);
            reply[33] = checksumOf(reply.data() + 6, 27);
            if (corruptInfo)
                reply[33] ^= 0x5A;
        }
        else if (packet[2] == 0x22 && n >= 8 && packet[6] == 5 && readLe(packet, 11, 3) + 8 == n)
        {
            // A write payload is the byte 5, a four-byte address at 7, a three-byte size at 11 and
            // the data from 14. That makes n exactly size + 8, so 4 data bytes give n = 12.
            const std::uint32_t address = readLe(packet, 7, 4);
            const std::uint32_t size = readLe(packet, 11, 3);
            std::uint8_t status = 0;
            // The post-increment counts every write packet, failed or not; the default failAt of
            // -1 matches no count.
            if (writesSinceFailSet++ == failAt)
                status = 1;
            // writeCount includes failed writes, while writeLog and store take only accepted ones.
            ++writeCount;
            if (status == 0)
            {
                writeLog.push_back(
                    {address, size, {packet.begin() + 14, packet.begin() + 14 + size}});
                for (std::uint32_t i = 0; i < size; ++i)
                    store[address + i] = packet[14 + i];
            }
            // The status reply's one-byte payload is the status, so its checksum is the inverted
            // status: 0xFF for success.
            reply = {0x00, 0x59, 0x00, 0x01, 0x00, 0x00, status, 0};
            reply[7] = checksumOf(reply.data() + 6, 1);
        }
        else
        {
            ++rejectedCount;
            return;
        }
        // A silent unit still counts and stores; it only withholds the reply.
        if (silent)
            return;
    }

    if (delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    deliver(reply);
}

void SimulatedUnit::deliver(const std::vector<std::uint8_t>& bytes)
{
    const auto groups = referencePack(bytes);
    deliverRaw(
        juce::MidiMessage::createSysExMessage(groups.data(), static_cast<int>(groups.size())));
}

// Checks plugged under stateMutex but releases it before calling out, so the callback can call
// back into the unit without deadlocking. Holding callbackMutex through the call makes detach wait
// until the delivery finishes.
void SimulatedUnit::deliverRaw(const juce::MidiMessage& message)
{
    {
        std::lock_guard<std::mutex> guard(stateMutex);
        if (!plugged)
            return;
    }
    std::lock_guard<std::mutex> guard(callbackMutex);
    if (target != nullptr)
        target->handleIncomingMidiMessage(nullptr, message);
}

namespace
{

// Opening the port attaches its callback to the unit, and stopping or destroying it detaches;
// ports on other devices have no unit and do nothing. live counts ports in existence.
class SimulatedInput final : public MidiInputPort
{
public:
    SimulatedInput(SimulatedUnit* unit, juce::MidiInputCallback* callback, int& live)
        : unit(unit), callback(callback), live(live)
    {
        ++live;
    }

    ~SimulatedInput() override
    {
        stop();
        --live;
    }

    void start() override
    {
        if (unit != nullptr)
            unit->attach(callback);
    }

    void stop() override
    {
        if (unit != nullptr)
            unit->detach();
    }

private:
    SimulatedUnit* unit;
    juce::MidiInputCallback* callback;
    int& live;
};

// Sends messages to the unit's receive, or records them in others when the port is not the unit's.
class SimulatedOutput final : public MidiOutputPort
{
public:
    SimulatedOutput(SimulatedUnit* unit, std::vector<juce::MidiMessage>& others, int& live)
        : unit(unit), others(others), live(live)
    {
        ++live;
    }

    ~SimulatedOutput() override
    {
        --live;
    }

    void sendMessageNow(const juce::MidiMessage& message) override
    {
        if (unit != nullptr)
            unit->receive(message);
        else
            others.push_back(message);
    }

private:
    SimulatedUnit* unit;
    std::vector<juce::MidiMessage>& others;
    int& live;
};

// Forwards every seam call to the SimulatedMidiSystem it references, which must outlive it.
class SimulatedPorts final : public MidiPortSystem
{
public:
    explicit SimulatedPorts(SimulatedMidiSystem& system) : system(system) {}

    juce::Array<juce::MidiDeviceInfo> availableInputs() override
    {
        return system.availableInputs();
    }

    juce::Array<juce::MidiDeviceInfo> availableOutputs() override
    {
        return system.availableOutputs();
    }

    std::unique_ptr<MidiInputPort> openInput(const juce::String& id,
                                             juce::MidiInputCallback* callback) override
    {
        return system.openInput(id, callback);
    }

    std::unique_ptr<MidiOutputPort> openOutput(const juce::String& id) override
    {
        return system.openOutput(id);
    }

private:
    SimulatedMidiSystem& system;
};

juce::Array<juce::MidiDeviceInfo> toArray(const std::vector<juce::MidiDeviceInfo>& devices)
{
    juce::Array<juce::MidiDeviceInfo> array;
    for (const auto& device : devices)
        array.add(device);
    return array;
}

} // namespace

void SimulatedMidiSystem::setInputs(std::vector<juce::MidiDeviceInfo> devices)
{
    inputs = std::move(devices);
}

void SimulatedMidiSystem::setOutputs(std::vector<juce::MidiDeviceInfo> devices)
{
    outputs = std::move(devices);
}

void SimulatedMidiSystem::addInput(const juce::String& name, const juce::String& id)
{
    inputs.emplace_back(name, id);
}

void SimulatedMidiSystem::addOutput(const juce::String& name, const juce::String& id)
{
    outputs.emplace_back(name, id);
}

// Marks the unit plugged and appends its pair; calling it again appends a second pair with the
// same identifiers.
void SimulatedMidiSystem::plugIn(SimulatedUnit& newUnit, const juce::String& name)
{
    unit = &newUnit;
    unit->setPlugged(true);
    addInput(name, kUnitInputId);
    addOutput(name, kUnitOutputId);
}

// Removes every entry carrying either of the unit's identifiers, so later opens of them fail, and
// stops the unit receiving and delivering. Ports already open keep their pointer to the unit.
void SimulatedMidiSystem::unplug()
{
    auto isUnit = [](const juce::MidiDeviceInfo& info)
    { return info.identifier == kUnitInputId || info.identifier == kUnitOutputId; };
    inputs.erase(std::remove_if(inputs.begin(), inputs.end(), isUnit), inputs.end());
    outputs.erase(std::remove_if(outputs.begin(), outputs.end(), isUnit), outputs.end());
    if (unit != nullptr)
        unit->setPlugged(false);
}

// Identifiers added here are refused by both openInput and openOutput, even while listed.
void SimulatedMidiSystem::failOpening(const juce::String& id)
{
    unopenable.push_back(id);
}

std::unique_ptr<MidiPortSystem> SimulatedMidiSystem::makePorts()
{
    return std::make_unique<SimulatedPorts>(*this);
}

juce::Array<juce::MidiDeviceInfo> SimulatedMidiSystem::availableInputs()
{
    return toArray(inputs);
}

juce::Array<juce::MidiDeviceInfo> SimulatedMidiSystem::availableOutputs()
{
    return toArray(outputs);
}

// Returns nullptr for an identifier that is not in the current input list or is marked unopenable,
// and records successful opens in order. The port reaches the unit only for kUnitInputId, and only
// if a unit was plugged in.
std::unique_ptr<MidiInputPort> SimulatedMidiSystem::openInput(const juce::String& id,
                                                              juce::MidiInputCallback* callback)
{
    const bool listed = std::any_of(inputs.begin(), inputs.end(),
                                    [&](const auto& info) { return info.identifier == id; });
    if (!listed || std::find(unopenable.begin(), unopenable.end(), id) != unopenable.end())
        return nullptr;
    openedInputs.push_back(id);
    return std::make_unique<SimulatedInput>(id == kUnitInputId ? unit : nullptr, callback,
                                            liveInputs);
}

std::unique_ptr<MidiOutputPort> SimulatedMidiSystem::openOutput(const juce::String& id)
{
    const bool listed = std::any_of(outputs.begin(), outputs.end(),
                                    [&](const auto& info) { return info.identifier == id; });
    if (!listed || std::find(unopenable.begin(), unopenable.end(), id) != unopenable.end())
        return nullptr;
    openedOutputs.push_back(id);
    return std::make_unique<SimulatedOutput>(id == kUnitOutputId ? unit : nullptr, otherMessages,
                                             liveOutputs);
}

} // namespace halvex::test
