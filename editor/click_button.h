#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <utility>

namespace halvex
{

// A text button that adds itself, visible and on top, to its parent and
// runs the given action (which may be empty) when clicked.
class ClickButton : public juce::TextButton
{
public:
    ClickButton(juce::Component* parent, const juce::String& text,
                std::function<void()> action = {})
        : juce::TextButton(text)
    {
        setVisible(true);
        if (parent != nullptr)
        {
            parent->addAndMakeVisible(this);
        }
        onClick = std::move(action);
    }
};

} // namespace halvex
