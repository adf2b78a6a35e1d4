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
std::vector<std::string> windowsTitled(const std::string& title);
// The first window titled title, waited for up to timeoutMs; empty if none.
std::string waitForWindowTitled(const std::string& title, int timeoutMs);
Geometry geometryOf(const std::string& window);
// Clicks the close button of the editor's own title bar.
void clickClose(const std::string& window);
// Clicks close until the program ends (a click sent before a new window takes
// input is lost, and a user clicks again); its exit code, -1000 on time-out.
int closeByClicking(BackgroundProcess& program, const std::string& window, int timeoutMs);
