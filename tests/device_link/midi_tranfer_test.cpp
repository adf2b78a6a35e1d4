/*
 * Tests MidiTranfer on a simulated MIDI system in two parts: opening a same-named input/output
 * pair, and carrying bytes as SysEx. The pairing cases check list-order priority, exact
 * case-sensitive names, failure to open either port, and refreshAndConnect reopening only when a
 * list differs. The transport tests send through sendSysEx and feed replies to
 * handleIncomingMidiMessage, which unpacks them into a ring that readBytes polls. A send through
 * an open output drops the bytes received before it, so only later bytes can be its reply.
 */
#include "device_link/midi_tranfer.h"
#include "tests/device_link/simulated_unit.h"

#include <gtest/gtest.h>

#include <vector>

namespace halvex
{
namespace
{

using Bytes = std::vector<std::uint8_t>;
using test::SimulatedMidiSystem;

// Identifiers follow list position: {"A", "Unit"} with "in" gives in0 and in1, which is how the
// cases name the expected ports.
std::vector<juce::MidiDeviceInfo> devices(std::initializer_list<const char*> names,
                                          const char* prefix)
{
    std::vector<juce::MidiDeviceInfo> list;
    int index = 0;
    for (const char* name : names)
        list.emplace_back(name, juce::String(prefix) + juce::String(index++));
    return list;
}

// Uses the test's reference packer, so received messages are built independently of the code under
// test.
juce::MidiMessage sysEx(const Bytes& bytes)
{
    const Bytes groups = test::referencePack(bytes);
    return juce::MidiMessage::createSysExMessage(groups.data(), static_cast<int>(groups.size()));
}

TEST(MidiTranferPairing, OpensTheFirstSameNamedPair)
{
    struct Case
    {
        const char* what;
        std::initializer_list<const char*> inputs;
        std::initializer_list<const char*> outputs;
        bool paired;
        const char* input;
        const char* output;
    };
    // For inputs X, X and outputs Y, X, X, the first input is paired with the first matching
    // output, giving in0 and out1.
    const Case cases[] = {
        {"first input in list order wins", {"A", "Unit"}, {"Unit", "A"}, true, "in0", "out1"},
        {"names compare case-sensitively", {"unit"}, {"Unit"}, false, "", ""},
        {"first output for that input", {"X", "X"}, {"Y", "X", "X"}, true, "in0", "out1"},
        {"whole names only", {"Unit 1"}, {"Unit"}, false, "", ""},
        {"no devices", {}, {}, false, "", ""},
        {"empty names pair too", {""}, {""}, true, "in0", "out0"},
    };
    for (const auto& c : cases)
    {
        SimulatedMidiSystem system;
        system.setInputs(devices(c.inputs, "in"));
        system.setOutputs(devices(c.outputs, "out"));
        MidiTranfer midi(system.makePorts());

        // hasDevicePair only inspects the lists; nothing is opened before connectDevicePair.
        EXPECT_EQ(midi.hasDevicePair(), c.paired) << c.what;
        EXPECT_TRUE(system.openedInputs.empty()) << c.what;

        midi.connectDevicePair();
        EXPECT_EQ(midi.isConnected(), c.paired) << c.what;
        if (c.paired)
        {
            EXPECT_EQ(system.openedInputs, std::vector<juce::String>{c.input}) << c.what;
            EXPECT_EQ(system.openedOutputs, std::vector<juce::String>{c.output}) << c.what;
        }
        // The live counts prove that a failed pairing leaves no port open.
        EXPECT_EQ(system.liveInputs, c.paired ? 1 : 0) << c.what;
        EXPECT_EQ(system.liveOutputs, c.paired ? 1 : 0) << c.what;
    }
}

TEST(MidiTranferPairing, APortThatCannotBeOpenedCountsAsNoPair)
{
    for (const char* failing : {"in0", "out0"})
    {
        SimulatedMidiSystem system;
        system.setInputs(devices({"Unit"}, "in"));
        system.setOutputs(devices({"Unit"}, "out"));
        // When one port fails to open, the other must also end up closed, leaving both live counts
        // at 0.
        system.failOpening(failing);
        MidiTranfer midi(system.makePorts());

        midi.connectDevicePair();
        EXPECT_FALSE(midi.isConnected()) << failing;
        EXPECT_FALSE(midi.openMatchingDevices()) << failing;
        EXPECT_EQ(system.liveInputs, 0) << failing;
        EXPECT_EQ(system.liveOutputs, 0) << failing;
    }
}

TEST(MidiTranferPairing, RefreshReopensOnlyWhenTheListsChange)
{
    SimulatedMidiSystem system;
    system.setInputs(devices({"Unit"}, "in"));
    system.setOutputs(devices({"Unit"}, "out"));
    MidiTranfer midi(system.makePorts());
    midi.connectDevicePair();
    ASSERT_TRUE(midi.isConnected());
    ASSERT_EQ(system.openedInputs.size(), 1u);

    // With the lists unchanged, refreshAndConnect returns false and opens nothing.
    EXPECT_FALSE(midi.refreshAndConnect());
    EXPECT_EQ(system.openedInputs.size(), 1u);

    // An unrelated device: the same pair is opened again.
    system.addOutput("Synth", "synth-out");
    // Any list change returns true and reopens, here the same pair. The old ports are closed, so
    // only one input is live.
    EXPECT_TRUE(midi.refreshAndConnect());
    EXPECT_TRUE(midi.isConnected());
    EXPECT_EQ(system.openedInputs.size(), 2u);
    EXPECT_EQ(system.liveInputs, 1);
    EXPECT_FALSE(midi.refreshAndConnect());

    // Same names, new identifiers, or a changed order also count as a change.
    system.setOutputs({{"Synth", "synth-out"}, {"Unit", "out0"}});
    EXPECT_TRUE(midi.refreshAndConnect());
    system.setOutputs({{"Synth", "synth-out"}, {"Unit", "out9"}});
    EXPECT_TRUE(midi.refreshAndConnect());
    EXPECT_EQ(system.openedOutputs.back(), "out9");

    // The pair is gone: both ports close.
    system.setInputs({});
    EXPECT_TRUE(midi.refreshAndConnect());
    EXPECT_FALSE(midi.isConnected());
    EXPECT_EQ(system.liveInputs, 0);
    EXPECT_EQ(system.liveOutputs, 0);
}

// A port pair whose output records what the link sends; the test feeds the input directly.
class MidiTranferTransport : public ::testing::Test
{
protected:
    MidiTranferTransport()
    {
        system.setInputs(devices({"Pad"}, "in"));
        system.setOutputs(devices({"Pad"}, "out"));
        midi.connectDevicePair();
    }

