/*
 * Drives CUSBConnect against a simulated MIDI system that holds a keyboard and the unit. It checks
 * linking, chunked writes, reply timeouts, polling for device-list changes and parsing of the
 * unit's identity text. The fixture adds every port before the connection is built, so the first
 * refresh sees the whole list. link() refreshes, connects and requires exactly one positive
 * report. LinkedUnit replaces the lists so that the keyboard's input no longer shares a name with
 * any output. Every onConnectionChange call is appended to reports, which the tests count to prove
 * that each change is reported once.
 */
#include "device_link/cusb_connect.h"
#include "tests/device_link/simulated_unit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <vector>

namespace halvex
{
namespace
{

using Bytes = std::vector<std::uint8_t>;
using test::SimulatedMidiSystem;
using test::SimulatedUnit;

// One onConnectionChange call: whether the unit is linked, plus the number and name parsed from
// its identity text.
struct Report
{
    bool connected;
    int number;
    juce::String name;
};

// The same size and seed always give the same bytes, so a failing write can be repeated. Each byte
// is the low 8 bits of one mt19937 draw.
Bytes randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

// A keyboard, then the unit plugged in beside it; a connection that records its reports.
// Reply waits are short so that failures cost milliseconds, not seconds.
class CUSBConnectTest : public ::testing::Test
{
protected:
    CUSBConnectTest()
    {
        system.addInput("Keys", "keys-in");
        system.addOutput("Keys", "keys-out-other");
        system.addOutput("Keys Thru", "keys-out");
        system.plugIn(unit, "HX Unit");
        connection = std::make_unique<CUSBConnect>(system.makePorts());
        // Bounds every reply wait at 300 polls of at least 1 ms each, so a missing reply fails the
        // test in well under a second.
        connection->replyPolls = 300;
        // Copies only the three fields the tests check, in call order.
        connection->onConnectionChange = [this](bool connected, DeviceInfo info) {
            reports.push_back({connected, info.number, info.name});
        };
    }

    // An ASSERT inside this void helper returns only from link(), not from the calling test.
    void link()
    {
        // refreshDevices must first find a usable pair. connectDevice then runs the identity
        // exchange, which must end in exactly one positive report.
        ASSERT_TRUE(connection->refreshDevices());
        connection->connectDevice();
        ASSERT_EQ(reports.size(), 1u);
        ASSERT_TRUE(reports.back().connected);
    }

    // parseDeviceInfo splits this text at the first underscore, giving the name "Halvex Unit" and
    // the number 3.
    SimulatedUnit unit{"Halvex Unit_3"};
    SimulatedMidiSystem system;
    std::unique_ptr<CUSBConnect> connection;
    std::vector<Report> reports;
};

TEST_F(CUSBConnectTest, LinksAndReportsTheUnitsIdentity)
{
    // "Keys" has a same-named output too and comes first: it is taken as the unit.
    // With the keyboard's pair removed the unit's pair is found.
    system.setInputs({{"HX Unit", SimulatedMidiSystem::kUnitInputId}});
    link();
    EXPECT_EQ(reports[0].number, 3);
    EXPECT_EQ(reports[0].name, "Halvex Unit");
    EXPECT_EQ(connection->deviceInfo().number, 3);
    EXPECT_TRUE(connection->isTimerRunning());
    // Once linked, the connection polls on a 2000 ms timer.
    EXPECT_EQ(connection->getTimerInterval(), 2000);
    // Linking asked for the identity once, and nothing has asked since.
    EXPECT_EQ(unit.infoQueries(), 1);
    EXPECT_EQ(unit.rejectedPackets(), 0);
}

// The fixture's lists are untouched here, so the keyboard's "Keys" input and "Keys" output form
// the first pair.
TEST_F(CUSBConnectTest, AnyEarlierSameNamedPairIsTakenForTheUnit)
{
    // The keyboard answers nothing, so linking fails and says so once.
    connection->connectDevice();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].connected);
    EXPECT_FALSE(connection->isTimerRunning());
    // The identity query went to the keyboard's ports, so the unit saw none.
    EXPECT_EQ(unit.infoQueries(), 0);

