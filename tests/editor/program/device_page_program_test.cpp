// The "AM&IR" tab of the real program on its own Xvfb: a screenshot of the page, and "Link"
// with no unit on the machine's MIDI ports.
#include <gtest/gtest.h>

#include "tests/editor/support/child_process.h"
#include "tests/editor/support/editor_window.h"
#include "tests/editor/support/xvfb_display.h"
#include "tests/support/test_support.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace
{

namespace fs = std::filesystem;

const std::string kProgram = std::string(HALVEX_BIN_DIR) + "/HalvexYev";
const fs::path kScreenshots = fs::path(HALVEX_BIN_DIR).parent_path() / "screenshots";

// A click at a point of the window's content: inside the editor's own 1-pixel border and
// 26-pixel title bar.
void clickContent(const std::string& window, int x, int y)
{
    runProgramArgs({"xdotool", "mousemove", "--window", window, std::to_string(x + 1),
                    std::to_string(y + 27), "click", "1"});
}

bool screenshot(const std::string& name)
{
    fs::create_directories(kScreenshots);
    return runProgramArgs({"import", "-window", "root", (kScreenshots / name).string()}).exitCode ==
           0;
}

TEST(DevicePageProgram, ShowsTheAmIrTabAndLinkWithoutAUnitSaysNoDeviceFound)
{
    const auto display = XvfbDisplay::privateServer();
    ScratchFolder scratch;
    BackgroundProcess editor({kProgram}, scratch / "editor.log",
                             {"DISPLAY=" + display->name(), "JACK_NO_START_SERVER=1"});
    const std::string window = waitForWindowTitled("HalvexYev(1.0.7)", 20000);
    ASSERT_FALSE(window.empty());
    // The start-up thread opens audio (none here) before the tabs appear.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    ASSERT_TRUE(screenshot("am_ir_tab.png"));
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
    ASSERT_TRUE(screenshot("am_ir_no_device_found.png"));
    EXPECT_TRUE(editor.running());

    runProgramArgs({"xdotool", "key", "--window", box, "Return"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(closeByClicking(editor, window, 15000), 0);
}

} // namespace
