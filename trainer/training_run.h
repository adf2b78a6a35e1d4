#pragma once

#include "trainer/run_context.h"

namespace drux
{

// The trainer's driver: echoes the parameters, loads the run's pair, trains
// and writes the run's files, keeping in run what the steps hand on (device,
// peaks, header). 0 when the run finished, -1 when there was no usable
// training pair, the loss stopped being a finite number or a file of the run
// could not be written. Once training starts, the run's last line says where
// its model is or why none was saved.
int runTraining(RunContext& run, int batchSize, int times, int delay, double lRate);

} // namespace drux
