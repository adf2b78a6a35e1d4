/*
 * Drives the training page through its public controls on the desktop, from a scratch program
 * folder holding sox-made signals and trainer scripts from writeStandInTrainer that record how
 * they were started. Each test presses buttons and pumps the message loop until the expected
 * window appears or hides. It then checks the warning boxes, the train window's fields, the player
 * and recorder panels, and the recorded trainer starts. The fixture puts a terminal script first
 * on PATH, runs everything from the scratch folder, and restores PATH afterwards.
 */
#include <gtest/gtest.h>

#include "tests/editor/support/message_pump.h"
#include "tests/editor/support/stand_in_trainer.h"
#include "tests/support/test_support.h"

#include "editor/audio_component.h"
#include "editor/editor_globals.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace
{

using namespace halvex;
namespace fs = std::filesystem;

// The page on the test's display, with its program folder in a scratch folder:
// training signals of 1, 2 and 3 seconds made by sox, and stand-in trainers
// in Morvik/ that record how they were started.
class TrainPage : public ::testing::Test
{
protected:
    // The shared device manager exists before the page opens and is released after it in TearDown;
    // the 1, 2 and 3 second signals give the player lengths the kind tests expect.
    void SetUp() override
    {
        sharedDeviceManager = std::make_unique<juce::AudioDeviceManager>();
        makeSignal("ori.wav", 1.0);
        makeSignal("ori-drux.wav", 2.0);
        makeSignal("ori-ir.wav", 3.0);
        writeStandInTrainer(trainer("Morvik"));
        writeStandInTrainer(trainer("MorvikDRUX"));
        // A stand-in terminal first on the path: a real one would stay open
        // after every stand-in trainer until the suite's display goes.
        writeStandInTrainer(scratch / "terminal/x-terminal-emulator", true);
        const char* path = std::getenv("PATH");
        previousPath = path != nullptr ? path : "/usr/bin:/bin";
        // Prepends the scratch terminal folder so its script is found before any installed
        // terminal; previousPath falls back to a default when PATH is unset, so TearDown always
        // has a value to restore.
        setenv("PATH", (scratch / "terminal:" + previousPath).c_str(), 1);
        openPage();
    }

    // Destroys the page and pumps messages before releasing the shared device manager and
    // restoring PATH, reversing SetUp.
    void TearDown() override
    {
        page.reset();
        pumpMessages(50);
        sharedDeviceManager.reset();
        setenv("PATH", previousPath.c_str(), 1);
    }

    void openPage()
    {
        page.reset();
        // The 650 by 510 size set here is what the layout test computes its rectangles from.
        page = std::make_unique<AudioComponent>(juce::File(programFolder()));
        page->setBounds(0, 0, 650, 510);
        page->addToDesktop(0);
        page->setVisible(true);
    }

    // Makes a 48 kHz, 16-bit, 440 Hz sine of the given length with sox; a non-zero exit marks the
    // test failed.
    void makeSignal(const std::string& name, double seconds)
    {
        fs::create_directories(programFolder());
        const ProgramRun r =
            runProgramArgs({"sox", "-n", "-r", "48000", "-b", "16", programFolder() + "/" + name,
                            "synth", std::to_string(seconds), "sine", "440"});
        ASSERT_EQ(r.exitCode, 0) << name;
    }

    std::string programFolder() const
    {
        return scratch / "program";
    }
    std::string trainerFolder() const
    {
        return programFolder() + "/Morvik";
    }
    std::string trainer(const std::string& name) const
    {
        return trainerFolder() + "/" + name;
    }

    // A training folder holding the given files (named <folder name><suffix>).
    std::string captureFolder(const std::string& name,
                              const std::vector<std::string>& suffixes = {})
    {
        // Each file is named after the folder plus a suffix, so captureFolder("amp", {".wav"})
        // makes captures/amp/amp.wav holding the text pair.
        const std::string dir = scratch / ("captures/" + name);
        fs::create_directories(dir);
        for (const std::string& suffix : suffixes)
        {
            std::ofstream(dir + "/" + name + suffix) << "pair";
        }
        return dir;
    }

    void useFolder(const std::string& dir)
    {
        page->chooseTrainDirectory(juce::File(juce::String::fromUTF8(dir.c_str())));
    }

    void selectKind(int index)
    {
        page->modelKindControl().setSelectedItemIndex(index, juce::sendNotificationSync);
    }

    // Calls onClick directly, so the page reacts synchronously instead of through a click event;
    // TheButtonsReachThePage covers the real click path.
    void press(juce::Button& button)
    {
        button.onClick();
    }

    void expectWarning(const juce::String& text)
    {
        juce::AlertWindow* box = page->warningBox();
        ASSERT_NE(box, nullptr) << "no warning, expected " << text;
        EXPECT_EQ(box->getName(), "Warning");
        EXPECT_EQ(box->getDescription(), "Warning. " + text);
        EXPECT_TRUE(box->isCurrentlyModal());
        EXPECT_EQ(box->getNumButtons(), 1);
    }

    // Counts visible warning boxes across the whole desktop, so a box the page left behind would
    // be counted too.
    static int visibleWarnings()
    {
        int count = 0;
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        {
            auto* box =
                dynamic_cast<juce::AlertWindow*>(juce::Desktop::getInstance().getComponent(i));
            count += box != nullptr && box->isVisible() && box->getName() == "Warning" ? 1 : 0;
        }
        return count;
    }

    // Presses "Train", expects the window and ends it with the result; the
    // window's fields are set by adjust first.
    void train(int result, const std::function<void(juce::AlertWindow&)>& adjust = {})
    {
        press(page->trainControl());
        juce::AlertWindow* window = page->trainDialog();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(window->isCurrentlyModal());
        if (adjust)
        {
            adjust(*window);
        }
        // Any result other than 1 cancels, and the window then has up to ten seconds to hide.
        window->triggerButtonClick(result == 1 ? "OK" : "Cancel");
        ASSERT_TRUE(pumpMessagesUntil([window] { return !window->isVisible(); }, 10000));
    }

    // Pumps the message loop in 10 ms steps while waiting for count recorded starts.
    std::vector<StandInCall> waitForStarts(std::size_t count)
    {
        return waitForStandInCalls(trainerFolder(), count, [] { pumpMessages(10); });
    }

    // Constructed before workingDirectory and destroyed after it, so the folder exists while it is
    // the working directory.
    ScratchFolder scratch;
    // Trainers start here, so whatever a shell made of a folder name stays here.
    ScopedWorkingDirectory workingDirectory{scratch.path};
    std::string previousPath;
    std::unique_ptr<AudioComponent> page;
};

// Item ids run from 1 while indices run from 0, so selectKind(0) selects id 1, am2, which is the
// default.
TEST_F(TrainPage, StartsIdleWithItsControlsLaidOut)
{
    EXPECT_EQ(page->selectDirectoryControl().getButtonText(), "Select Train Directory");
    EXPECT_EQ(page->audioSettingControl().getButtonText(), "Audio Setting");
    EXPECT_EQ(page->recordControl().getButtonText(), "Record");
    EXPECT_EQ(page->trainControl().getButtonText(), "Train");
    EXPECT_EQ(page->trainDirectory(), "");
    EXPECT_FALSE(page->trainDirectoryControl().isEditableOnSingleClick());
    EXPECT_FALSE(page->trainDirectoryControl().isEditableOnDoubleClick());
    juce::ComboBox& kinds = page->modelKindControl();
    ASSERT_EQ(kinds.getNumItems(), 5);
    const char* items[] = {"am2", "am3", "ir1024", "ir2048", "nam_to_am3"};
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(kinds.getItemText(i), items[i]);
        EXPECT_EQ(kinds.getItemId(i), i + 1);
    }
    EXPECT_EQ(kinds.getSelectedId(), 1);
    EXPECT_FALSE(page->isCapturing());

    // The player loads the am2 signal by itself; nothing is recorded yet.
    EXPECT_TRUE(page->playerPanel().hasSource());
    EXPECT_TRUE(pumpMessagesUntil(
        [this] { return page->playerPanel().waveform().getTotalLength() > 0.0; }, 10000));
    EXPECT_NEAR(page->playerPanel().waveform().getTotalLength(), 1.0, 1e-6);
    EXPECT_EQ(page->recorderPanel().waveform().getTotalLength(), 0.0);

    using R = juce::Rectangle<int>;
    // The two panels split the height below the 80-pixel button rows: r = (510 - 80) / 2 = 215,
    // with the recorder at y 75 and the player at y 80 + 215 = 295, both 215 high.
    const int r = (510 - 80) / 2;
    const std::pair<juce::Component*, R> layout[] = {
        {&page->selectDirectoryControl(), R(10, 5, 140, 30)},
        {&page->trainDirectoryControl(), R(150, 5, 650 - 160, 30)},
        {&page->recordControl(), R(10, 40, 140, 30)},
        {&page->trainControl(), R(155, 40, 140, 30)},
        {&page->audioSettingControl(), R(300, 40, 140, 30)},
        {&page->modelKindControl(), R(445, 40, 140, 30)},
        {&page->recorderPanel(), R(0, 75, 650, r)},
        {&page->playerPanel(), R(0, 80 + r, 650, 510 - 80 - r)},
    };
    for (const auto& [child, bounds] : layout)
    {
        EXPECT_EQ(child->getBounds(), bounds) << child->getName();
        EXPECT_TRUE(child->isVisible());
        EXPECT_EQ(child->getParentComponent(), page.get());
    }

    // Too small a page: every strip is cut from what is left of it.
    page->setSize(300, 60);
    for (const auto& [child, bounds] : layout)
    {
        EXPECT_TRUE(page->getLocalBounds().contains(child->getBounds()))
            << child->getBounds().toString();
    }
}

