#pragma once

#include "trainer/network.h"
#include "trainer/run_context.h"
#include "trainer/training_pair.h"

namespace drux
{

// Writes "source loundness : <inputPeak>" (no line end) as the run's
// loudness record. Nothing is printed when it cannot be written.
void writeLoudnessRecord(const RunContext& run);

// Renders the trained network over seconds 1 to trainingSeconds - 1 of the
// pair into a two-channel float WAV: left the network's output, right the
// target in the scale the network was trained to (the run's peaks), written
// to the run's render file. A pair shorter than two seconds gives a file with
// no frames.
void renderTrainingCheck(RNN& network, const TrainingPair& pair, int trainingSeconds,
                         const RunContext& run);

} // namespace drux
