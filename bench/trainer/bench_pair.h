#pragma once

#include "signals/training_signals.h"
#include "trainer/audio_dataset.h"
#include "trainer/training_pair.h"

#include <torch/torch.h>

namespace bench
{

// Blocks of the built-in amplifier signal, the usual capture length.
constexpr int kCaptureBlocks =
    static_cast<int>(halvex::signals::kBuiltInSignalLength / drux::kBlockSize);

// A fixed, deterministic training pair built in memory: a row of plucked
// guitar-like notes (decaying harmonics, several pitches and dynamics) as the
// input and a made-up asymmetric soft clipper with a short tone filter as the
// target. pytorch_am3.py builds the same pair with the same formulas.
drux::TrainingPair makeBenchPair(int blockCount);

// The training run's loader over pair for a network of the given receptive
// field: AudioDataset windows stacked into batches, in random order.
inline auto makeBenchLoader(const drux::TrainingPair& pair, int receptiveField, int batchSize)
{
    return drux::makeTrainingLoader(drux::AudioDataset(pair.input.data(), pair.target.data(),
                                                       pair.blockCount, receptiveField, false),
                                    batchSize);
}

} // namespace bench
