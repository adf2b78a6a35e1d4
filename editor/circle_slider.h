#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace halvex
{

// A rotary knob with its value box above and a caption in the middle. It adds
// itself to its parent; changes reach the owner's slider listener (which may
// be null) with the inner slider.
class CircleSlider : public juce::Component
{
public:
    CircleSlider(juce::Component* parent, juce::Slider::Listener* listener, double minimum,
                 double maximum, double interval, const juce::String& suffix,
                 const juce::String& captionText);

    void resized() override;

    juce::Label caption;
    juce::Slider slider;
};

// The knob colours shared by CircleSlider and HzDbComponent.
void setKnobColours(juce::Slider& knob);

} // namespace halvex
