#pragma once

#include <cstddef>
#include <optional>

namespace drux
{

// A built-in training signal: raw 32-bit little-endian float samples, mono.
struct BuiltinSignal
{
    const unsigned char* bytes;
    std::size_t size; // in bytes
};

constexpr int kSignalDefault = 101; // 2,474,817 samples
constexpr int kSignal96k = 102;     // 4,949,634 samples, for models at 96000 Hz

// The built-in signal with the given id, or nothing for an unknown id.
std::optional<BuiltinSignal> findTrainingSignal(int id);

} // namespace drux
