/*
 * Runs the real editor as a background process on an X display through the fixture's start and
 * wait helpers. The tests check the window's size, the settings folder it makes, how a named pipe
 * in place of its settings file is handled, that a second start exits, the failure without a
 * display, and the TRAIN tab's warning box. Every test that opens a window ends with
 * closeByClicking, so each of those also checks that the program exits with 0.
 */
#include "tests/editor/program/halvex_yev_program.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

TEST_F(HalvexYevProgram, OpensItsWindowMakesItsSettingsFolderAndClosesWithZero)
{
    const fs::path config = fs::path(HALVEX_BIN_DIR) / "Config";
    // Clearing the folder first means the DeviceConfig check below can only pass if the program
    // made the folder itself.
    fs::remove_all(config);

    auto editor = start("editor.log");
    const std::string window = waitForEditor(*editor, "editor.log");
    ASSERT_FALSE(window.empty()) << "no window titled " << kTitle;
    // 650 x 540 of content inside a 1-pixel border and the 26-pixel title bar.
    const Geometry g = geometryOf(window);
    // Width 652 is the 650 pixels of content plus the 1-pixel border on each side; height 568 is
    // 540 + 26 + 2.
    EXPECT_EQ(g.width, 650 + 2);
    EXPECT_EQ(g.height, 540 + 26 + 2);
    EXPECT_TRUE(fs::is_directory(config / "DeviceConfig"));

    EXPECT_FALSE(waitForTabs(*editor, window, "editor.log").tabs.empty());
    EXPECT_EQ(closeByClicking(*editor, window, 15000), 0);
}

TEST_F(HalvexYevProgram, ANamedPipeAsItsSettingsFileNeitherHoldsUpTheStartNorIsReplaced)
{
    const fs::path config = fs::path(HALVEX_BIN_DIR) / "Config";
    fs::remove_all(config);
    // The pipe goes with the folder however the test ends.
    const std::unique_ptr<const fs::path, void (*)(const fs::path*)> removeConfig(
        &config, [](const fs::path* folder) { fs::remove_all(*folder); });
    fs::create_directories(config / "DeviceConfig");
    const fs::path settings = config / "DeviceConfig/HalvexUtils.xml";
    // mkfifo fails if anything already exists at that path, which is why the folder is cleared
    // just above.
    ASSERT_EQ(mkfifo(settings.c_str(), 0644), 0);

    auto editor = start("editor.log");
    const std::string window = waitForEditor(*editor, "editor.log");
    // A non-blocking open for writing succeeds only while a reader is waiting on the pipe, and
    // closing it gives that reader end-of-file.
    if (window.empty())
    {
        // Release a start-up blocked on the pipe so that the program can end.
        const int writer = open(settings.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
        {
            close(writer);
        }
    }
    ASSERT_FALSE(window.empty()) << "the start-up waited on the pipe";
    EXPECT_FALSE(waitForTabs(*editor, window, "editor.log").tabs.empty());
    EXPECT_EQ(closeByClicking(*editor, window, 15000), 0);
    // Checks that the program, on closing, did not write a regular file over the pipe.
    EXPECT_EQ(fs::status(settings).type(), fs::file_type::fifo);
}

TEST_F(HalvexYevProgram, ASecondStartExitsWithZeroAndShowsNoSecondWindow)
{
    auto first = start("first.log");
    ASSERT_FALSE(waitForEditor(*first, "first.log").empty());

    auto second = start("second.log");
    // The second start must end by itself within 15 s, and only the first window may remain.
    EXPECT_EQ(second->waitForExit(15000), 0);
    EXPECT_EQ(windowsTitled(kTitle).size(), 1u);
    EXPECT_TRUE(first->running());

    EXPECT_EQ(closeByClicking(*first, windowsTitled(kTitle).front(), 15000), 0);
}

TEST_F(HalvexYevProgram, ClosingRightAfterTheStartEndsWithZero)
{
    auto editor = start("editor.log");
    const std::string window = waitForEditor(*editor, "editor.log");
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(closeByClicking(*editor, window, 15000), 0);
}

TEST_F(HalvexYevProgram, WithoutADisplayItSaysSoAndFails)
{
    // A bare "DISPLAY=" removes the variable from the child's environment without setting it
    // again.
    BackgroundProcess editor({kProgram}, scratch / "nodisplay.log", {"DISPLAY="});
    const int code = editor.waitForExit(15000);
    EXPECT_NE(code, 0);
    // waitForExit gives -1000 on a time-out and -2000 minus the signal number on a signal, so both
    // of those fail this check.
    EXPECT_GT(code, -1000) << "ended by a signal or hung";
    std::ifstream log(scratch / "nodisplay.log");
    std::string line;
    std::getline(log, line);
    EXPECT_NE(line.find("no X display"), std::string::npos) << line;
    std::string more;
    // The message must be the log's only line.
    EXPECT_FALSE(std::getline(log, more)) << "more than one line: " << more;
}

} // namespace

namespace
{

TEST_F(HalvexYevProgram, TrainTabRecordWithoutAFolderAsksForOne)
{
    auto editor = start("editor.log");
    const std::string window = waitForEditor(*editor, "editor.log");
    ASSERT_FALSE(window.empty());

    // "TRAIN" once the tabs are there, then "Record" (under the 30-pixel tab bar).
    ASSERT_TRUE(showTab(*editor, window, "editor.log", 1));
    const std::string warning =
        clickUntilShown(*editor, window, 80, 30 + 55, "Warning", "editor.log");
    ASSERT_FALSE(warning.empty()) << "no \"Please Select Directory First\" box";
    EXPECT_EQ(windowsTitled("Warning").size(), 1u);
    screenshot(scratch / "train-tab-warning.png");

    // Its "OK" hides the box (clicked again when a click is lost); then the
    // window closes as usual.
    const auto warningShown = [] { return !windowsTitled("Warning").empty(); };
    const Geometry box = geometryOf(warning);
    for (int clicks = 0; clicks < 10 && warningShown(); ++clicks)
    {
        // Screen coordinates: the box's horizontal centre, 38 pixels above its bottom edge.
        runProgramArgs({"xdotool", "mousemove", std::to_string(box.x + box.width / 2),
                        std::to_string(box.y + box.height - 38), "click", "1"});
        // Each click is given up to 2 s, checked every 100 ms, for the box to go, and there are at
        // most 10 clicks.
        for (int waited = 0; waited < 2000 && warningShown(); waited += 100)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    EXPECT_FALSE(warningShown()) << "\"OK\" left the box" << whatIsShown(*editor, "editor.log");
    EXPECT_EQ(closeByClicking(*editor, window, 15000), 0);
}

} // namespace
