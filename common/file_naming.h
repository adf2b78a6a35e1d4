#pragma once

#include "common/train_mode.h"

#include <optional>
#include <string>
#include <vector>

namespace halvex
{

// The stem of every file of a run: the last component of the training folder.
std::string trainName(const std::string& trainDirectory);

// The training folder as a command line gives it, with trailing separators
// dropped ("Amp/", as shell completion types it, is the folder "Amp"); nullopt,
// with problem set to one clause saying why, when the text names no files of
// their own: an empty text, the root alone, or a last component "." or ".."
// (which would name the files "._am3.wav" in the folder it stands for).
std::optional<std::string> trainDirectoryFromText(const std::string& text, std::string& problem);

// trainDirectory + separator + trainName + suffix.
std::string trainFilePath(const std::string& trainDirectory, const std::string& suffix);

// Every file of one run, named once from the training folder and the mode's
// suffixes. A file the mode does not have is an empty path.
struct RunFiles
{
    std::string directory;
    std::string name; // trainName
    std::string stem; // directory + separator + name: every path below is stem + suffix
    std::string pair;
    std::string model;
    std::string bareWeights;
    std::string lossRecord;
    std::string loudness;
    std::string render;
    std::string minimumPhase;
    std::string sourceModel;
};

RunFiles runFiles(const std::string& trainDirectory, TrainMode mode);

// The files a run writes beside its model: the loss and loudness records, the
// check render and the impulse WAV of the kinds that have one.
std::vector<std::string> recordFiles(const RunFiles& files);

// The line that refuses a run before it reads its pair or trains, when one of
// the files it will write cannot be written as it stands (unwritableReason):
// "error: cannot write <file>: <why>.", for the longest name first, so a
// folder whose name makes the names too long is named at the longest file.
// model is the model the run also resumes from: what stands there is the
// resume rule's to refuse, so only the name at its path is checked. Empty when every
// file can be written.
std::string unwritableRunFilesLine(const std::vector<std::string>& written,
                                   const std::string& model);

} // namespace halvex
