// "Train" in the real program with a trainer that fails at once: the terminal
// it runs in stays open with the trainer's last words until the user presses
// Enter. And Ctrl+C in that terminal, which stops the trainer but not the
// window.
#include "tests/editor/program/halvex_yev_program.h"
#include "tests/editor/support/stand_in_trainer.h"

#include "editor/logic/trainer_launcher.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace
{

namespace fs = std::filesystem;

// The terminal windows on the display (x-terminal-emulator is xterm here).
std::vector<std::string> terminalWindows()
{
    return visibleWindows("--class", "xterm");
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 100)
    {
        if (condition())
        {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return condition();
}

// Ignores a signal while alive.
class ScopedIgnoredSignal
{
public:
    explicit ScopedIgnoredSignal(int number)
        : number(number), previous(std::signal(number, SIG_IGN))
    {
    }
    ~ScopedIgnoredSignal()
    {
        std::signal(number, previous);
    }
    ScopedIgnoredSignal(const ScopedIgnoredSignal&) = delete;
    ScopedIgnoredSignal& operator=(const ScopedIgnoredSignal&) = delete;

private:
    int number;
    void (*previous)(int);
};

void clickAt(const Geometry& g, int x, int y)
{
    runProgramArgs({"xdotool", "mousemove", std::to_string(g.x + x), std::to_string(g.y + y)});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    runProgramArgs({"xdotool", "click", "1"});
}

TEST_F(HalvexYevProgram, TheTrainersWindowStaysOpenUntilEnterIsPressed)
{
    if (runProgramArgs({"sh", "-c", "command -v x-terminal-emulator || command -v xterm"})
            .output.empty())
    {
        GTEST_SKIP() << "no terminal emulator installed";
    }
    // A copy of the program whose trainers are stand-ins that fail, and a
    // training folder beside which the program starts (its folder chooser
    // opens there).
    const std::string program = scratch / "program";
    fs::create_directories(program + "/Morvik");
    fs::copy_file(kProgram, program + "/HalvexYev");
    for (const char* signal : {"ori.wav", "ori-drux.wav", "ori-ir.wav"})
    {
        ASSERT_EQ(runProgramArgs({"sox", "-n", "-r", "48000", "-b", "16", program + "/" + signal,
                                  "synth", "1", "sine", "440"})
                      .exitCode,
                  0);
    }
    writeStandInTrainer(program + "/Morvik/Morvik");
    writeStandInTrainer(program + "/Morvik/MorvikDRUX");
    const std::string captures = scratch / "captures";
    fs::create_directories(captures + "/amp");
    std::ofstream(captures + "/amp/amp.wav") << "pair";
    ScopedWorkingDirectory here(captures);

    BackgroundProcess editor(
        {program + "/HalvexYev"}, scratch / "editor.log",
        {"DISPLAY=" + display->name(), "JACK_NO_START_SERVER=1", "STAND_IN_EXIT_CODE=3"});
    const std::string window = waitForEditor(editor, "editor.log");
    ASSERT_FALSE(window.empty());

    // The "TRAIN" tab once the tabs are there, then "Select Train Directory".
    ASSERT_TRUE(showTab(editor, window, "editor.log", 1));
    ASSERT_FALSE(clickUntilShown(editor, window, 80, 50, "Select Directory", "editor.log").empty())
        << "no folder chooser";
    // The chooser lists the one folder "amp": pick it, then "Choose".
    const Geometry chooser = geometryOf(windowsTitled("Select Directory").front());
    clickAt(chooser, 68, 95);
    clickAt(chooser, chooser.width - 64, chooser.height - 25);
    ASSERT_TRUE(waitFor([] { return windowsTitled("Select Directory").empty(); }, 10000));

    // "Train", then "OK" in its window.
    clickContent(window, 225, 50 + 35);
    ASSERT_TRUE(waitFor([] { return !windowsTitled("Train").empty(); }, 10000))
        << "no Train window";
    const Geometry train = geometryOf(windowsTitled("Train").front());
    clickAt(train, train.width / 2 - 52, train.height - 35);

    const auto calls = waitForStandInCalls(program + "/Morvik", 1);
    ASSERT_EQ(calls.size(), 1u) << "no trainer started";
    EXPECT_EQ(calls[0].argv.back(), captures + "/amp?256?1000?0?0.001");
    // The trainer has ended; its window has not.
    ASSERT_TRUE(
        waitFor([&] { return !fs::exists("/proc/" + std::to_string(calls[0].pid)); }, 20000));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::vector<std::string> terminals = terminalWindows();
    ASSERT_EQ(terminals.size(), 1u) << "the trainer's window closed with it";
    screenshot(scratch / "trainer-window.png");

    // Enter closes it.
    runProgramArgs({"xdotool", "windowfocus", terminals.front()});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    runProgramArgs({"xdotool", "key", "Return"});
    EXPECT_TRUE(waitFor([] { return terminalWindows().empty(); }, 10000));

    EXPECT_EQ(closeByClicking(editor, window, 15000), 0);
}

// Ctrl+C pressed in the trainer's xterm reaches the trainer and the script
// holding the window alike: the trainer stops, and the window stays with how
// it ended until Enter, also through a second Ctrl+C.
TEST_F(HalvexYevProgram, CtrlCStopsTheTrainerAndItsWindowStaysUntilEnter)
{
    if (runProgramArgs({"sh", "-c", "command -v xterm"}).output.empty())
    {
        GTEST_SKIP() << "xterm is not installed";
    }
    // A pipe that breaks under the test (a helper whose reader is gone) fails
    // its call and so an assertion, instead of ending the test process.
    const ScopedIgnoredSignal pipes(SIGPIPE);
    const std::string trainerFolder = scratch / "program/Morvik";
    const std::string trainer = trainerFolder + "/MorvikDRUX";
    writeStandInTrainer(trainer);
    // The real xterm, keeping a copy of all it shows in a log (the launcher
    // sizes it by its name as it sizes xterm).
    const std::string terminal = scratch / "terminal/xterm";
    const std::string shown = scratch / "window.log";
    fs::create_directories(scratch / "terminal");
    std::ofstream(terminal) << "#!/bin/sh\nexec xterm -l -lf \"$WINDOW_LOG\" \"$@\"\n";
    fs::permissions(terminal, fs::perms::owner_all);
    const std::string dir = scratch / "captures/amp";
    fs::create_directories(dir);

    // A trainer at work until it is interrupted.
    setenv("STAND_IN_SECONDS", "600", 1);
    setenv("WINDOW_LOG", shown.c_str(), 1);
    const halvex::TrainerStart start =
        halvex::startTrainer(trainer, dir + "?256?5000?0?0.001?0", terminal, scratch / "log");
    unsetenv("STAND_IN_SECONDS");
    unsetenv("WINDOW_LOG");
    ASSERT_TRUE(start.started) << start.error;
    const auto calls = waitForStandInCalls(trainerFolder, 1);
    ASSERT_EQ(calls.size(), 1u) << "no trainer started";
    ASSERT_TRUE(waitFor([] { return terminalWindows().size() == 1; }, 30000)) << shownWindows();
    const std::string window = terminalWindows().front();
    const auto trainerGone = [&] { return !fs::exists("/proc/" + std::to_string(calls[0].pid)); };

    // xterm takes keys only from the keyboard focus (it refuses keys sent to
    // it from outside), so it is given the focus first; a key that misses is
    // pressed again, as a user would.
    const auto press = [&](const std::string& key)
    {
        runProgramArgs({"xdotool", "windowfocus", window});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        runProgramArgs({"xdotool", "key", key});
    };
    for (int presses = 0; presses < 10 && !trainerGone(); ++presses)
    {
        press("ctrl+c");
        waitFor(trainerGone, 6000);
    }
    ASSERT_TRUE(trainerGone()) << "Ctrl+C did not stop the trainer";
    const std::string endLine =
        "The trainer has ended (exit code 130). Press Enter to close this window.";
    EXPECT_TRUE(waitFor([&] { return fileText(shown).find(endLine) != std::string::npos; }, 20000))
        << fileText(shown);
    EXPECT_NE(fileText(shown).find("The trainer was stopped with Ctrl+C."), std::string::npos);
    ASSERT_EQ(terminalWindows().size(), 1u) << "the window closed with the trainer";

    // The terminal echoes each Ctrl+C it takes as "^C": the second one is
    // pressed until it shows after the end line. The window is then seen still
    // running: a key typed after it is echoed too, which a window whose script
    // ended with the Ctrl+C no longer does.
    const auto shownAfterTheEnd = [&]
    {
        const std::string text = fileText(shown);
        return text.substr(std::min(text.size(), text.find(endLine) + endLine.size()));
    };
    const auto pressUntilShown = [&](const std::string& key, const std::string& echo)
    {
        for (int presses = 0; presses < 10 && !terminalWindows().empty() &&
                              shownAfterTheEnd().find(echo) == std::string::npos;
             ++presses)
        {
            press(key);
            waitFor([&] { return shownAfterTheEnd().find(echo) != std::string::npos; }, 3000);
        }
        return shownAfterTheEnd().find(echo) != std::string::npos;
    };
    ASSERT_TRUE(pressUntilShown("ctrl+c", "^C")) << "no second Ctrl+C reached the window:\n"
                                                 << fileText(shown);
    ASSERT_TRUE(pressUntilShown("q", "^Cq")) << "a second Ctrl+C ended the window:\n"
                                             << fileText(shown);
    EXPECT_EQ(terminalWindows().size(), 1u) << "a second Ctrl+C closed the window";

    for (int presses = 0; presses < 5 && !terminalWindows().empty(); ++presses)
    {
        press("Return");
        waitFor([] { return terminalWindows().empty(); }, 6000);
    }
    EXPECT_TRUE(terminalWindows().empty()) << "Enter did not close the window";
}

} // namespace