// Without a folder, Record warns first; for Train, a missing Morvik trainer is reported before a
// missing training file.
TEST_F(TrainPage, WarningsComeInTheirOrder)
{
    // No folder: "Record" asks for one; "Train" first wants the old trainer.
    press(page->recordControl());
    expectWarning("Please Select Directory First");
    EXPECT_FALSE(page->isCapturing());

    fs::remove(trainer("Morvik"));
    useFolder(captureFolder("amp", {".wav"}));
    press(page->trainControl());
    expectWarning("Morvik do not exit");

    writeStandInTrainer(trainer("Morvik"));
    // An empty File clears the folder, so the trainer check passes and the file check fails.
    page->chooseTrainDirectory(juce::File());
    press(page->trainControl());
    expectWarning("File do not exit");

    // Each kind wants its own file: the other kinds' files do not count.
    const std::string required[] = {".wav", "_am3.wav", "_ir1024.wav", "_ir2048.wav", ".nam"};
    // Kind k needs required[k]; each folder holds the other four files, so every kind must warn,
    // and adding its own file then lets the train window open.
    for (int kind = 0; kind < 5; ++kind)
    {
        SCOPED_TRACE(kind);
        std::vector<std::string> others;
        for (int other = 0; other < 5; ++other)
        {
            if (other != kind)
            {
                others.push_back(required[other]);
            }
        }
        const std::string name = "kind" + std::to_string(kind);
        useFolder(captureFolder(name, others));
        selectKind(kind);
        juce::AlertWindow* lastWindow = page->trainDialog();
        press(page->trainControl());
        expectWarning("File do not exit");
        EXPECT_EQ(visibleWarnings(), 1) << "the new box replaces the last one";
        // A warning must not open a window, so the dialog pointer stays whatever the previous
        // iteration left.
        EXPECT_EQ(page->trainDialog(), lastWindow) << "no window after a warning";

        std::ofstream(scratch / ("captures/" + name + "/" + name + required[kind])) << "pair";
        train(0);
        EXPECT_NE(page->trainDialog(), nullptr);
    }
    // Every window in the loop was cancelled, so no trainer may have started.
    EXPECT_TRUE(standInCalls(trainerFolder()).empty());
}

