// libFuzzer harness: the SysEx decoder, the receive ring and the reply checks on raw input.
#include "device_link/device_packet.h"
#include "device_link/ring_buffer.h"
#include "device_link/sysex_codec.h"

#include <array>
#include <cstdlib>
#include <cstring>

using namespace halvex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The input as a received MIDI message.
    static std::array<std::uint8_t, kUnpackBufferSize> decoded;
    const std::size_t count = unpackSevenBit(data, size, decoded.data(), decoded.size());
    if (count > decoded.size())
        std::abort();

    static RingBuffer ring(1024);
    ring.reset();
    ring.write(decoded.data(), static_cast<std::uint32_t>(count));
    std::array<std::uint8_t, kInfoReplySize> reply{};
    if (ring.available() >= kStatusReplySize && ring.read(reply.data(), kStatusReplySize))
        (void)statusReplyAccepted(reply.data());
    if (count >= kInfoReplySize)
    {
        const auto text = checkInfoReply(decoded.data());
        if (text && text->size() > kInfoTextSize)
            std::abort();
    }
    if (size >= kInfoReplySize)
        (void)checkInfoReply(data);

    // The input as bytes to send: packing and decoding must give them back.
    const std::size_t payload = size < kMaxSysExPayload ? size : kMaxSysExPayload;
    static std::array<std::uint8_t, kPackBufferSize + 2> message;
    const std::size_t groups = packSevenBit(data, payload, message.data() + 1, kPackBufferSize);
    if (groups != packedGroupCount(payload))
        std::abort();
    message[0] = 0xF0;
    message[groups + 1] = 0xF7;
    const std::size_t back =
        unpackSevenBit(message.data(), groups + 2, decoded.data(), decoded.size());
    if (back != payload || std::memcmp(decoded.data(), data, payload) != 0)
        std::abort();
    return 0;
}
