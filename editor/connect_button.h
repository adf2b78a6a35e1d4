#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace halvex
{

// A text button with a connection light centred at its top: green while
// connected is true, grey otherwise. The owner sets connected and repaints.
class ConnectButton : public juce::TextButton
{
public:
    explicit ConnectButton(const juce::String& text) : juce::TextButton(text)
    {
    }

    void paint(juce::Graphics& g) override;

    // The light's box for a button of that width: (width / 2 - 5, 5, 10, 10).
    static juce::Rectangle<int> lightBounds(int width)
    {
        return {width / 2 - 5, 5, 10, 10};
    }

    bool connected = false;
};

} // namespace halvex
