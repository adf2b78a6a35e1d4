/*
 * Checks the production seven-bit SysEx codec against hand-worked packets and against the
 * bit-by-bit reference codec from the simulated unit. The helpers size their buffers with the
 * codec's own constants and trim them to the count the codec returns. framed adds the F0 and F7
 * bytes that unpackSevenBit expects around the groups.
 */
#include "device_link/sysex_codec.h"
#include "tests/device_link/simulated_unit.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace halvex
{
namespace
{

using Bytes = std::vector<std::uint8_t>;

// packSevenBit returns the group count, or 0 when it refuses, in which case the result is an empty
// vector.
Bytes pack(const Bytes& bytes)
{
    Bytes groups(kPackBufferSize);
    groups.resize(packSevenBit(bytes.data(), bytes.size(), groups.data(), groups.size()));
    return groups;
}

Bytes unpack(const Bytes& message, std::size_t capacity = kUnpackBufferSize)
{
    Bytes out(capacity);
    out.resize(unpackSevenBit(message.data(), message.size(), out.data(), out.size()));
    return out;
}

Bytes framed(const Bytes& groups)
{
    Bytes message(groups.size() + 2, 0xF7);
    message[0] = 0xF0;
    std::copy(groups.begin(), groups.end(), message.begin() + 1);
    return message;
}

TEST(SysExCodec, PacksTheWorkedExamples)
{
    struct Case
    {
        Bytes bytes;
        Bytes groups;
    };
    const Case cases[] = {
        {{}, {}},
        {{0x00, 0x59, 0x11, 0x00, 0x00, 0x00, 0xFF},
         {0x00, 0x32, 0x45, 0x00, 0x00, 0x00, 0x40, 0x7F}},
        // Eight bytes take ten groups, the last holding a single data bit.
        {{0x00, 0x59, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFF},
         {0x00, 0x32, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x7F, 0x01}},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(pack(c.bytes), c.groups);
        EXPECT_EQ(packedGroupCount(c.bytes.size()), c.groups.size());
        EXPECT_EQ(unpack(framed(c.groups)), c.bytes);
    }
}

TEST(SysExCodec, RoundTripsAgainstTheReferenceCodec)
{
    std::mt19937 random(7);
    // Sizes 6, 7 and 8 straddle the boundary where 56 bits fill 8 groups exactly and 64 bits spill
    // into a tenth group; the fixed seed gives the same data on every run.
    for (std::size_t size : {1u, 6u, 7u, 8u, 34u, 1039u, 4480u})
    {
        Bytes bytes(size);
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(random());
        const Bytes groups = pack(bytes);
        EXPECT_EQ(groups, test::referencePack(bytes)) << size;
        EXPECT_EQ(unpack(framed(groups)), bytes) << size;
        for (auto g : groups)
            ASSERT_LT(g, 0x80);
    }
}

TEST(SysExCodec, RefusesToPackBeyondTheGroupCapacity)
{
    const Bytes bytes(kMaxSysExPayload + 1, 0xAA);
    Bytes groups(kPackBufferSize, 0x11);
    // A refused pack must leave the output untouched, which the 0x11 fill shows.
    EXPECT_EQ(packSevenBit(bytes.data(), bytes.size(), groups.data(), groups.size()), 0u);
    EXPECT_EQ(groups[0], 0x11);
}

// 0x7F supplies the low seven bits and 0x01 the eighth, so those two groups give 0xFF; a single
// group holds only seven bits and yields no byte.
TEST(SysExCodec, DecodesOnlyAfterTheStartByte)
{
    // A note-on carries no F0 and decodes to nothing.
    EXPECT_TRUE(unpack({0x90, 0x3C, 0x64}).empty());
    // Bytes before F0 are ignored, F7 bytes anywhere are skipped.
    EXPECT_EQ(unpack({0x12, 0x34, 0xF0, 0x7F, 0xF7, 0x01, 0xF7}), (Bytes{0xFF}));
    // Leftover bits short of a byte are dropped.
    EXPECT_EQ(unpack({0xF0, 0x7F, 0xF7}), Bytes{});
}

TEST(SysExCodec, DecodingIsBoundedByTheOutputBuffer)
{
    // 8,000 groups would decode to 7,000 bytes; only the buffer's worth is kept.
    Bytes groups(8000, 0x55);
    // The kept bytes must be the leading part of the reference decoding, checked byte for byte.
    const Bytes out = unpack(framed(groups), kUnpackBufferSize);
    EXPECT_EQ(out.size(), kUnpackBufferSize);
    const Bytes expected = test::referenceUnpack(
        juce::MidiMessage::createSysExMessage(groups.data(), static_cast<int>(groups.size())));
    EXPECT_TRUE(std::equal(out.begin(), out.end(), expected.begin()));
}

} // namespace
} // namespace halvex
