/*
 * Decides the "TRAIN" page's responses: what a press of "Record" does, and which warning, if any,
 * blocks opening the train window, starting a run, starting the trainer or choosing a folder. Only
 * RecordSwitch keeps state, its capturing flag, which each press reads and may flip.
 */
#include "editor/logic/train_page_rules.h"

#include "common/file_naming.h"

namespace halvex
{

RecordStep RecordSwitch::press(const ModelKindInfo* kind, const std::string& trainDirectory,
                               const RecordInputs& inputs)
{
    RecordStep step;
    // Checked before capturing, so for a kind with an empty recording suffix a press returns
    // Nothing even while a capture runs.
    if (kind != nullptr && *kind->recordingSuffix == '\0')
    {
        return step;
    }
    if (capturing)
    {
        capturing = false;
        step.action = RecordStep::Action::Stop;
        return step;
    }
    // The folder is checked before the kind, so with neither present the user sees the folder
    // warning.
    if (trainDirectory.empty())
    {
        step.action = RecordStep::Action::Warn;
        step.warning = TrainWarning::kSelectDirectoryFirst;
        return step;
    }
    if (kind == nullptr)
    {
        return step;
    }
    // A running device that delivers fewer than two inputs could only record an empty
    // file over the last take.
    if (inputs.deviceRunning && !inputs.twoInputs)
    {
        step.action = RecordStep::Action::Warn;
        step.warning = TrainWarning::kTwoInputsNeeded;
        return step;
    }
    // The state changes only on Start and Stop; a warning or Nothing leaves it as it was.
    capturing = true;
    step.action = RecordStep::Action::Start;
    step.recording = trainFilePath(trainDirectory, kind->recordingSuffix);
    return step;
}

std::string trainRequestWarning(const std::string& trainerProgram, const ModelKindInfo* kind,
                                const std::string& trainDirectory, const FileExists& exists)
{
    // The trainer program is checked first, so a missing program hides a missing folder or
    // recording.
    if (!exists(trainerProgram))
    {
        return TrainWarning::kMorvikMissing;
    }
    // An empty folder or no kind is reported as a missing file without asking exists.
    if (trainDirectory.empty() || kind == nullptr ||
        !exists(trainFilePath(trainDirectory, kind->requiredSuffix)))
    {
        return TrainWarning::kFileMissing;
    }
    return {};
}

std::string trainFieldsWarning(const std::string& batchSize, const std::string& times,
                               const std::string& delay)
{
    // isAllDigits rejects empty text, so an empty field gets this warning, as do signs, spaces and
    // decimal points.
    if (!isAllDigits(batchSize) || !isAllDigits(times) || !isAllDigits(delay))
    {
        return TrainWarning::kBadContent;
    }
    return {};
}

std::string cannotStartWarning(const std::string& reason)
{
    // Example: reason "No such file" gives "Can Not Start Trainer", a newline, then "No such
    // file".
    return std::string(TrainWarning::kCannotStart) + "\n" + reason;
}

std::string trainDirectoryWarning(const std::string& chosen)
{
    // The folder travels inside the trainer's "?"-separated argument.
    return holdsFieldSeparator(chosen) ? TrainWarning::kSeparatorInFolder : std::string();
}

} // namespace halvex
