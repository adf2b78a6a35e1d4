#pragma once

#include "common/file_naming.h"
#include "common/model_file.h"
#include "common/train_mode.h"

#include <string>

namespace drux
{

// Epoch index at which the fine-tuning count starts when the command line
// gives no argument.
constexpr int kDefaultBasicEpochs = 3000;

// What one training run owns: its mode, its files, and the values one step
// of the run hands to a later one. MorvikDRUX makes one for its one run, so
// each value exists once per process; tests make as many as they like.
struct RunContext
{
    RunContext(const std::string& trainDirectory, halvex::TrainMode trainMode)
        : mode(trainMode), files(halvex::runFiles(trainDirectory, trainMode))
    {
    }

    halvex::TrainMode mode;
    halvex::RunFiles files;

    // From this epoch index on the amplifier modes count towards fine-tuning.
    int basicEpochs = kDefaultBasicEpochs;

    // Largest absolute input and target sample of the pair; 1.0 until the
    // dataset measures them. The check render and loudness record read them.
    float inputPeak = 1.0f;
    float targetPeak = 1.0f;

    // The header every save writes; all zero until loadWeights.
    halvex::AmpParameterBlock currentAmpParameters{};
};

} // namespace drux