// triggerClick goes through the button's asynchronous click, hence the pump before checking the
// warning.
TEST_F(TrainPage, TheButtonsReachThePage)
{
    page->recordControl().triggerClick();
    ASSERT_TRUE(pumpMessagesUntil([this] { return page->warningBox() != nullptr; }, 10000));
    expectWarning("Please Select Directory First");

    // "OK" puts the box away, though the page keeps it.
    juce::AlertWindow* box = page->warningBox();
    box->triggerButtonClick("OK");
    ASSERT_TRUE(pumpMessagesUntil([box] { return !box->isVisible(); }, 10000));
    EXPECT_FALSE(box->isCurrentlyModal());
    EXPECT_EQ(page->warningBox(), box);
}

// nam_to_am3 (index 4) loads no signal, and Record under it neither warns nor starts a capture.
TEST_F(TrainPage, RecordDoesNothingForNamToAm3EvenDuringACapture)
{
    const std::string dir = captureFolder("amp");
    useFolder(dir);
    selectKind(4);
    EXPECT_FALSE(page->playerPanel().hasSource());
    press(page->recordControl());
    EXPECT_EQ(page->warningBox(), nullptr);
    EXPECT_FALSE(page->isCapturing());
    EXPECT_EQ(page->recordControl().getButtonText(), "Record");

    // A capture started under another kind cannot be stopped under nam_to_am3.
    selectKind(1);
    press(page->recordControl());
    ASSERT_TRUE(page->isCapturing());
    EXPECT_EQ(page->recordControl().getButtonText(), "Stop");
    // 2.0 seconds is the length of the signal made for am3, kind 1.
    EXPECT_NEAR(page->recorderPanel().getExpectedLength(), 2.0, 1e-9);
    selectKind(4);
    press(page->recordControl());
    EXPECT_TRUE(page->isCapturing());
    EXPECT_EQ(page->recordControl().getButtonText(), "Stop");
    // Any kind other than 4 lets Record stop the capture again.
    selectKind(2);
    press(page->recordControl());
    EXPECT_FALSE(page->isCapturing());
    EXPECT_EQ(page->recordControl().getButtonText(), "Record");
    // No audio device: nothing was written.
    EXPECT_FALSE(fs::exists(dir + "/amp_am3.wav"));
}