    // No pair at all: the attempt reports false again.
    system.setInputs({});
    // With no inputs there is no pair. connectDevice still makes an attempt and reports a second
    // failure.
    EXPECT_FALSE(connection->refreshDevices());
    connection->connectDevice();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_FALSE(reports[1].connected);
}

// Links in SetUp, so each test starts with one positive report, a running timer and one identity
// query.
class LinkedUnit : public CUSBConnectTest
{
protected:
    void SetUp() override
    {
        system.setInputs({{"Keys", "keys-in"}, {"HX Unit", SimulatedMidiSystem::kUnitInputId}});
        system.setOutputs(
            {{"Keys Thru", "keys-out"}, {"HX Unit", SimulatedMidiSystem::kUnitOutputId}});
        link();
    }
};

// At the default chunk size, 2500 bytes split into 1024 + 1024 + 452, and each chunk is addressed
// at the start address plus its offset.
TEST_F(LinkedUnit, WritesInAcknowledgedChunksAtTheRightAddresses)
{
    const Bytes block = randomBytes(2500, 1);
    EXPECT_TRUE(connection->writeData(0, block.data(), 2500));
    const auto writes = unit.writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].address, 0u);
    EXPECT_EQ(writes[0].size, 1024u);
    EXPECT_EQ(writes[1].address, 1024u);
    EXPECT_EQ(writes[1].size, 1024u);
    EXPECT_EQ(writes[2].address, 2048u);
    EXPECT_EQ(writes[2].size, 452u);
    EXPECT_EQ(unit.memory(0, 2500), block);

    // A zero-length write succeeds without sending any packet: the packet count stays at the 3
    // from above.
    EXPECT_TRUE(connection->writeData(0x40000000, block.data(), 0));
    EXPECT_EQ(unit.writePackets(), 3);
    const Bytes one{0x01};
    // A high address such as 0xA0000000 is carried in full.
    EXPECT_TRUE(connection->writeData(0xA0000000, one.data(), 1));
    EXPECT_EQ(unit.memory(0xA0000000, 1), one);
    EXPECT_EQ(unit.rejectedPackets(), 0);
}

TEST_F(LinkedUnit, AModelBlockArrivesByteForByte)
{
    // A 60-byte amplifier header followed by float weights, an odd size on purpose.
    Bytes block = randomBytes(60 + 4 * 2311, 2);
    block[0] = 'A';
    block[1] = 'M';
    block[2] = '3';
    block[3] = 0;
    ASSERT_TRUE(
        connection->writeData(0x10000000, block.data(), static_cast<std::uint32_t>(block.size())));
    // (size + 1023) / 1024 is the ceiling of size / 1024. Here 60 + 9244 = 9304 bytes gives 10
    // chunks, the last one 88 bytes.
    EXPECT_EQ(unit.writes().size(), (block.size() + 1023) / 1024);
    EXPECT_EQ(unit.memory(0x10000000, static_cast<std::uint32_t>(block.size())), block);
}

TEST_F(LinkedUnit, ABadStatusStopsTheWrite)
{
    // The second write packet gets a bad status. The first chunk is stored, and the second is sent
    // but not stored.
    unit.failWriteNumber(1);
    const Bytes block = randomBytes(2500, 3);
    EXPECT_FALSE(connection->writeData(0, block.data(), 2500));
    EXPECT_EQ(unit.writePackets(), 2); // the third chunk is never sent
    ASSERT_EQ(unit.writes().size(), 1u);
    EXPECT_EQ(unit.memory(0, 1024), Bytes(block.begin(), block.begin() + 1024));
    // A failed write does not unlink.
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_TRUE(connection->isTimerRunning());
}

