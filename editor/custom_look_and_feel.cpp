/*
 * Custom drawing for progress bars and group outlines. A square progress bar becomes a spinner
 * whose arc comes from spinnerArc at the current millisecond counter, so each repaint draws a
 * later frame. Any other bar falls back to LookAndFeel_V4. The group outline takes its geometry
 * from groupOutline and builds the path here, with a gap in the top edge where the caption goes.
 */
#include "editor/custom_look_and_feel.h"

#include "editor/logic/spinner_geometry.h"

namespace halvex
{

void CustomLookAndFeel::drawProgressBar(juce::Graphics& g, juce::ProgressBar& bar, int width,
                                        int height, double progress, const juce::String& text)
{
    // JUCE 7 has no per-bar style: a square bar is the circular kind.
    if (width == height)
    {
        // The spinner only advances when the bar repaints; the counter picks the frame.
        drawSpinner(g, bar, text, juce::Time::getMillisecondCounter());
        return;
    }
    juce::LookAndFeel_V4::drawProgressBar(g, bar, width, height, progress, text);
}

void CustomLookAndFeel::drawSpinner(juce::Graphics& g, juce::ProgressBar& bar,
                                    const juce::String& text, juce::uint32 milliseconds)
{
    const juce::Colour background = bar.findColour(juce::ProgressBar::backgroundColourId);
    const juce::Colour foreground = bar.findColour(juce::ProgressBar::foregroundColourId);

    // The area is 4 px in from each side, and size is the shorter side. A 60 by 60 bar gives a
    // radius of 26 around (30, 30), and the 8 px stroke reaches the bar's edge.
    const juce::Rectangle<float> area = bar.getLocalBounds().reduced(4).toFloat();
    const float size = juce::jmin(area.getWidth(), area.getHeight());
    const juce::Point<float> centre = area.getCentre();
    const SpinnerArc arc = spinnerArc(milliseconds);

    juce::Path ring;
    // The full ring in the background colour is the track the moving arc is drawn over.
    ring.addCentredArc(centre.x, centre.y, size / 2.0f, size / 2.0f, 0.0f, 0.0f,
                       juce::MathConstants<float>::twoPi, true);
    g.setColour(background);
    g.strokePath(ring, juce::PathStrokeType(8.0f));

    juce::Path path;
    path.addCentredArc(centre.x, centre.y, size / 2.0f, size / 2.0f, 0.0f,
                       juce::degreesToRadians(arc.startDegrees),
                       juce::degreesToRadians(arc.endDegrees), true);
    // The arc is turned about the centre by the frame's rotation, on top of its own start and end
    // angles.
    path.applyTransform(juce::AffineTransform::rotation(arc.rotationRadians, centre.x, centre.y));
    g.setColour(foreground);
    g.strokePath(path, juce::PathStrokeType(8.0f));

    if (text.isNotEmpty())
    {
        g.setColour(bar.findColour(juce::TextButton::textColourOffId));
        g.setFont(juce::Font(14.0f, juce::Font::italic));
        g.drawText(text, area, juce::Justification::centred, false);
    }
}

void CustomLookAndFeel::drawGroupComponentOutline(juce::Graphics& g, int width, int height,
                                                  const juce::String& text,
                                                  const juce::Justification& position,
                                                  juce::GroupComponent& group)
{
    const juce::Font font(15.0f);
    const float textWidth =
        text.isEmpty() ? 0.0f : std::ceil(font.getStringWidthFloat(text));
    const GroupOutline outline =
        groupOutline(width, height, font.getAscent(), textWidth,
                     position.testFlags(juce::Justification::horizontallyCentred),
                     position.testFlags(juce::Justification::right));

    const float x = outline.x;
    const float y = outline.y;
    const float w = outline.w;
    const float h = outline.h;
    const float cs = outline.cornerSize;
    const float cs2 = 2.0f * cs;
    const float tx = outline.textX;
    const float tw = outline.textWidth;

    juce::Path p;
    // The path starts at the right end of the caption's gap and runs along the top, down the right
    // side, along the bottom, up the left side, and back to the gap's left end, so nothing is
    // stroked under the text.
    p.startNewSubPath(x + tx + tw, y);
    p.lineTo(x + w - cs, y);
    p.addArc(x + w - cs2, y, cs2, cs2, 0.0f, juce::MathConstants<float>::halfPi);
    p.lineTo(x + w, y + h - cs);
    p.addArc(x + w - cs2, y + h - cs2, cs2, cs2, juce::MathConstants<float>::halfPi,
             juce::MathConstants<float>::pi);
    p.lineTo(x + cs, y + h);
    p.addArc(x, y + h - cs2, cs2, cs2, juce::MathConstants<float>::pi,
             juce::MathConstants<float>::pi * 1.5f);
    p.lineTo(x, y + cs);
    p.addArc(x, y, cs2, cs2, juce::MathConstants<float>::pi * 1.5f,
             juce::MathConstants<float>::twoPi);
    p.lineTo(x + tx, y);

    // A disabled group draws its outline and caption at half opacity.
    const float alpha = group.isEnabled() ? 1.0f : 0.5f;
    g.setColour(group.findColour(juce::GroupComponent::outlineColourId)
                    .withMultipliedAlpha(alpha));
    g.strokePath(p, juce::PathStrokeType(2.0f));

    g.setColour(group.findColour(juce::GroupComponent::textColourId).withMultipliedAlpha(alpha));
    g.setFont(font);
    // The caption fills the gap in the top 15 px and is shortened with an ellipsis if it is wider.
    g.drawText(text, juce::roundToInt(x + tx), 0, juce::roundToInt(tw), 15,
               juce::Justification::centred, true);
}

} // namespace halvex
