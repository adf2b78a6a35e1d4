// The "AM&IR" tab of the real program on its own Xvfb: a screenshot of the page, and "Link"
// with no unit on the machine's MIDI ports.
#include "tests/editor/program/halvex_yev_program.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace
{

namespace fs = std::filesystem;

using DevicePageProgram = HalvexYevProgram;

const fs::path kScreenshots = fs::path(HALVEX_BIN_DIR).parent_path() / "screenshots";

TEST_F(DevicePageProgram, ShowsTheAmIrTabAndLinkWithoutAUnitSaysNoDeviceFound)
{
    auto editor = start("editor.log");
    const std::string window = waitForEditor(*editor, "editor.log");
    ASSERT_FALSE(window.empty());
    // The start-up thread opens audio (none here) before the tabs appear.
    ASSERT_FALSE(waitForTabs(*editor, window, "editor.log").tabs.empty());
    ASSERT_TRUE(screenshot((kScreenshots / "am_ir_tab.png").string()));
    EXPECT_TRUE(waitForWindowTitled("Warning", 1000).empty());

    // "Link" sits at the top of the right-hand column, under the 30-pixel tab bar.
    const std::string box = clickUntilShown(*editor, window, 585, 30 + 35, "Warning", "editor.log");
    ASSERT_FALSE(box.empty()) << "no \"Warning\" box after Link";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(screenshot((kScreenshots / "am_ir_no_device_found.png").string()));
    EXPECT_TRUE(editor->running());

    // Return ends the box (pressed again when a key is lost).
    for (int presses = 0; presses < 10 && !windowsTitled("Warning").empty(); ++presses)
    {
        runProgramArgs({"xdotool", "key", "--window", box, "Return"});
        for (int waited = 0; waited < 2000 && !windowsTitled("Warning").empty(); waited += 100)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    EXPECT_TRUE(windowsTitled("Warning").empty())
        << "Return left the box" << whatIsShown(*editor, "editor.log");
    EXPECT_EQ(closeByClicking(*editor, window, 15000), 0);
}

} // namespace
