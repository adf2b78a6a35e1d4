#pragma once

#include "audio_file/wav_aiff_file.h"
#include "common/file_naming.h"
#include "common/train_mode.h"

#include <cstdint>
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

// The batch size a memory estimate takes when it is not told the run's: the
// largest the editor offers.
constexpr int kEstimatedBatchSize = 1024;

// Bytes a run of mode with batchSize takes at its peak on a pair of this
// header, beside what the program holds before the pair: loading and
// converting it, the pair, its examples and a batch's training, and the
// check render.
int64_t runMemoryBytes(const halvex::AudioHeader& header, halvex::TrainMode mode, int batchSize);

// Loads the run's pair file, resamples it to 44100 Hz when needed, applies
// delay and cuts it to whole 512-sample blocks. A pair whose run of mode at
// batchSize would take more memory than the machine has (runMemoryBytes) is
// refused before its samples are read. Prints nothing: the file information
// and the reason for a refusal are in the returned pair.
TrainingPair loadTrainingPair(const halvex::RunFiles& files, int delay,
                              halvex::TrainMode mode = halvex::TrainMode::Am3,
                              int batchSize = kEstimatedBatchSize);

} // namespace drux
