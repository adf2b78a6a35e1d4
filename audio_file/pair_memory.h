#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace halvex
{

// What a training pair will take in memory, told from its header, against
// what the machine has: a pair far beyond the machine is refused with both
// figures before any of it is taken, instead of ending half-way in an
// allocation failure.

// Samples per channel at 44100 Hz that frames at sampleRate become (as the
// converter gives them, rounded up).
int64_t samplesAtTrainingRate(int64_t frames, uint32_t sampleRate);

// Bytes the load of a pair takes at its peak: both channels decoded as
// floats, and, when the pair is converted to 44100 Hz, one converted channel
// beside the two it is made from.
int64_t pairLoadBytes(int64_t frames, uint32_t sampleRate);

// Bytes this process may still take: the machine's available memory
// (MemAvailable in /proc/meminfo), lowered to what an address-space limit
// (RLIMIT_AS) or a data limit (RLIMIT_DATA) leaves above what the process
// holds already. Nothing when /proc/meminfo cannot be read.
std::optional<int64_t> availableMemoryBytes();

// False, with one line giving both figures, when neededBytes exceed
// availableBytes. Nothing known about the machine lets the pair through.
bool pairMemoryFits(int64_t neededBytes, std::optional<int64_t> availableBytes, std::string& error);

// The line a trainer ends with when an allocation fails anyway, naming what
// it was doing ("loading the training pair", "training").
std::string outOfMemoryLine(const std::string& doing);

} // namespace halvex
