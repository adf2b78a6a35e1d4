#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace halvex
{

// Single-producer, single-consumer byte ring. The producer calls write only; the consumer
// calls reset, read and available. No lock: the writer publishes writeIndex with release
// order after copying, the reader acquires it before copying. There is no count, so a full
// ring looks empty and a writer that laps the reader overwrites unread bytes silently.
class RingBuffer
{
public:
    static constexpr std::uint32_t kDefaultCapacity = 51200;

    explicit RingBuffer(std::uint32_t capacity = kDefaultCapacity);

    // Drops every unread byte.
    void reset();

    // Appends n bytes, wrapping at the end of the storage.
    void write(const std::uint8_t* source, std::uint32_t n);

    // Takes n bytes from the read position; false (nothing taken) when the ring is empty.
    // Does not check n against available: the caller does.
    bool read(std::uint8_t* destination, std::uint32_t n);

    // Unread bytes, at most capacity - 1.
    std::uint32_t available() const;

    std::uint32_t capacity() const
    {
        return size;
    }

private:
    std::unique_ptr<std::uint8_t[]> data;
    std::uint32_t size;
    std::atomic<std::uint32_t> readIndex{0};
    std::atomic<std::uint32_t> writeIndex{0};
};

} // namespace halvex
