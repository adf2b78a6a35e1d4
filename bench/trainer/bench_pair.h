#pragma once

#include "trainer/training_pair.h"

namespace bench
{

// A fixed, deterministic training pair built in memory: a row of plucked
// guitar-like notes (decaying harmonics, several pitches and dynamics) as the
// input and a made-up asymmetric soft clipper with a short tone filter as the
// target. pytorch_am3.py builds the same pair with the same formulas.
drux::TrainingPair makeBenchPair(int blockCount);

} // namespace bench
