#pragma once

#include "editor/logic/train_settings.h"

#include <functional>
#include <string>

namespace halvex
{

// The "TRAIN" page's warnings, word for word as the page shows them.
namespace TrainWarning
{
constexpr const char kSelectDirectoryFirst[] = "Please Select Directory First";
constexpr const char kMorvikMissing[] = "Morvik do not exit";
constexpr const char kFileMissing[] = "File do not exit";
constexpr const char kBadContent[] = "Please Input Correct Content";
constexpr const char kSeparatorInFolder[] = "Please Select Directory Without ?";
constexpr const char kTwoInputsNeeded[] = "Please Connect Two Input Channels";
constexpr const char kCannotStart[] = "Can Not Start Trainer";
} // namespace TrainWarning

// Whether a regular file (or anything but a folder) is at the path; the page asks its file
// system, the tests a list.
using FileExists = std::function<bool(const std::string& path)>;

// What the recorder reports when "Record" is pressed.
struct RecordInputs
{
    bool deviceRunning = false;
    bool twoInputs = false;
};

// What one press of "Record" does.
struct RecordStep
{
    enum class Action
    {
        Nothing, // the kind records nothing, or no kind is selected
        Stop,    // the running capture ends
        Warn,    // warning says why no capture starts
        Start,   // a capture starts into recording
    };
    Action action = Action::Nothing;
    std::string warning;
    std::string recording;
};

// The "Record" button's state: idle ("Record") or capturing ("Stop").
class RecordSwitch
{
public:
    bool isCapturing() const
    {
        return capturing;
    }
    // What the button reads in the current state.
    const char* buttonText() const
    {
        return capturing ? "Stop" : "Record";
    }
    // Decides what a press does and moves to the state after it. A kind that records
    // nothing leaves even a running capture alone; a running capture stops; otherwise a
    // folder is needed, then a device that, when running, delivers two inputs.
    RecordStep press(const ModelKindInfo* kind, const std::string& trainDirectory,
                     const RecordInputs& inputs);

private:
    bool capturing = false;
};

// Why "Train" cannot open its window, checked in this order: the trainer program, a
// training folder, the kind's recording in it. Empty when the window may open.
std::string trainRequestWarning(const std::string& trainerProgram, const ModelKindInfo* kind,
                                const std::string& trainDirectory, const FileExists& exists);

// Why the "Train" window's fields cannot start a run (batch size, times and delay must be
// digits). Empty when they can.
std::string trainFieldsWarning(const std::string& batchSize, const std::string& times,
                               const std::string& delay);

// The warning for a trainer that did not start: the fixed text, then the reason.
std::string cannotStartWarning(const std::string& reason);

// Why a chosen folder cannot be the training folder; empty when it can.
std::string trainDirectoryWarning(const std::string& chosen);

} // namespace halvex
