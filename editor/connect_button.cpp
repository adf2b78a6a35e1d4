/*
 * Draws the normal button, then the connection light over it at lightBounds.
 */
#include "editor/connect_button.h"

namespace halvex
{

void ConnectButton::paint(juce::Graphics& g)
{
    juce::TextButton::paint(g);
    g.setColour(juce::Colour(connected ? 0xff008000 : 0xff808080));
    g.fillEllipse(lightBounds(getWidth()).toFloat());
}

} // namespace halvex
