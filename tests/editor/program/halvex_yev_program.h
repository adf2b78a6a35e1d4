#pragma once

#include <gtest/gtest.h>

#include "tests/editor/support/child_process.h"
#include "tests/editor/support/editor_window.h"
#include "tests/editor/support/xvfb_display.h"
#include "tests/support/test_support.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The real HalvexYev program on a private Xvfb display of the test's own, with its output
// logged into the test's scratch folder; it never starts a JACK server of its own. The
// waits on the program each have a short limit and fail saying what was shown.
class HalvexYevProgram : public ::testing::Test
{
protected:
    static inline const std::string kProgram = std::string(HALVEX_BIN_DIR) + "/HalvexYev";
    static inline const std::string kTitle = "HalvexYev(1.0.7)";
    // Where the screenshots a failure takes are kept.
    static inline const std::filesystem::path kFailureShots =
        std::filesystem::path(HALVEX_BIN_DIR).parent_path() / "screenshots/failures";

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
            << "no window titled " << kTitle << whatIsShown(editor, logName);
        return window;
    }

    // What the display and the program show now, for a failure message: the
    // shown windows, a screenshot kept under build/screenshots/failures,
    // whether the program runs, and its output.
    std::string whatIsShown(BackgroundProcess& program, const std::string& logName)
    {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::filesystem::path shot =
            kFailureShots / (std::string(test->test_suite_name()) + "." + test->name() + ".png");
        const bool saved = screenshot(shot.string());
        return "\nshown windows:\n" + shownWindows() +
               "screenshot: " + (saved ? shot.string() : "none taken") + "\nthe program " +
               (program.running() ? "runs" : "has ended") + "; its output:\n" +
               fileText(scratch / logName);
    }

    // Waits until the window shows its tabs (the start-up thread is done) and
    // has stopped moving; the tab bar, or no tabs and a failure.
    TabBar waitForTabs(BackgroundProcess& editor, const std::string& window,
                       const std::string& logName)
    {
        TabBar bar;
        Geometry last;
        for (int waited = 0; waited < 60000; waited += 200)
        {
            const Geometry now = geometryOf(window);
            bar = tabBarOf(window);
            if (!bar.tabs.empty() && now.width > 0 && now.x == last.x && now.y == last.y &&
                now.width == last.width && now.height == last.height)
            {
                return bar;
            }
            last = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ADD_FAILURE() << "the window's tabs did not show within 60 s; its tab bar read \""
                      << bar.seen << "\"" << whatIsShown(editor, logName);
        return {};
    }

    // Brings tab index to the front by clicking it as a user would, again
    // when a click is lost; false, and a failure, when it never comes.
    bool showTab(BackgroundProcess& editor, const std::string& window, const std::string& logName,
                 int index)
    {
        TabBar bar = waitForTabs(editor, window, logName);
        if (bar.tabs.size() <= static_cast<std::size_t>(index))
        {
            return false;
        }
        const auto [from, to] = bar.tabs[static_cast<std::size_t>(index)];
        for (int clicks = 0; clicks < 10 && bar.front != index; ++clicks)
        {
            clickContent(window, (from + to) / 2, 15);
            for (int waited = 0; waited < 2000 && bar.front != index; waited += 100)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                bar = tabBarOf(window);
            }
        }
        EXPECT_EQ(bar.front, index)
            << "tab " << index << " did not come to the front after 10 "
            << "clicks; the tab bar read \"" << bar.seen << "\"" << whatIsShown(editor, logName);
        return bar.front == index;
    }

    // Clicks a point of the window's content until a window titled title
    // shows (a click sent before the program takes input is lost, and a user
    // clicks again); its id, or empty and a failure.
    std::string clickUntilShown(BackgroundProcess& editor, const std::string& window, int x, int y,
                                const std::string& title, const std::string& logName)
    {
        for (int clicks = 0; clicks < 10; ++clicks)
        {
            clickContent(window, x, y);
            const std::string shown = waitForWindowTitled(title, 3000);
            if (!shown.empty())
            {
                return shown;
            }
        }
        ADD_FAILURE() << "no window titled \"" << title << "\" after 10 clicks at " << x << "," << y
                      << whatIsShown(editor, logName);
        return {};
    }

    std::unique_ptr<XvfbDisplay> display;
    ScratchFolder scratch;
};
