#pragma once

#include <string>

#include "network.h"
#include "training_pair.h"

namespace drux
{

// Writes "source loundness : <inputPeak>" (no line end) as the mode's
// loudness record. Nothing is printed when it cannot be written.
void writeLoudnessRecord(const std::string& trainDirectory, int mode);

// Renders the trained network over seconds 1 to trainingSeconds - 1 of the
// pair into a two-channel float WAV: left the network's output, right the
// target in the scale the network was trained to. A pair shorter than two
// seconds gives a file with no frames.
void renderTrainingCheck(RNN& network, const TrainingPair& pair, int trainingSeconds,
                         bool useCuda, const std::string& trainDirectory, int mode);

} // namespace drux
