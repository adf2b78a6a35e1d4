#pragma once

#include <string>

namespace drux
{

// The model kind selected by the sixth argument field.
enum TrainMode
{
    kModeAm3 = 0,
    kModeAm4 = 1,
    kModeIr1024 = 2,
    kModeIr2048 = 3,
    kModeNamToAm3 = 4,
};

// Epoch index from which the amplifier modes use the fine-tuning loss.
// Process-wide; set once by main before the run.
extern int basicEpochs;

// Times x 0.6 in single precision, truncated: 5000 -> 3000, 7 -> 4, 1 -> 0.
int computeBasicEpochs(int times);

// "AM3", "AM4", "IR 1024", "IR 2048", "NAM_TO_AM3"; "AM3" for anything else.
std::string modeName(int mode);

// Suffix tables. Each gives the mode-0 entry for any mode other than 1, 2, 3;
// the bare weights and minimum-phase suffixes are empty where a mode has none.
std::string trainingPairSuffix(int mode);
std::string modelFileSuffix(int mode);
std::string bareWeightsSuffix(int mode);
std::string lossRecordSuffix(int mode);
std::string loudnessSuffix(int mode);
std::string renderSuffix(int mode);
std::string minimumPhaseSuffix(int mode);

// The stem of every file of a run: the last component of the training folder.
std::string trainName(const std::string& trainDirectory);

// trainDirectory + separator + trainName + suffix.
std::string trainFilePath(const std::string& trainDirectory, const std::string& suffix);

} // namespace drux