// Each step changes the signal: kind 1 gives 2 s, kinds 3 and 2 give 3 s, kind 0 gives 1 s and
// kind 4 gives none. Before each change a capture is started, which also starts playback, so the
// test can see that the change stops it.
TEST_F(TrainPage, AKindChangeLoadsItsSignalAndStopsThePlayback)
{
    useFolder(captureFolder("amp"));
    AudioPlay& player = page->playerPanel();
    const struct
    {
        int kind;
        double seconds; // 0: the player is empty
    } steps[] = {{1, 2.0}, {3, 3.0}, {2, 3.0}, {0, 1.0}, {4, 0.0}, {3, 3.0}};
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.kind);
        if (player.hasSource())
        {
            press(page->recordControl());
            ASSERT_TRUE(page->isCapturing());
            ASSERT_TRUE(player.transportSource.isPlaying());
        }
        selectKind(step.kind);
        EXPECT_FALSE(player.transportSource.isPlaying());
        EXPECT_EQ(player.hasSource(), step.seconds > 0.0);
        if (step.seconds > 0.0)
        {
            EXPECT_TRUE(
                pumpMessagesUntil([&] { return player.waveform().getTotalLength() > 0.0; }, 10000));
            EXPECT_NEAR(player.waveform().getTotalLength(), step.seconds, 1e-6);
        }
        else
        {
            EXPECT_EQ(player.waveform().getTotalLength(), 0.0);
        }
        // The kind change leaves the capture itself alone.
        if (page->isCapturing())
        {
            EXPECT_EQ(page->recordControl().getButtonText(), "Stop");
            // Record is ignored under kind 4, so the capture is stopped under kind 0 and the
            // step's kind is restored.
            selectKind(step.kind == 4 ? 0 : step.kind);
            press(page->recordControl());
            selectKind(step.kind);
        }
        EXPECT_FALSE(page->isCapturing());
    }
}

// times defaults to 1000 for am2 and 5000 for the other kinds, while every other field has the
// same default for all kinds.
TEST_F(TrainPage, TheTrainWindowOffersTheKindsDefaultsAndCancelStartsNothing)
{
    const std::string required[] = {".wav", "_am3.wav", "_ir1024.wav", "_ir2048.wav", ".nam"};
    useFolder(
        captureFolder("amp", {required[0], required[1], required[2], required[3], required[4]}));
    for (int kind = 0; kind < 5; ++kind)
    {
        SCOPED_TRACE(kind);
        selectKind(kind);
        train(0,
              [kind](juce::AlertWindow& window)
              {
                  EXPECT_EQ(window.getName(), "Train");
                  juce::ComboBox* batch = window.getComboBoxComponent("batchsize");
                  juce::ComboBox* rate = window.getComboBoxComponent("learningRate");
                  ASSERT_NE(batch, nullptr);
                  ASSERT_NE(rate, nullptr);
                  EXPECT_EQ(batch->getNumItems(), 3);
                  EXPECT_EQ(batch->getText(), "256");
                  EXPECT_EQ(batch->getItemText(2), "1024");
                  EXPECT_EQ(rate->getText(), "FAST");
                  EXPECT_EQ(rate->getItemText(1), "MIDDLE");
                  EXPECT_EQ(rate->getItemText(2), "SLOW");
                  EXPECT_EQ(window.getTextEditorContents("times"), kind == 0 ? "1000" : "5000");
                  EXPECT_EQ(window.getTextEditorContents("delay"), "0");
                  EXPECT_EQ(window.getNumButtons(), 2);
              });
        EXPECT_EQ(page->warningBox(), nullptr);
    }
    // Whatever a cancelled window might have started would be there by now,
    // before this accepted one's start.
    train(1);
    // After five cancelled windows and one accepted, exactly one start must be recorded, even
    // after a further 500 ms; kind 4 was selected last, so the argument ends in ?4.
    const auto calls = waitForStarts(1);
    pumpMessages(500);
    EXPECT_EQ(standInCalls(trainerFolder()).size(), 1u);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv.back(), page->trainDirectory().toStdString() + "?256?5000?0?0.001?4");
}

