#pragma once

#include "tests/editor/support/child_process.h"

#include <string>
#include <vector>

// Driving the real editor on an X display with xdotool, as a user would. Each
// call to an X tool ends within a short limit, so a display that stops
// answering fails the test instead of hanging it.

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
// A window's picture in 8-bit RGB, as the display holds it; empty when none
// could be taken.
struct Picture
{
    int width = 0, height = 0;
    std::string rgb; // rows of width * 3 bytes
    // The pixel at x, y of the window as 0xRRGGBB, -1 outside the picture.
    long at(int x, int y) const;
};
Picture pictureOf(const std::string& window);

// The editor window's tab bar as drawn: where each tab lies along the bar and
// which is in front; no tabs while the window still shows "Loading...".
struct TabBar
{
    // Content x of each tab's first and last pixel.
    std::vector<std::pair<int, int>> tabs;
    int front = -1;
    // The bar's row read as front (F), back (B) and other (.) pixels, for a
    // failure message.
    std::string seen;
};
TabBar tabBarOf(const std::string& window);

// The shown windows, one line each: id, geometry and title.
std::string shownWindows();
// Saves a picture of the whole screen to path, making its folder first; false on failure.
bool screenshot(const std::string& path);
// Clicks the close button of the editor's own title bar.
void clickClose(const std::string& window);
// Clicks close until the program ends (a click sent before a new window takes
// input is lost, and a user clicks again); its exit code, -1000 on time-out.
int closeByClicking(BackgroundProcess& program, const std::string& window, int timeoutMs);
