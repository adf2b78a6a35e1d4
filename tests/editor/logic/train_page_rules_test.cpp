/*
 * Tests the train page's rules: the Record switch and the checks run before training. On each
 * press the switch either warns, starts a capture into a path built from the folder and the kind's
 * suffix, stops a running capture, or does nothing. Each check returns the first failing warning
 * text, and an empty string means go ahead. File lookups go through an injected FileExists
 * callback, so the tests fake the file system and record which paths were asked, and in what
 * order.
 */
#include <gtest/gtest.h>

#include "editor/logic/train_page_rules.h"

#include <set>
#include <string>
#include <vector>

namespace
{

using namespace halvex;
using Action = RecordStep::Action;

// Positional flags: both set passes the two-input check and {true, false} fails it. {false, false}
// skips the check, since the recorder starts a stopped device itself.
const RecordInputs kTwoInputs{true, true};
const RecordInputs kOneInput{true, false};
const RecordInputs kStopped{false, false};

// Index 1 of the kind table, am3, whose recordings end in _am3.wav.
const ModelKindInfo* am3()
{
    return modelKindAt(1);
}
// The nam_to_am3 entry, which records nothing and only needs an existing .nam model.
const ModelKindInfo* namToAm3()
{
    return modelKindAt(kNamToAm3Kind);
}

TEST(TrainWarnings, EachTextWordForWord)
{
    EXPECT_STREQ(TrainWarning::kSelectDirectoryFirst, "Please Select Directory First");
    EXPECT_STREQ(TrainWarning::kMorvikMissing, "Morvik do not exit");
    EXPECT_STREQ(TrainWarning::kFileMissing, "File do not exit");
    EXPECT_STREQ(TrainWarning::kBadContent, "Please Input Correct Content");
    EXPECT_STREQ(TrainWarning::kSeparatorInFolder, "Please Select Directory Without ?");
    EXPECT_STREQ(TrainWarning::kTwoInputsNeeded, "Please Connect Two Input Channels");
    EXPECT_STREQ(TrainWarning::kCannotStart, "Can Not Start Trainer");
}

TEST(RecordSwitch, OnePressFromIdle)
{
    // Each row starts idle; the first failing check wins.
    const struct
    {
        const char* what;
        const ModelKindInfo* kind;
        std::string directory;
        RecordInputs inputs;
        Action action;
        std::string warning;
        std::string recording;
    } rows[] = {
        {"folder first", am3(), "", kOneInput, Action::Warn, "Please Select Directory First", ""},
        {"no kind, no folder", nullptr, "", kTwoInputs, Action::Warn,
         "Please Select Directory First", ""},
        {"no kind", nullptr, "/t/run", kTwoInputs, Action::Nothing, "", ""},
        {"one input", am3(), "/t/run", kOneInput, Action::Warn, "Please Connect Two Input Channels",
         ""},
        {"two inputs", am3(), "/t/run", kTwoInputs, Action::Start, "", "/t/run/run_am3.wav"},
        // A stopped device is started by the recorder itself.
        {"stopped device", am3(), "/t/run", kStopped, Action::Start, "", "/t/run/run_am3.wav"},
        {"am2", modelKindAt(0), "/t/run", kTwoInputs, Action::Start, "", "/t/run/run.wav"},
        {"ir2048", modelKindAt(3), "/t/run", kTwoInputs, Action::Start, "",
         "/t/run/run_ir2048.wav"},
        {"records nothing", namToAm3(), "", kOneInput, Action::Nothing, "", ""},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        RecordSwitch record;
        // Each row presses a fresh switch from idle. The rows fix the order of the checks: a kind
        // that records nothing gives Nothing first, even without a folder. Next a missing folder
        // warns, even with no kind. Then a missing kind gives Nothing. Last come the inputs. The
        // recording path is the folder, its last component, then the suffix: /t/run with am3 gives
        // /t/run/run_am3.wav.
        const RecordStep step = record.press(row.kind, row.directory, row.inputs);
        EXPECT_EQ(step.action, row.action);
        EXPECT_EQ(step.warning, row.warning);
        EXPECT_EQ(step.recording, row.recording);
        // Only a Start leaves the switch capturing, and the button text follows that state.
        EXPECT_EQ(record.isCapturing(), row.action == Action::Start);
        EXPECT_STREQ(record.buttonText(), row.action == Action::Start ? "Stop" : "Record");
    }
}

TEST(RecordSwitch, RunningCaptureStopsOnTheNextPressWhateverTheChecks)
{
    RecordSwitch record;
    EXPECT_STREQ(record.buttonText(), "Record");
    ASSERT_EQ(record.press(am3(), "/t/run", kTwoInputs).action, Action::Start);
    EXPECT_STREQ(record.buttonText(), "Stop");

    // Neither a lost folder, a lost input nor a missing kind keeps it from stopping.
    const RecordStep stop = record.press(nullptr, "", kOneInput);
    EXPECT_EQ(stop.action, Action::Stop);
    EXPECT_TRUE(stop.warning.empty());
    EXPECT_FALSE(record.isCapturing());
    EXPECT_STREQ(record.buttonText(), "Record");

    // After a stop the switch is idle, so the next press runs every check again.
    EXPECT_EQ(record.press(am3(), "/t/run", kTwoInputs).action, Action::Start);
}

TEST(RecordSwitch, AKindThatRecordsNothingLeavesARunningCaptureAlone)
{
    RecordSwitch record;
    ASSERT_EQ(record.press(am3(), "/t/run", kTwoInputs).action, Action::Start);
    for (int i = 0; i < 2; ++i)
    {
        // The nam_to_am3 kind gives Nothing before any stop is considered, so the capture keeps
        // running; pressing twice shows no state builds up.
        EXPECT_EQ(record.press(namToAm3(), "/t/run", kTwoInputs).action, Action::Nothing);
        EXPECT_TRUE(record.isCapturing());
        EXPECT_STREQ(record.buttonText(), "Stop");
    }
    // A kind that records still stops it as usual.
    EXPECT_EQ(record.press(am3(), "/t/run", kTwoInputs).action, Action::Stop);
}

TEST(RecordSwitch, AWarningLeavesTheSwitchIdle)
{
    RecordSwitch record;
    EXPECT_EQ(record.press(am3(), "/t/run", kOneInput).action, Action::Warn);
    EXPECT_FALSE(record.isCapturing());
    // So the next press checks again rather than stopping.
    EXPECT_EQ(record.press(am3(), "", kTwoInputs).warning, TrainWarning::kSelectDirectoryFirst);
}

TEST(TrainRequest, ChecksInOrderTrainerThenFolderThenTheKindsFile)
{
    // The trainer path is passed in; the lambda below answers from each row's file set.
    const std::string trainer = "/p/Morvik/Morvik";
    const struct
    {
        const char* what;
        std::set<std::string> files;
        const ModelKindInfo* kind;
        std::string directory;
        std::string warning;
    } rows[] = {
        // The trainer comes first even when nothing else is there either.
        {"no trainer", {"/t/run/run_am3.wav"}, am3(), "/t/run", "Morvik do not exit"},
        {"no trainer, no folder", {}, nullptr, "", "Morvik do not exit"},
        {"no folder", {trainer}, am3(), "", "File do not exit"},
        {"no kind", {trainer}, nullptr, "/t/run", "File do not exit"},
        {"no recording", {trainer, "/t/run/run.wav"}, am3(), "/t/run", "File do not exit"},
        {"am3 recording", {trainer, "/t/run/run_am3.wav"}, am3(), "/t/run", ""},
        {"am2 recording", {trainer, "/t/run/run.wav"}, modelKindAt(0), "/t/run", ""},
        // nam_to_am3 records nothing but needs the model it converts.
        {"nam model", {trainer, "/t/run/run.nam"}, namToAm3(), "/t/run", ""},
        {"no nam model", {trainer, "/t/run/run.wav"}, namToAm3(), "/t/run", "File do not exit"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        std::vector<std::string> asked;
        // Logs every asked path, so the test can require that the first question is always the
        // trainer.
        const FileExists exists = [&](const std::string& path)
        {
            asked.push_back(path);
            return row.files.count(path) != 0;
        };
        // A missing trainer gives kMorvikMissing. A missing folder, a missing kind, or no file at
        // folder/name plus requiredSuffix gives kFileMissing. For example, am3 in /t/run needs
        // /t/run/run_am3.wav, so run.wav alone fails.
        EXPECT_EQ(trainRequestWarning(trainer, row.kind, row.directory, exists), row.warning);
        // ASSERT stops the row here, because front() on an empty vector would be undefined.
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.front(), trainer);
    }
}

TEST(TrainRequest, FieldsMustBeDigits)
{
    const struct
    {
        // Each field must be a non-empty run of digits. A sign, a letter inside or a space fails,
        // and every bad field gives the same warning.
        std::string batch, times, delay, warning;
    } rows[] = {
        {"256", "5000", "0", ""},
        {"1024", "1", "480", ""},
        {"", "5000", "0", "Please Input Correct Content"},
        {"256", "", "0", "Please Input Correct Content"},
        {"256", "5000", "", "Please Input Correct Content"},
        {"256", "50a0", "0", "Please Input Correct Content"},
        {"256", "5000", "-1", "Please Input Correct Content"},
        {"25 6", "5000", "0", "Please Input Correct Content"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.batch + "|" + row.times + "|" + row.delay);
        EXPECT_EQ(trainFieldsWarning(row.batch, row.times, row.delay), row.warning);
    }
}

TEST(TrainRequest, CannotStartPutsTheReasonOnItsOwnLine)
{
    // The newline is added even for an empty reason, so the text then ends with it.
    EXPECT_EQ(cannotStartWarning("no terminal"), "Can Not Start Trainer\nno terminal");
    EXPECT_EQ(cannotStartWarning(""), "Can Not Start Trainer\n");
}

TEST(TrainRequest, AFolderWithTheFieldSeparatorIsRefused)
{
    // Only '?' is looked for, so an empty folder passes this check.
    EXPECT_EQ(trainDirectoryWarning("/t/run"), "");
    EXPECT_EQ(trainDirectoryWarning(""), "");
    // '?' separates the fields of the trainer argument, so a folder holding it would split into
    // extra fields.
    EXPECT_EQ(trainDirectoryWarning("/t/what?run"), "Please Select Directory Without ?");
    EXPECT_EQ(trainDirectoryWarning("?"), "Please Select Directory Without ?");
}

} // namespace
