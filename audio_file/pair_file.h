#pragma once

#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "audio_file/pair_memory.h"
#include "audio_file/wav_aiff_file.h"

namespace halvex
{

// A trainer's estimate of the bytes a run on a pair of this header takes at
// its peak (loading, conversion, its examples and training).
using PairMemoryEstimate = std::function<int64_t(const AudioHeader&)>;

// False, with its line, when a pair's header alone rules it out: not two
// channels ("error: numChannels."), then trainerCheck (a trainer's own rule
// that needs no samples), then the rate (pairRateUsable), the length at
// 44100 Hz (pairLengthUsable) and, given an estimate, the memory it takes
// against availableMemoryBytes (pairMemoryFits).
bool pairHeaderUsable(const AudioHeader& header, std::string& error,
                      const std::function<bool(std::string&)>& trainerCheck = {},
                      const PairMemoryEstimate& memoryNeeded = {});

// Cuts a pair's channels in place to count samples each, the target's from
// delay on: the channels become the training pair without a second copy of
// the recording.
void alignPair(std::vector<float>& input, std::vector<float>& target, int64_t delay, int64_t count);

enum class PairLoad
{
    loaded,
    unreadable, // error: the reader's lines, then "error: cannot read <path>: <why>." when
                // something other than a file stands at the path
    refused,    // summary: the format block; error: the line that says why
};

// Loads a trainer's pair with pairHeaderUsable checked from the header, so a
// pair no trainer can use is refused before memory is taken for its samples.
// summary gets the file's format block whenever its header was read and
// accepted by the reader. An allocation that fails while the samples are read
// refuses the pair with outOfMemoryLine.
PairLoad loadPairFile(WavAiffFile& file, const std::string& path, std::string& summary,
                      std::string& error,
                      const std::function<bool(std::string&)>& trainerCheck = {},
                      const PairMemoryEstimate& memoryNeeded = {});

// What a trainer does while it loads and prepares its pair, for outOfMemoryLine.
extern const char* const kLoadingThePair;

// Runs a trainer's load of its pair (load(report) returns the pair; report
// holds what is printed so far). An allocation that fails on the way gives a
// pair with that text and the out-of-memory line instead, so the run ends
// with its reason rather than a bare std::bad_alloc.
template <typename Pair, typename Load>
Pair loadGuardingMemory(Pair report, const Load& load)
{
    try
    {
        return load(report);
    }
    catch (const std::bad_alloc&)
    {
        Pair failed;
        failed.summary = std::move(report.summary);
        failed.error = outOfMemoryLine(kLoadingThePair) + "\n";
        return failed;
    }
}

} // namespace halvex