// The expected argument joins the folder and the window's values with '?'. am2 has five fields and
// runs Morvik; the other kinds add a sixth field, 0 for am3 and 4 for nam_to_am3, and run
// MorvikDRUX. Comparing the whole argv checks that each folder name arrives as a single argument.
TEST_F(TrainPage, EachAcceptedTrainStartsTheKindsTrainerWithExactlyOneArgument)
{
    std::size_t expectedStarts = 0;
    for (const std::string& name : kHostileFolderNames)
    {
        for (const int kind : {0, 1, 4})
        {
            SCOPED_TRACE(name + " / kind " + std::to_string(kind));
            const std::string dir = captureFolder(name, {".wav", "_am3.wav", ".nam"});
            useFolder(dir);
            ASSERT_EQ(page->trainDirectory().toStdString(), dir);
            selectKind(kind);
            // Two accepted presses in a row: two trainers on the same folder.
            train(1);
            train(1);
            expectedStarts += 2;
            // calls accumulates across iterations, so each iteration looks for exactly two matches
            // among all starts so far.
            const auto calls = waitForStarts(expectedStarts);
            ASSERT_EQ(calls.size(), expectedStarts);
            const std::string expected =
                kind == 0 ? dir + "?256?1000?0?0.001"
                          : dir + "?256?5000?0?0.001?" + std::to_string(kind == 1 ? 0 : 4);
            const std::string program = trainer(kind == 0 ? "Morvik" : "MorvikDRUX");
            int matching = 0;
            for (const StandInCall& call : calls)
            {
                if (call.argv == std::vector<std::string>{program, expected})
                {
                    ++matching;
                }
            }
            EXPECT_EQ(matching, 2) << "expected " << program << " " << expected;
        }
    }
    // No file named pwned may appear anywhere under the scratch folder, where the trainers run.
    EXPECT_FALSE(holdsFileNamed(scratch.path, "pwned"));
    EXPECT_EQ(page->warningBox(), nullptr);
}

// Batch indices 1 and 2 give 512 and 1024, and rate indices 1 and 2 give 0.0005 and 0.0002. times
// and delay pass through exactly as typed, leading zeros and large values included, and kind 3
// ends the argument in ?3.
TEST_F(TrainPage, ThePresetsAndTypedFieldsReachTheArgument)
{
    const std::string dir = captureFolder("amp", {"_ir2048.wav"});
    useFolder(dir);
    selectKind(3);
    const struct
    {
        int batch, rate;
        std::string times, delay, argument;
    } cases[] = {
        {1, 1, "0", "12", "?512?0?12?0.0005?3"},
        {2, 2, "99999999999", "007", "?1024?99999999999?007?0.0002?3"},
    };
    std::size_t starts = 0;
    for (const auto& c : cases)
    {
        train(1,
              [&c](juce::AlertWindow& window)
              {
                  window.getComboBoxComponent("batchsize")->setSelectedItemIndex(c.batch);
                  window.getComboBoxComponent("learningRate")->setSelectedItemIndex(c.rate);
                  window.getTextEditor("times")->setText(c.times);
                  window.getTextEditor("delay")->setText(c.delay);
              });
        const auto calls = waitForStarts(++starts);
        bool found = false;
        for (const StandInCall& call : calls)
        {
            // Starts pile up across cases, so the matching call may be any of them.
            found = found || call.argv.back() == dir + c.argument;
        }
        EXPECT_TRUE(found) << c.argument;
    }
}

