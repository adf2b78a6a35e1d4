/*
 * Computes drawing geometry for the loading spinner's arc from a millisecond counter. It also
 * computes a group box outline with a gap in its top edge for the caption.
 */
#include "editor/logic/spinner_geometry.h"

#include <algorithm>

namespace halvex
{

SpinnerArc spinnerArc(std::uint32_t milliseconds)
{
    // One degree per 10 ms, so a full cycle takes 3.6 seconds and n runs from 0 to just under 1.
    const float rotation = static_cast<float>((milliseconds / 10) % 360);
    const float n = rotation / 360.0f;
    const float offset = 22.5f;
    const float maxRotation = 315.0f;

    float start = rotation;
    float end = start + offset;
    // Below n 0.25 the arc stays 22.5 degrees long, up to 0.5 its end grows by up to 315, and from
    // 0.5 the start catches up: at 2,700 ms rotation is 270, end 607.5, start 427.5.
    if (n >= 0.25f && n < 0.5f)
    {
        end = start + offset + maxRotation * (n * 4.0f - 1.0f);
    }
    else if (n >= 0.5f && n <= 1.0f)
    {
        end = start + offset + maxRotation;
        start = end - offset - maxRotation * (1.0f - (n * 2.0f - 1.0f));
    }
    // The whole-arc rotation approaches 2.25π radians as n nears 1.
    return {start, end, n * 2.25f * 3.14159265358979323846f};
}

GroupOutline groupOutline(int width, int height, float ascent, float captionWidth, bool centred,
                          bool rightAligned)
{
    const float indent = 3.0f;
    const float textEdgeGap = 4.0f;
    GroupOutline o{};
    o.x = indent;
    o.y = ascent - 3.0f;
    o.w = std::max(0.0f, static_cast<float>(width) - 2.0f * indent);
    o.h = std::max(0.0f, static_cast<float>(height) - o.y - indent);
    // Corners shrink for small boxes: a box 6 pixels wide gets w 0 and cornerSize 0.
    o.cornerSize = std::min({5.0f, o.w * 0.5f, o.h * 0.5f});
    const float cs2 = 2.0f * o.cornerSize;
    // Example: a 40-pixel caption in a box 200 wide gives w 194, corner 5 and textWidth 48, so
    // textX is 9 left, 73 centred and 137 right-aligned.
    o.textWidth = captionWidth <= 0.0f
                      ? 0.0f
                      : std::clamp(captionWidth + 2.0f * textEdgeGap, 0.0f,
                                   std::max(0.0f, o.w - cs2 - 2.0f * textEdgeGap));
    o.textX = o.cornerSize + textEdgeGap;
    if (centred)
    {
        o.textX = o.cornerSize + (o.w - cs2 - o.textWidth) * 0.5f;
    }
    else if (rightAligned)
    {
        o.textX = o.w - o.cornerSize - o.textWidth - textEdgeGap;
    }
    return o;
}

} // namespace halvex
