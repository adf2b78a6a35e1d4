#pragma once

#include <string>

namespace drux
{

// The trainer's driver: echoes the parameters, loads the pair, trains and
// writes the model files. 0 when the run finished, -1 when there was no
// usable training pair or the loss stopped being a finite number.
int runTraining(std::string trainDirectory, int batchSize, int times, int delay, double lRate,
                int mode);

} // namespace drux
