/*
 * Holds the fixed table of trainable model kinds and the "Train" window presets, with lookups that
 * give nullptr or empty text outside their ranges. It also checks typed fields and the chosen
 * folder, and builds the trainer's single argument. Every kind but "am2" is built by trainerKind,
 * which takes its file suffixes from the mode's facts.
 */
#include "editor/logic/train_settings.h"

#include "common/trainer_arguments.h"

#include <cctype>

namespace halvex
{

namespace
{

// A MorvikDRUX kind: its files are the mode's own. A kind converting a source
// model records nothing and needs the source model instead of a pair.
ModelKindInfo trainerKind(const char* itemText, const char* signalFile, TrainMode mode)
{
    const ModeFacts& facts = modeFacts(mode);
    const bool converts = *facts.sourceModelSuffix != '\0';
    // Field order follows ModelKindInfo: item text, signal file, recording suffix, required
    // suffix, program, mode, default times.
    return {itemText,
            signalFile,
            converts ? "" : facts.pairSuffix,
            converts ? facts.sourceModelSuffix : facts.pairSuffix,
            "MorvikDRUX",
            mode,
            "5000"};
}

// Entries are in list order, so index 4 is "nam_to_am3", matching kNamToAm3Kind.
const ModelKindInfo kModelKinds[kModelKindCount] = {
    {"am2", "ori.wav", ".wav", ".wav", "Morvik", std::nullopt, "1000"},
    trainerKind("am3", "ori-drux.wav", TrainMode::Am3),
    trainerKind("ir1024", "ori-ir.wav", TrainMode::Ir1024),
    trainerKind("ir2048", "ori-ir.wav", TrainMode::Ir2048),
    trainerKind("nam_to_am3", "", TrainMode::NamToAm3),
};

std::string presetAt(int index, const TrainPresets& presets)
{
    // Example: index 1 of the learning-rate presets gives "0.0005", while 3 or -1 gives empty
    // text.
    return index >= 0 && index < kTrainPresetCount ? presets[index].value : "";
}

} // namespace

const ModelKindInfo* modelKindAt(int index)
{
    return index >= 0 && index < kModelKindCount ? &kModelKinds[index] : nullptr;
}

std::string batchSizePreset(int index)
{
    return presetAt(index, kBatchSizePresets);
}

std::string learningRatePreset(int index)
{
    return presetAt(index, kLearningRatePresets);
}

bool isAllDigits(const std::string& text)
{
    if (text.empty())
    {
        return false;
    }
    for (const char c : text)
    {
        // The cast keeps bytes above 127 from reaching std::isdigit as negative values, which the
        // C library does not accept.
        if (std::isdigit(static_cast<unsigned char>(c)) == 0)
        {
            return false;
        }
    }
    return true;
}

bool holdsFieldSeparator(const std::string& trainDirectory)
{
    // Any occurrence of the separator anywhere in the path counts.
    return trainDirectory.find(kFieldSeparator) != std::string::npos;
}

std::string trainerArgument(const ModelKindInfo& kind, const std::string& trainDirectory,
                            const std::string& batchSize, const std::string& times,
                            const std::string& delay, const std::string& learningRate)
{
    // Only the kind's mode is used; for "am2" it is empty, so formatTrainerArgument receives
    // std::nullopt.
    return formatTrainerArgument(trainDirectory, batchSize, times, delay, learningRate, kind.mode);
}

} // namespace halvex