    void receive(const Bytes& bytes)
    {
        midi.handleIncomingMidiMessage(nullptr, sysEx(bytes));
    }

    SimulatedMidiSystem system;
    MidiTranfer midi{system.makePorts()};
};

TEST_F(MidiTranferTransport, SendsOneSysExMessagePerCall)
{
    const Bytes query{0x00, 0x59, 0x11, 0x00, 0x00, 0x00, 0xFF};
    // 7 bytes pack to 8 data bytes between F0 and F7. A zero-length send still goes out as an
    // empty F0 F7 message.
    midi.sendSysEx(query.data(), 7);
    midi.sendSysEx(query.data(), 0);
    const Bytes eight{0x00, 0x59, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFF};
    // 8 bytes pack to 10, consistent with one extra byte per group of up to 7.
    midi.sendSysEx(eight.data(), 8);

    ASSERT_EQ(system.otherMessages.size(), 3u);
    auto raw = [](const juce::MidiMessage& m)
    { return Bytes(m.getRawData(), m.getRawData() + m.getRawDataSize()); };
    EXPECT_EQ(raw(system.otherMessages[0]),
              (Bytes{0xF0, 0x00, 0x32, 0x45, 0x00, 0x00, 0x00, 0x40, 0x7F, 0xF7}));
    EXPECT_EQ(raw(system.otherMessages[1]), (Bytes{0xF0, 0xF7}));
    EXPECT_EQ(system.otherMessages[2].getSysExDataSize(), 10);
    EXPECT_EQ(test::referenceUnpack(system.otherMessages[2]), eight);
}

TEST_F(MidiTranferTransport, DecodesReceivedSysExIntoTheRing)
{
    const Bytes reply{0x00, 0x59, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFF};
    // Sending first clears the ring before the reply arrives; the payload sent does not matter.
    midi.sendSysEx(reply.data(), 1);
    receive(reply);
    // A note-on adds nothing.
    midi.handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOn(1, 60, 0.5f));
    Bytes out(8);
    ASSERT_TRUE(midi.readBytes(out.data(), 8, 1));
    EXPECT_EQ(out, reply);
    // All 8 stored bytes were read, so 3 polls find nothing.
    EXPECT_FALSE(midi.readBytes(out.data(), 1, 3));
}

TEST_F(MidiTranferTransport, BytesReceivedBeforeASendAreNeverItsReply)
{
    receive(Bytes(20, 0x33));
    const Bytes request{0x01};
    midi.sendSysEx(request.data(), 1);
    Bytes out(8);
    EXPECT_FALSE(midi.readBytes(out.data(), 8, 2));

    receive({1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_TRUE(midi.readBytes(out.data(), 8, 1));
    EXPECT_EQ(out, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(MidiTranferTransport, ReadsTakeOnlyWhatWasAskedFor)
{
    const Bytes request{0x01};
    midi.sendSysEx(request.data(), 1);
    Bytes many(300);
    for (std::size_t i = 0; i < many.size(); ++i)
        many[i] = static_cast<std::uint8_t>(i);
    // One 300-byte message; each read takes the next 8 bytes in order and leaves the rest.
    receive(many);

    Bytes out(8);
    ASSERT_TRUE(midi.readBytes(out.data(), 8, 1));
    EXPECT_EQ(out, Bytes(many.begin(), many.begin() + 8));
    ASSERT_TRUE(midi.readBytes(out.data(), 8, 1));
    EXPECT_EQ(out, Bytes(many.begin() + 8, many.begin() + 16));

    // No polls: no look at all, even with bytes waiting.
    EXPECT_FALSE(midi.readBytes(out.data(), 8, 0));
}

TEST_F(MidiTranferTransport, SendingWithoutAnOutputLeavesTheRingAlone)
{
    receive({9, 8, 7, 6, 5, 4, 3, 2});
    // With the output closed, the send is dropped and does not clear the ring, so bytes received
    // earlier stay readable.
    midi.closeDevices();
    const Bytes request{0x01};
    midi.sendSysEx(request.data(), 1);
    EXPECT_TRUE(system.otherMessages.empty());
    Bytes out(8);
    ASSERT_TRUE(midi.readBytes(out.data(), 8, 1));
    EXPECT_EQ(out, (Bytes{9, 8, 7, 6, 5, 4, 3, 2}));
}

TEST_F(MidiTranferTransport, OversizedInputIsBoundedAndOversizedSendsRefused)
{
    const Bytes request{0x01};
    midi.sendSysEx(request.data(), 1);
    // 7,000 groups would decode past the 5,120-byte decode buffer.
    Bytes groups(7000, 0x7F);
    midi.handleIncomingMidiMessage(nullptr, juce::MidiMessage::createSysExMessage(
                                                groups.data(), static_cast<int>(groups.size())));
    Bytes out(kUnpackBufferSize);
    // Decoding stops at kUnpackBufferSize bytes, here all 0xFF, so asking for one byte more than
    // was stored fails.
    EXPECT_FALSE(midi.readBytes(out.data(), kUnpackBufferSize + 1, 1));
    ASSERT_TRUE(midi.readBytes(out.data(), kUnpackBufferSize, 1));
    EXPECT_EQ(out, Bytes(kUnpackBufferSize, 0xFF));

    // A payload one byte over kMaxSysExPayload is dropped unsent. Exactly kMaxSysExPayload goes
    // out and unpacks back unchanged.
    const Bytes tooLong(kMaxSysExPayload + 1, 0);
    midi.sendSysEx(tooLong.data(), static_cast<std::uint32_t>(tooLong.size()));
    EXPECT_EQ(system.otherMessages.size(), 1u);
    const Bytes longest(kMaxSysExPayload, 0x42);
    midi.sendSysEx(longest.data(), static_cast<std::uint32_t>(longest.size()));
    ASSERT_EQ(system.otherMessages.size(), 2u);
    EXPECT_EQ(test::referenceUnpack(system.otherMessages[1]), longest);
}

} // namespace
} // namespace halvex
