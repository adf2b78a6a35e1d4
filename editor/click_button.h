#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace halvex
{

// A text button that adds itself, visible and on top, to its parent and
// reports clicks to the given listener (which may be null).
class ClickButton : public juce::TextButton
{
public:
    ClickButton(juce::Component* parent, juce::Button::Listener* listener,
                const juce::String& text)
        : juce::TextButton(text)
    {
        setVisible(true);
        if (parent != nullptr)
        {
            parent->addAndMakeVisible(this);
        }
        if (listener != nullptr)
        {
            addListener(listener);
        }
    }
};

} // namespace halvex