// Signs, exponents, decimals, surrounding spaces and empty text are all refused with the same
// warning.
TEST_F(TrainPage, FieldsThatAreNotAllDigitsWarnAndStartNothing)
{
    useFolder(captureFolder("amp", {"_am3.wav"}));
    selectKind(1);
    const struct
    {
        std::string field, text;
    } cases[] = {
        {"times", "-5"}, {"times", "1e3"}, {"times", "2.5"}, {"times", " 5"},
        {"times", "5 "}, {"times", ""},    {"delay", "-1"},  {"delay", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.field + " '" + c.text + "'");
        train(1,
              [&c](juce::AlertWindow& window) { window.getTextEditor(c.field)->setText(c.text); });
        expectWarning("Please Input Correct Content");
        // The next window starts from the defaults again.
        press(page->trainControl());
        EXPECT_EQ(page->trainDialog()->getTextEditorContents("times"), "5000");
        EXPECT_EQ(page->trainDialog()->getTextEditorContents("delay"), "0");
        page->trainDialog()->triggerButtonClick("Cancel");
        juce::AlertWindow* window = page->trainDialog();
        ASSERT_TRUE(pumpMessagesUntil([window] { return !window->isVisible(); }, 10000));
    }
    // Gives any wrongly started trainer 300 ms to record itself before checking that none did.
    pumpMessages(300);
    EXPECT_TRUE(standInCalls(trainerFolder()).empty());
}

// '?' separates the fields of the trainer's argument, so a folder containing one is refused and
// the previous folder is kept.
TEST_F(TrainPage, AFolderHoldingAQuestionMarkIsRefused)
{
    const std::string good = captureFolder("amp");
    useFolder(good);
    useFolder(captureFolder("what?amp"));
    expectWarning("Please Select Directory Without ?");
    EXPECT_EQ(page->trainDirectory().toStdString(), good);
}

// Kind 1 uses MorvikDRUX, so removing it makes the accepted window fail to start a trainer, and
// the warning names the program's path.
TEST_F(TrainPage, ATrainerThatCannotStartIsReported)
{
    fs::remove(trainer("MorvikDRUX"));
    useFolder(captureFolder("amp", {"_am3.wav"}));
    selectKind(1);
    train(1);
    juce::AlertWindow* box = page->warningBox();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->getDescription().startsWith("Warning. Can Not Start Trainer\n"));
    EXPECT_TRUE(box->getDescription().contains(trainer("MorvikDRUX")));
}

// Finds the chooser box on the desktop; exitModalState(0) cancels it, which must clear the folder,
// after which both buttons warn as they do with no folder.
TEST_F(TrainPage, CancellingTheFolderChooserEmptiesTheFolder)
{
    useFolder(captureFolder("amp", {".wav"}));
    press(page->selectDirectoryControl());
    juce::FileChooserDialogBox* dialog = nullptr;
    ASSERT_TRUE(pumpMessagesUntil(
        [&dialog]
        {
            for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            {
                auto* c = juce::Desktop::getInstance().getComponent(i);
                if (auto* box = dynamic_cast<juce::FileChooserDialogBox*>(c))
                {
                    dialog = box;
                }
            }
            return dialog != nullptr && dialog->isShowing();
        },
        10000));
    EXPECT_EQ(dialog->getName(), "Select Directory");
    dialog->exitModalState(0);
    ASSERT_TRUE(pumpMessagesUntil([this] { return page->trainDirectory().isEmpty(); }, 10000));

    press(page->recordControl());
    expectWarning("Please Select Directory First");
    press(page->trainControl());
    expectWarning("File do not exit");
}

// Finds the dialog by its title among the desktop's windows, checks its content, then closes it
// and pumps messages so it goes before TearDown.
TEST_F(TrainPage, AudioSettingOpensTheDeviceDialog)
{
    press(page->audioSettingControl());
    juce::DialogWindow* dialog = nullptr;
    ASSERT_TRUE(pumpMessagesUntil(
        [&dialog]
        {
            for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            {
                auto* c = juce::Desktop::getInstance().getComponent(i);
                if (auto* window = dynamic_cast<juce::DialogWindow*>(c);
                    window != nullptr && window->getName() == "Audio Settings")
                {
                    dialog = window;
                }
            }
            return dialog != nullptr;
        },
        10000));
    auto* selector =
        dynamic_cast<juce::AudioDeviceSelectorComponent*>(dialog->getContentComponent());
    ASSERT_NE(selector, nullptr);
    EXPECT_FALSE(dialog->isResizable());
    dialog->exitModalState(0);
    pumpMessages(50);
}

// Destroys the page while its train window is still open; after 300 ms of messages, no trainer may
// have started.
TEST_F(TrainPage, ATrainWindowOutlivedByNoPageStartsNothing)
{
    useFolder(captureFolder("amp", {".wav"}));
    press(page->trainControl());
    ASSERT_NE(page->trainDialog(), nullptr);
    page.reset();
    pumpMessages(300);
    EXPECT_TRUE(standInCalls(trainerFolder()).empty());
}

} // namespace
