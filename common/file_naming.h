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
