#pragma once

#include <cstdint>

namespace halvex
{

// The arc of the "Loading..." spinner at a millisecond counter: start and end
// in degrees (0 at twelve o'clock, clockwise) and the extra rotation of the
// whole arc about the centre.
struct SpinnerArc
{
    float startDegrees;
    float endDegrees;
    float rotationRadians;
};
SpinnerArc spinnerArc(std::uint32_t milliseconds);

// The outline of a group box of width x height: the rectangle (x, y, w, h)
// with round corners of cornerSize, broken at the top for the caption from
// x + textX over textWidth pixels. ascent is the caption font's ascent and
// captionWidth its text width in whole pixels (0 for no caption).
struct GroupOutline
{
    float x, y, w, h;
    float cornerSize;
    float textX;
    float textWidth;
};
GroupOutline groupOutline(int width, int height, float ascent, float captionWidth,
                          bool centred, bool rightAligned);

} // namespace halvex
