// "Train" in the real program with a trainer that fails at once: the terminal
// it runs in stays open with the trainer's last words until the user presses
// Enter.
#include "tests/editor/program/halvex_yev_program.h"
#include "tests/editor/support/stand_in_trainer.h"

#include <chrono>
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

} // namespace
