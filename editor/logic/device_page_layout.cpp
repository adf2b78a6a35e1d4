/*
 * Computes the boxes of the device page and of the impulse-response panel from their sizes. A
 * RowCutter stacks rows downward from the top, so rows past the bottom get zero height. The
 * amplifier controls fill the left part, and the column to its right holds the panel and the Link
 * button. Widths are clamped at zero for narrow pages.
 */
#include "editor/logic/device_page_layout.h"

#include <algorithm>
#include <cmath>

namespace halvex
{

namespace
{

int nearest(double x)
{
    return static_cast<int>(std::lround(x));
}

// Hands out rows from the top of a height: each takes what it asks or what remains.
class RowCutter
{
public:
    RowCutter(int top, int height) : y(top), bottom(top + std::max(0, height)) {}

    // The y of the row and its height.
    std::pair<int, int> take(int wanted)
    {
        // With bottom 100 and y at 90, asking for 30 gives 10, and later rows get 0; a negative
        // request also gives 0.
        const int h = std::clamp(wanted, 0, bottom - y);
        const int at = y;
        y += h;
        return {at, h};
    }

private:
    int y;
    int bottom;
};

} // namespace

DevicePageLayout devicePageLayout(int width, int height)
{
    DevicePageLayout l;
    const int w = width;
    const int h = height;
    const int right = nearest(0.8 * w);
    // For a 1000-wide page, right is 800, q is 241, column is 200 and left is 800, so the three
    // buttons of a row are 241 wide at x 10, 256 and 502.
    const int q = (w - 35) / 4;

    const int column = std::min(w, nearest(0.2 * w));
    const int left = w - column;
    const int panelTop = std::min(h, 70);
    l.irPanel = {left, panelTop, column, h - panelTop};

    RowCutter rows(0, h);
    const auto [y0, h0] = rows.take(30);
    l.ampCaption = {0, y0, left, h0};

    // Widths never go below zero, also on pages too narrow for the columns.
    const int a = std::max(0, std::min(left, q));
    const int b = std::max(0, std::min(left - a, q));
    const int c = std::max(0, std::min(left - a - b, q));
    const auto [y1, h1] = rows.take(30);
    l.initButton = {10, y1, a, h1};
    l.sendButton = {a + 15, y1, b, h1};
    l.saveButton = {a + b + 20, y1, c, h1};

    rows.take(5);
    const auto [y2, h2] = rows.take(30);
    l.importButton = {10, y2, a, h2};
    l.exportButton = {a + 15, y2, b, h2};
    l.ampSlotBox = {a + b + 20, y2, c, h2};

    l.linkButton = {right + 10, 10, std::max(0, w - right - 20), 50};

    for (Box& band : l.bands)
    {
        const auto [y, bandHeight] = rows.take(100);
        band = {0, y, left, bandHeight};
    }

    const auto [y3, v] = rows.take(100);
    // For left 800 and right 800, the range is 600 wide, mix 100 and level 100, filling the left
    // part.
    const int u = std::max(0, std::min(left, right - 200));
    const int m = std::max(0, std::min(left - u, 100));
    l.gainRange = {0, y3, u, v};
    l.mixKnob = {u, y3, m, v};
    l.levelKnob = {u + m, y3, std::max(0, std::min(left - u - m, 100)), v};

    l.dividerX = right + 4;
    l.dividerY = 70;
    return l;
}

IrPanelLayout irPanelLayout(int width, int height)
{
    IrPanelLayout l;
    // A 200-wide panel gives x 20 and an item width of 160, which centres the items.
    const int x = (width - nearest(0.8 * width)) / 2;
    const int itemWidth = std::max(0, width - nearest(0.2 * width));
    // Height 500 gives gaps of 50; below 250 the gap is negative, and those takes yield nothing.
    const int gap = (height - 250) / 5;

    RowCutter rows(0, height);
    auto item = [&](int itemHeight)
    {
        const auto [y, h] = rows.take(itemHeight);
        return Box{x, y, itemWidth, h};
    };
    l.irCaption = item(30);
    l.irImportButton = item(30);
    rows.take(gap);
    l.irSendButton = item(30);
    rows.take(gap);
    l.irSaveButton = item(30);
    rows.take(gap);
    const auto [knobY, knobHeight] = rows.take(100);
    l.irLevelKnob = {0, knobY, width, knobHeight};
    rows.take(gap);
    l.lengthBox = item(30);
    return l;
}

} // namespace halvex
