#include "device_link/ring_buffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

namespace halvex
{
namespace
{

using Bytes = std::vector<std::uint8_t>;

Bytes sequence(std::size_t size, std::uint8_t first)
{
    Bytes bytes(size);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

TEST(RingBuffer, StartsEmptyWithTheSpecifiedCapacity)
{
    RingBuffer ring;
    EXPECT_EQ(ring.capacity(), 51200u);
    EXPECT_EQ(ring.available(), 0u);
    std::uint8_t byte = 0;
    EXPECT_FALSE(ring.read(&byte, 1));
}

TEST(RingBuffer, WrapsWritesAndReadsAcrossTheEnd)
{
    RingBuffer ring(16);
    const Bytes first = sequence(12, 0);
    ring.write(first.data(), 12);
    Bytes out(12);
    ASSERT_TRUE(ring.read(out.data(), 12));
    EXPECT_EQ(out, first);

    // Starts at 12: four bytes to the end, six from the start.
    const Bytes wrapped = sequence(10, 100);
    ring.write(wrapped.data(), 10);
    EXPECT_EQ(ring.available(), 10u);
    out.assign(10, 0);
    ASSERT_TRUE(ring.read(out.data(), 10));
    EXPECT_EQ(out, wrapped);
    EXPECT_EQ(ring.available(), 0u);

    // A write that ends exactly at the end moves the index back to 0.
    const Bytes toEnd = sequence(10, 50);
    ring.write(toEnd.data(), 10);
    EXPECT_EQ(ring.available(), 10u);
}

TEST(RingBuffer, ResetDropsUnreadBytes)
{
    RingBuffer ring(64);
    const Bytes bytes = sequence(300 % 64, 1);
    ring.write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    ring.reset();
    EXPECT_EQ(ring.available(), 0u);
    const Bytes next = sequence(8, 200);
    ring.write(next.data(), 8);
    Bytes out(8);
    ASSERT_TRUE(ring.read(out.data(), 8));
    EXPECT_EQ(out, next);
}

TEST(RingBuffer, AWriterThatLapsTheReaderStaysInsideTheStorage)
{
    RingBuffer ring(16);
    // More than the whole ring in one go wraps twice; nothing lands outside the storage.
    const Bytes flood = sequence(40, 0);
    ring.write(flood.data(), 40);
    EXPECT_EQ(ring.available(), 8u);
    Bytes out(8);
    ASSERT_TRUE(ring.read(out.data(), 8));
    EXPECT_EQ(out, sequence(8, 32));
    // A full ring cannot be told from an empty one.
    RingBuffer full(16);
    const Bytes exact = sequence(16, 0);
    full.write(exact.data(), 16);
    EXPECT_EQ(full.available(), 0u);
}

TEST(RingBuffer, ProducerThreadAgainstConsumer)
{
    // The consumer keeps up because the producer never writes more than the free room it
    // was told about; every byte must arrive once, in order.
    RingBuffer ring(257);
    constexpr std::uint32_t total = 2'000'000;
    std::atomic<std::uint32_t> consumed{0};

    std::thread producer(
        [&]
        {
            std::uint32_t produced = 0;
            std::uint8_t chunk[37];
            while (produced < total)
            {
                const std::uint32_t n = std::min<std::uint32_t>(37, total - produced);
                // Room is capacity - 1 minus what is unread.
                while (produced - consumed.load(std::memory_order_acquire) + n >
                       ring.capacity() - 1)
                    std::this_thread::yield();
                for (std::uint32_t i = 0; i < n; ++i)
                    chunk[i] = static_cast<std::uint8_t>((produced + i) * 13);
                ring.write(chunk, n);
                produced += n;
            }
        });

    std::uint32_t received = 0;
    bool inOrder = true;
    std::uint8_t chunk[23];
    while (received < total)
    {
        const std::uint32_t want = std::min<std::uint32_t>(23, total - received);
        if (ring.available() < want)
        {
            std::this_thread::yield();
            continue;
        }
        ASSERT_TRUE(ring.read(chunk, want));
        for (std::uint32_t i = 0; i < want; ++i)
            inOrder = inOrder && chunk[i] == static_cast<std::uint8_t>((received + i) * 13);
        received += want;
        consumed.store(received, std::memory_order_release);
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(ring.available(), 0u);
}

} // namespace
} // namespace halvex
