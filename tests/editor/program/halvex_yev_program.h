#pragma once

#include <gtest/gtest.h>

#include "tests/editor/support/child_process.h"
#include "tests/editor/support/editor_window.h"
#include "tests/editor/support/xvfb_display.h"
#include "tests/support/test_support.h"

#include <memory>
#include <string>
#include <vector>

// The real HalvexYev program on a private Xvfb display of the test's own, with its output
// logged into the test's scratch folder; it never starts a JACK server of its own.
class HalvexYevProgram : public ::testing::Test
{
protected:
    static inline const std::string kProgram = std::string(HALVEX_BIN_DIR) + "/HalvexYev";
    static inline const std::string kTitle = "HalvexYev(1.0.7)";

    void SetUp() override
    {
        display = XvfbDisplay::privateServer();
    }

    std::unique_ptr<BackgroundProcess> start(const std::string& logName)
    {
        return std::make_unique<BackgroundProcess>(
            std::vector<std::string>{kProgram}, scratch / logName,
            std::vector<std::string>{"DISPLAY=" + display->name(), "JACK_NO_START_SERVER=1"});
    }

    // The first editor window, waited for; on a time-out the test fails with
    // the program's state and output.
    std::string waitForEditor(BackgroundProcess& editor, const std::string& logName)
    {
        const std::string window = waitForWindowTitled(kTitle, 20000);
        EXPECT_FALSE(window.empty())
            << "no window titled " << kTitle << "; running " << editor.running() << "; output:\n"
            << fileText(scratch / logName);
        return window;
    }

    std::unique_ptr<XvfbDisplay> display;
    ScratchFolder scratch;
};
