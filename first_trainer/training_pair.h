#pragma once

#include "audio_file/wav_aiff_file.h"

#include <cstdint>
#include <string>
#include <vector>

namespace morvik
{

// Output samples per training example: the network's output length.
constexpr int32_t frameLength = 769;
// Input samples the network consumes before its first output sample.
constexpr int32_t historyLength = 573;
// Input samples per training example.
constexpr int32_t windowLength = historyLength + frameLength;
// The rate the network is trained at.
constexpr int32_t trainingRate = 44100;

// A loaded training pair at 44100 Hz: input (left channel) and target (right
// channel, advanced by the delay), each frameCount x 769 samples. A failed
// load has frameCount 0 and empty arrays.
struct TrainingPair
{
    std::vector<float> input;
    std::vector<float> target;
    int32_t frameCount = 0;
    // What the run prints about the load, whole lines: the file's summary
    // (with a warning for an almost silent channel), then, for a refused
    // pair, why.
    std::string summary;
    std::string error;

    bool usable() const
    {
        return frameCount > 0 && !input.empty() && !target.empty();
    }
};

// The batch size a memory estimate takes when it is not told the run's: the
// largest the editor offers.
constexpr int32_t estimatedBatchSize = 1024;

// Bytes a run with batchSize takes at its peak on a pair of this header,
// beside what the program holds before the pair: loading and converting it,
// the pair, its examples and a batch's training.
int64_t runMemoryBytes(const halvex::AudioHeader& header, int32_t batchSize);

// Reads folder/<trainName>.wav, resamples it to 44100 Hz when needed, advances
// the target by delay samples and cuts both channels into 769-sample frames.
// Prints nothing: the file summary and the reason for a refusal are in the
// returned pair. A pair whose input or target is all zeros, or a negative
// delay, is refused like an unreadable file; so is one whose run at batchSize
// would take more memory than the machine has (runMemoryBytes), before its
// samples are read.
TrainingPair loadTrainingPair(const std::string& folder, int32_t delay,
                              int32_t batchSize = estimatedBatchSize);

} // namespace morvik
