#pragma once

#include "audio_file/atomic_file.h"
#include "trainer/network.h"
#include "trainer/run_context.h"
#include "trainer/training_pair.h"

#include <string>

namespace drux
{

// The run's loudness record, "source loundness : <inputPeak>" (no line end),
// as a file to save with the model it describes. It keeps run.
halvex::FileToWrite loudnessRecord(const RunContext& run);

// Renders the trained network over seconds 1 to trainingSeconds - 1 of the
// pair into a two-channel float WAV: left the network's output, right the
// target in the scale the network was trained to (the run's peaks), written
// to the run's render file. A pair shorter than two seconds gives a file with
// no frames. False, with the reason, when the file cannot be written.
bool renderTrainingCheck(RNN& network, const TrainingPair& pair, int trainingSeconds,
                         const RunContext& run, std::string& reason);

} // namespace drux