TEST_F(LinkedUnit, ASilentUnitGivesFalseAfterThePollLimit)
{
    unit.setSilent(true);
    connection->replyPolls = 40;
    const Bytes block = randomBytes(10, 4);
    const auto start = std::chrono::steady_clock::now();
    // 40 polls with no answer; the elapsed time must cover all of them.
    EXPECT_FALSE(connection->writeData(0, block.data(), 10));
    // Each poll waits at least 1 ms before giving up.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));

    juce::String text = "unchanged";
    // When no reply comes, queryDeviceInfo leaves its out-argument untouched.
    EXPECT_FALSE(connection->queryDeviceInfo(text));
    EXPECT_EQ(text, "unchanged");
    // A timeout neither reports nor stops the timer.
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_TRUE(connection->isTimerRunning());

    unit.setSilent(false);
    // Once the unit answers again, the next exchange succeeds, so the timeout leaves no lasting
    // state.
    EXPECT_TRUE(connection->writeData(0, block.data(), 10));
}

TEST_F(LinkedUnit, ALateReplyFailsItsExchangeButNotTheNext)
{
    // The false result shows that 20 polls give up before the reply delayed by 150 ms arrives.
    connection->replyPolls = 20;
    unit.setReplyDelayMs(150);
    juce::String text;
    EXPECT_FALSE(connection->queryDeviceInfo(text));
    unit.waitIdle(); // the late reply lands in the ring now
    unit.setReplyDelayMs(0);
    const Bytes block = randomBytes(1500, 5);
    // The stale reply is already in the ring, yet the write succeeds: bytes received before a send
    // are not taken as its reply.
    EXPECT_TRUE(connection->writeData(0, block.data(), 1500));
    EXPECT_EQ(unit.memory(0, 1500), block);

    // Late but within the wait is fine.
    connection->replyPolls = 2000;
    unit.setReplyDelayMs(20);
    EXPECT_TRUE(connection->queryDeviceInfo(text));
    // The identity text comes back raw, underscore and number included.
    EXPECT_EQ(text, "Halvex Unit_3");
}

TEST_F(LinkedUnit, ACorruptInfoChecksumUnlinksOnThePoll)
{
    unit.setCorruptInfoChecksum(true);
    juce::String text;
    EXPECT_FALSE(connection->queryDeviceInfo(text));

    // A changed device list makes the poll re-run the identity exchange. That exchange fails on
    // the corrupt checksum and unlinks.
    system.addInput("Pedal", "pedal-in");
    connection->timerCallback();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_FALSE(reports[1].connected);
    EXPECT_FALSE(connection->isTimerRunning());
}

TEST_F(LinkedUnit, UnpluggingIsNoticedByThePollAndReportedOnce)
{
    connection->timerCallback(); // nothing changed: no exchange, no report
    EXPECT_EQ(unit.infoQueries(), 1);
    EXPECT_EQ(reports.size(), 1u);

    // The poll sees the unit's ports gone, closes both ports and reports once.
    system.unplug();
    connection->timerCallback();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_FALSE(reports[1].connected);
    // The unlink report still carries the number of the unit that was linked.
    EXPECT_EQ(reports[1].number, 3);
    EXPECT_FALSE(connection->isTimerRunning());
    EXPECT_EQ(system.liveInputs, 0);
    EXPECT_EQ(system.liveOutputs, 0);

    // A further poll with nothing changed adds no report.
    connection->timerCallback();
    EXPECT_EQ(reports.size(), 2u);

    // With no output open a write is not sent and times out.
    connection->replyPolls = 5;
    const Bytes one{0x01};
    EXPECT_FALSE(connection->writeData(0, one.data(), 1));
}

TEST_F(LinkedUnit, AnUnrelatedDeviceAppearingReQueriesAndReportsAgain)
{
    // The unit will now answer with number 4, so a re-query shows up in the report.
    unit.setDeviceText("Halvex Unit_4");
    system.addOutput("Drum Pad", "pad-out");
    connection->timerCallback();
    // The poll queried again because a list changed, even though the unit's own ports did not.
    EXPECT_EQ(unit.infoQueries(), 2);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[1].connected);
    EXPECT_EQ(reports[1].number, 4);
    EXPECT_TRUE(connection->isTimerRunning());

    const Bytes block = randomBytes(100, 6);
    EXPECT_TRUE(connection->writeData(0x20, block.data(), 100));
}

