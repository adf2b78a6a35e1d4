#pragma once

#include "tests/editor/support/child_process.h"

#include <string>
#include <vector>

// Driving the real editor on an X display with xdotool, as a user would.

struct Geometry
{
    int x = 0, y = 0, width = 0, height = 0;
};

// The ids of the shown windows whose whole title is exactly title.
// The mapped windows xdotool finds with this search ("--name", pattern or
// "--class", name).
std::vector<std::string> visibleWindows(const std::string& field, const std::string& pattern);
std::vector<std::string> windowsTitled(const std::string& title);
// The first window titled title, waited for up to timeoutMs; empty if none.
std::string waitForWindowTitled(const std::string& title, int timeoutMs);
Geometry geometryOf(const std::string& window);
// Clicks at a point of the window's content, which sits inside the editor's own 1-pixel
// border and 26-pixel title bar.
void clickContent(const std::string& window, int x, int y);
// Saves a picture of the whole screen to path, making its folder first; false on failure.
bool screenshot(const std::string& path);
// Clicks the close button of the editor's own title bar.
void clickClose(const std::string& window);
// Clicks close until the program ends (a click sent before a new window takes
// input is lost, and a user clicks again); its exit code, -1000 on time-out.
int closeByClicking(BackgroundProcess& program, const std::string& window, int timeoutMs);
