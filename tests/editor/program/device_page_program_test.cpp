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
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    ASSERT_TRUE(screenshot((kScreenshots / "am_ir_tab.png").string()));
    EXPECT_TRUE(waitForWindowTitled("Warning", 1000).empty());

    // "Link" sits at the top of the right-hand column, under the 30-pixel tab bar.
    // A click sent while the window still settles is lost; a user clicks again.
    std::string box;
    for (int tries = 0; tries < 10 && box.empty(); ++tries)
    {
        clickContent(window, 585, 30 + 35);
        box = waitForWindowTitled("Warning", 1000);
    }
    ASSERT_FALSE(box.empty()) << "no \"Warning\" box after Link";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(screenshot((kScreenshots / "am_ir_no_device_found.png").string()));
    EXPECT_TRUE(editor->running());

    runProgramArgs({"xdotool", "key", "--window", box, "Return"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(closeByClicking(*editor, window, 15000), 0);
}

} // namespace