TEST_F(LinkedUnit, AFloodDoesNotBreakTheNextExchange)
{
    // More than the whole receive ring, and one message past the decode buffer.
    unit.flood(40, 1500);
    unit.flood(1, 6000);
    // Lets every flooded message arrive first, so the junk is already in the ring when the
    // exchange starts.
    unit.waitIdle();
    const Bytes block = randomBytes(3000, 7);
    EXPECT_TRUE(connection->writeData(0x300, block.data(), 3000));
    EXPECT_EQ(unit.memory(0x300, 3000), block);
    juce::String text;
    EXPECT_TRUE(connection->queryDeviceInfo(text));
}

TEST_F(LinkedUnit, UnlinkingReportsAndTheCallbackMayStartAnExchange)
{
    bool wroteInCallback = false;
    connection->onConnectionChange = [&](bool connected, DeviceInfo)
    {
        // The lock is re-entrant: an exchange from the report does not block.
        const Bytes one{0x01};
        // wroteInCallback becomes true only for a negative report whose write returns false; with
        // 5 polls the failed wait ends quickly.
        wroteInCallback = !connected && !connection->writeData(0, one.data(), 1);
    };
    connection->replyPolls = 5;
    connection->disconnectDevice();
    EXPECT_TRUE(wroteInCallback);
    EXPECT_FALSE(connection->isTimerRunning());
}

TEST_F(LinkedUnit, DestructionReportsNothing)
{
    // Destroying the connection closes both ports without calling onConnectionChange.
    connection.reset();
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(system.liveInputs, 0);
    EXPECT_EQ(system.liveOutputs, 0);
}

TEST_F(CUSBConnectTest, WorksWithoutACallback)
{
    // A null callback is simply not called; linking and unlinking still start and stop the timer.
    connection->onConnectionChange = nullptr;
    system.setInputs({{"HX Unit", SimulatedMidiSystem::kUnitInputId}});
    connection->connectDevice();
    EXPECT_TRUE(connection->isTimerRunning());
    connection->disconnectDevice();
    EXPECT_FALSE(connection->isTimerRunning());
    EXPECT_TRUE(reports.empty());
}

TEST_F(CUSBConnectTest, RefusesChunkSizesThatCannotBeSent)
{
    system.setInputs({{"HX Unit", SimulatedMidiSystem::kUnitInputId}});
    link();
    const Bytes block = randomBytes(5000, 8);
    // Zero and negative sizes, and 4466, are each refused before any packet is sent; 4465 is the
    // largest accepted size.
    for (std::int32_t size : {0, -1, 4466})
    {
        connection->chunkSize = size;
        EXPECT_FALSE(connection->writeData(0, block.data(), 5000)) << size;
    }
    EXPECT_EQ(unit.writePackets(), 0);
    connection->chunkSize = 4465;
    EXPECT_TRUE(connection->writeData(0, block.data(), 5000));
    // 5000 bytes at 4465 per chunk take two packets, the second carrying 535 bytes.
    EXPECT_EQ(unit.writePackets(), 2);
    EXPECT_EQ(unit.memory(0, 5000), block);
}

TEST(CUSBConnectParse, ReadsNameAndNumber)
{
    struct Case
    {
        const char* text;
        const char* name;
        int number;
    };
    // The name is the text before the first underscore, or empty if there is none. The number is
    // read after that underscore, allowing leading spaces and a sign and stopping at the first
    // non-digit. It is 1 with no underscore, 0 with no leading digits, and clamped to 2147483647
    // on overflow.
    const Case cases[] = {
        {"Unit_12", "Unit", 12}, {"NoUnderscore", "", 1},
        {"_7", "", 7},           {"A_B_3", "A", 0},
        {"Amp_ -5x", "Amp", -5}, {"Amp_+8", "Amp", 8},
        {"Amp_", "Amp", 0},      {"Big_99999999999", "Big", 2147483647},
    };
    test::SimulatedMidiSystem system;
    // One connection parses every case in turn, so each parse must overwrite both fields.
    CUSBConnect connection(system.makePorts());
    for (const auto& c : cases)
    {
        connection.parseDeviceInfo(c.text);
        EXPECT_EQ(connection.deviceInfo().name, c.name) << c.text;
        EXPECT_EQ(connection.deviceInfo().number, c.number) << c.text;
    }
}

} // namespace
} // namespace halvex
