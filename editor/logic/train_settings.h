#pragma once

#include <array>
#include <optional>
#include <string>

#include "common/train_mode.h"

namespace halvex
{

// One entry of the "TRAIN" page's kind list: what the player loads, what
// "Record" writes, what "Train" needs and which trainer it starts with which
// mode. Empty texts mean "none" (no signal, no recording); Morvik's kind has
// no mode, so its argument has five fields.
struct ModelKindInfo
{
    const char* itemText;
    const char* signalFile;
    const char* recordingSuffix;
    const char* requiredSuffix;
    const char* program;
    std::optional<TrainMode> mode;
    const char* defaultTimes;
};

constexpr int kModelKindCount = 5;
constexpr int kNamToAm3Kind = 4;

// The kind at a list index (0 "am2" to 4 "nam_to_am3"); nullptr outside.
const ModelKindInfo* modelKindAt(int index);

// One item of a "Train" window preset list: what the list shows and what the trainer gets.
struct TrainPreset
{
    const char* label;
    const char* value;
};

constexpr int kTrainPresetCount = 3;
using TrainPresets = std::array<TrainPreset, kTrainPresetCount>;

// The "Train" window's lists in item order.
constexpr TrainPresets kBatchSizePresets = {{{"256", "256"}, {"512", "512"}, {"1024", "1024"}}};
constexpr TrainPresets kLearningRatePresets = {
    {{"FAST", "0.001"}, {"MIDDLE", "0.0005"}, {"SLOW", "0.0002"}}};

// The value of the preset at an item index; empty outside 0..2.
std::string batchSizePreset(int index);
std::string learningRatePreset(int index);

// True when text is not empty and every byte is a decimal digit.
bool isAllDigits(const std::string& text);

// True when the folder holds the trainer argument's field separator "?".
bool holdsFieldSeparator(const std::string& trainDirectory);

// The trainer's one argument: folder?batch?times?delay?rate, then ?mode for
// the kinds that have a mode.
std::string trainerArgument(const ModelKindInfo& kind, const std::string& trainDirectory,
                            const std::string& batchSize, const std::string& times,
                            const std::string& delay, const std::string& learningRate);

} // namespace halvex
