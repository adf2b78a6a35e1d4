/*
 * Converts a layout Box into a juce::Rectangle with identical position and size.
 */
#pragma once

#include "editor/logic/device_page_layout.h"

#include <juce_graphics/juce_graphics.h>

namespace halvex
{

inline juce::Rectangle<int> toRectangle(const Box& box)
{
    return {box.x, box.y, box.width, box.height};
}

} // namespace halvex
