#pragma once

#include "common/file_naming.h"

#include <string>
#include <vector>

namespace drux
{

constexpr int kBlockSize = 512;
constexpr int kTrainingRate = 44100;

// A training pair at 44100 Hz: input (dry, left) and target (device, right,
// advanced by the delay), each blockCount x 512 samples. The empty pair
// (empty arrays, blockCount 0) reports a failure.
struct TrainingPair
{
    std::vector<float> input;
    std::vector<float> target;
    int blockCount = 0;
    // What the run prints about the load, whole lines: the file's summary
    // (with a warning for an almost silent channel), then, for a refused
    // pair, why.
    std::string summary;
    std::string error;

    bool usable() const
    {
        return !input.empty() && !target.empty() && blockCount > 0;
    }
};

// Loads the run's pair file, resamples it to 44100 Hz when needed, applies
// delay and cuts it to whole 512-sample blocks. Prints nothing: the file
// information and the reason for a refusal are in the returned pair.
TrainingPair loadTrainingPair(const halvex::RunFiles& files, int delay);

} // namespace drux
