/*
 * Checks the packet builders and validators against fixed byte sequences. These cover the identity
 * query, write packets, the one-byte checksum, and the rules for accepting status and identity
 * replies. Write packets carry the header 00 59 22, a 3-byte little-endian length, byte 6, a
 * little-endian address, a 3-byte data length, the data and a trailing checksum. Every worked
 * checksum equals 0xFF minus the low byte of the sum of the bytes it covers.
 */
#include "device_link/device_packet.h"

#include <gtest/gtest.h>

#include <vector>

namespace halvex
{
namespace
{

using Bytes = std::vector<std::uint8_t>;

Bytes writePacket(std::uint32_t address, const Bytes& data)
{
    // The buffer is 8 bytes larger than needed and filled with 0xEE, so a byte written past the
    // returned size changes a guard byte.
    Bytes packet(data.size() + kWritePacketOverhead + 8, 0xEE);
    const auto size = makeWritePacket(packet.data(), kWriteSubCommand, address, data.data(),
                                      static_cast<std::uint32_t>(data.size()));
    EXPECT_EQ(packet[size], 0xEE) << "wrote past the packet";
    packet.resize(size);
    return packet;
}

TEST(DevicePacket, BuildsTheWorkedPackets)
{
    Bytes query(8, 0xEE);
    EXPECT_EQ(makeInfoQuery(query.data()), 7u);
    EXPECT_EQ(query, (Bytes{0x00, 0x59, 0x11, 0x00, 0x00, 0x00, 0xFF, 0xEE}));

    // One byte at 0xA0000000: the length 9 counts from byte 6 to the end of the data. The checksum
    // is FF − (05 + A0 + 01 + 01 = A7) = 58.
    EXPECT_EQ(writePacket(0xA0000000, {0x01}),
              (Bytes{0x00, 0x59, 0x22, 0x09, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0xA0, 0x01, 0x00,
                     0x00, 0x01, 0x58}));

    const Bytes zeros = writePacket(0x10000000, Bytes(60, 0));
    // 60 data bytes plus 15 bytes of overhead.
    ASSERT_EQ(zeros.size(), 75u);
    EXPECT_EQ(Bytes(zeros.begin(), zeros.begin() + 14),
              (Bytes{0x00, 0x59, 0x22, 0x44, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x10, 0x3C, 0x00,
                     0x00}));
    // FF − (05 + 10 + 3C = 51) = AE.
    EXPECT_EQ(zeros.back(), 0xAE);

    const Bytes full = writePacket(0x12345678, Bytes(1024, 0x5A));
    ASSERT_EQ(full.size(), 1039u);
    // 1024 data bytes give a length of 0x000408 = 1032: byte 6, the 4 address bytes, the 3 length
    // bytes and the data, which is exactly the span the checksum covers.
    EXPECT_EQ(Bytes(full.begin() + 3, full.begin() + 6), (Bytes{0x08, 0x04, 0x00}));
    EXPECT_EQ(Bytes(full.begin() + 7, full.begin() + 11), (Bytes{0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(Bytes(full.begin() + 11, full.begin() + 14), (Bytes{0x00, 0x04, 0x00}));
    EXPECT_TRUE(checksumMatches(full.data() + 6, 1032, full.back()));
}

TEST(DevicePacket, ChecksumCoversOnlyTheGivenBytes)
{
    const Bytes payload{0x05, 0x00, 0x00, 0x00, 0xA0, 0x01, 0x00, 0x00, 0x01};
    std::uint8_t out[2] = {0xEE, 0xEE};
    std::uint8_t* position = out;
    // Writes one byte and advances position past it.
    appendChecksum(position, payload.data(), payload.size());
    EXPECT_EQ(position, out + 1);
    EXPECT_EQ(out[0], 0x58);
    EXPECT_TRUE(checksumMatches(payload.data(), payload.size(), 0x58));
    EXPECT_FALSE(checksumMatches(payload.data(), payload.size(), 0x59));

    // An empty count writes nothing and always matches.
    appendChecksum(position, payload.data(), 0);
    EXPECT_EQ(position, out + 1);
    EXPECT_EQ(out[1], 0xEE);
    EXPECT_TRUE(checksumMatches(payload.data(), 0, 0x12));
}

TEST(DevicePacket, StatusReplyChecksCommandAndStatusOnly)
{
    struct Case
    {
        Bytes reply;
        bool accepted;
    };
    // Only byte 2 and byte 6 matter, and both must be 0. A nonzero status or the write command in
    // byte 2 is refused.
    const Case cases[] = {
        {{0x00, 0x59, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFF}, true},
        {{0x00, 0x59, 0x00, 0x01, 0x00, 0x00, 0x01, 0xFE}, false},
        {{0x00, 0x59, 0x22, 0x01, 0x00, 0x00, 0x00, 0xFF}, false},
        // Damaged magic, length and checksum pass when bytes 2 and 6 read 0.
        {{0x12, 0x34, 0x00, 0x77, 0x77, 0x77, 0x00, 0x00}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(statusReplyAccepted(c.reply.data()), c.accepted);
}

// Builds a kInfoReplySize reply with the command in byte 2, a 24-bit little-endian count n in
// bytes 3-5, the text from byte 6 and filler values 22-32 in bytes 22-32. A checksum over the n
// bytes from byte 6 is placed at 6 + n only when it fits, that is for n from 1 to 27.
Bytes infoReply(const std::string& text, std::uint32_t n)
{
    Bytes reply(kInfoReplySize, 0);
    reply[1] = 0x59;
    reply[2] = kCommandInfo;
    reply[3] = static_cast<std::uint8_t>(n);
    reply[4] = static_cast<std::uint8_t>(n >> 8);
    reply[5] = static_cast<std::uint8_t>(n >> 16);
    std::copy(text.begin(), text.end(), reply.begin() + 6);
    for (std::size_t i = 22; i < 33; ++i)
        reply[i] = static_cast<std::uint8_t>(i);
    if (n > 0 && n <= 27)
    {
        std::uint8_t* position = reply.data() + 6 + n;
        appendChecksum(position, reply.data() + 6, n);
    }
    return reply;
}

TEST(DevicePacket, InfoReplyChecks)
{
    struct Case
    {
        const char* what;
        Bytes reply;
        std::optional<std::string> text;
    };
    Bytes wrongCommand = infoReply("name_3", 27);
    wrongCommand[2] = 0x22;
    Bytes badChecksum = infoReply("name_3", 27);
    badChecksum[33] ^= 1;
    // With n = 0 no checksum is written or checked, so a junk byte 33 still passes.
    Bytes noCheckAtZero = infoReply("name_3", 0);
    noCheckAtZero[33] = 0x42;
    // n = 28 would put the checksum at byte 34, past the reply, and 0xFFFFFF is far past it; both
    // are refused.
    Bytes beyondTheReply = infoReply("name_3", 28);
    Bytes hugeLength = infoReply("name_3", 0xFFFFFF);

    const Case cases[] = {
        {"good", infoReply("name_3", 27), std::string("name_3")},
        {"shorter payload", infoReply("Unit_12", 20), std::string("Unit_12")},
        {"n = 0 passes on its command byte", noCheckAtZero, std::string("name_3")},
        {"16 characters without a zero", infoReply("ABCDEFGHIJKLMNOP", 27),
         std::string("ABCDEFGHIJKLMNOP")},
        {"empty text", infoReply("", 27), std::string()},
        {"wrong command", wrongCommand, std::nullopt},
        {"bad checksum", badChecksum, std::nullopt},
        {"checksum beyond the 34 bytes", beyondTheReply, std::nullopt},
        {"huge length", hugeLength, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(checkInfoReply(c.reply.data()), c.text) << c.what;
}

} // namespace
} // namespace halvex
