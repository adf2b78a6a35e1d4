#pragma once

#include <array>

namespace halvex
{

struct Box
{
    int x = 0, y = 0, width = 0, height = 0;

    bool operator==(const Box& other) const
    {
        return x == other.x && y == other.y && width == other.width && height == other.height;
    }
};

// Where the device page puts its parts in a page of width x height. The left part (width
// L = width - 20 %) holds the amplifier controls under the caption, the right column the
// Link button and, below 70 pixels, the impulse-response panel. Rows take their height or
// what remains, whichever is smaller.
struct DevicePageLayout
{
    Box irPanel;
    Box ampCaption;
    Box initButton, sendButton, saveButton;
    Box importButton, exportButton, ampSlotBox;
    Box linkButton;
    std::array<Box, 3> bands;
    Box gainRange, mixKnob, levelKnob;
    // The divider drawn by paint: x of the vertical line, y of the short horizontal one.
    int dividerX = 0;
    int dividerY = 0;
};
DevicePageLayout devicePageLayout(int width, int height);

// The impulse-response panel's column: caption, Import, Send, Save, Level knob and length
// box stacked from the top with equal gaps of (height - 250) / 5 before the last four.
struct IrPanelLayout
{
    Box irCaption, irImportButton, irSendButton, irSaveButton, irLevelKnob, lengthBox;
};
IrPanelLayout irPanelLayout(int width, int height);

} // namespace halvex
