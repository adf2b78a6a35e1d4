#pragma once

#include "common/file_naming.h"

#include <memory>
#include <string>

namespace drux
{

constexpr int kBlockSize = 512;
constexpr int kTrainingRate = 44100;

// A training pair at 44100 Hz: input (dry, left) and target (device, right,
// advanced by the delay), each blockCount x 512 samples. The empty pair
// (null arrays, blockCount 0) reports a failure.
struct TrainingPair
{
    std::unique_ptr<float[]> input;
    std::unique_ptr<float[]> target;
    int blockCount = 0;
    // What the run prints about the load, whole lines: the file's summary,
    // then, for a refused pair, why.
    std::string summary;
    std::string error;

    bool usable() const
    {
        return input && target && blockCount > 0;
    }
};

// Loads the run's pair file, resamples it to 44100 Hz when needed, applies
// delay and cuts it to whole 512-sample blocks. Prints nothing: the file
// information and the reason for a refusal are in the returned pair.
TrainingPair loadTrainingPair(const halvex::RunFiles& files, int delay);

} // namespace drux
