/*
 * Stores bytes in a fixed circular array addressed by two atomic indices: write advances
 * writeIndex, read and reset advance readIndex, and available derives the unread count from their
 * distance. Equal indices mean empty.
 */
#include "device_link/ring_buffer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace halvex
{

// The check follows the allocation; the unique_ptr member releases the array when the constructor
// throws.
RingBuffer::RingBuffer(std::uint32_t capacity) : data(new std::uint8_t[capacity]()), size(capacity)
{
    if (capacity == 0)
        throw std::invalid_argument("RingBuffer capacity must not be 0");
}

void RingBuffer::reset()
{
    // Moving the read position onto the write position leaves available at 0.
    readIndex.store(writeIndex.load(std::memory_order_acquire), std::memory_order_relaxed);
}

void RingBuffer::write(const std::uint8_t* source, std::uint32_t n)
{
    std::uint32_t position = writeIndex.load(std::memory_order_relaxed);
    // Copied piece by piece so that even n > capacity stays inside the storage.
    while (n > 0)
    {
        // With size 10, position 8 and n 5, the pieces are 2 bytes then 3, ending at position 3.
        const std::uint32_t piece = std::min(n, size - position);
        std::memcpy(data.get() + position, source, piece);
        source += piece;
        n -= piece;
        position += piece;
        if (position == size)
            position = 0;
    }
    writeIndex.store(position, std::memory_order_release);
}

bool RingBuffer::read(std::uint8_t* destination, std::uint32_t n)
{
    const std::uint32_t end = writeIndex.load(std::memory_order_acquire);
    std::uint32_t position = readIndex.load(std::memory_order_relaxed);
    // An empty ring takes nothing even when n is 0.
    if (position == end)
        return false;

    while (n > 0)
    {
        const std::uint32_t piece = std::min(n, size - position);
        std::memcpy(destination, data.get() + position, piece);
        destination += piece;
        n -= piece;
        position += piece;
        if (position == size)
            position = 0;
    }
    readIndex.store(position, std::memory_order_relaxed);
    return true;
}

std::uint32_t RingBuffer::available() const
{
    const std::uint32_t end = writeIndex.load(std::memory_order_acquire);
    const std::uint32_t position = readIndex.load(std::memory_order_relaxed);
    // When the write index has wrapped past the end, for example size 10, read 8, write 3, the
    // count is 10 - 8 + 3 = 5.
    return position <= end ? end - position : size - position + end;
}

} // namespace halvex
