/*
 * Builds a rotary knob whose slider fills the component, with the caption laid over its centre.
 */
#include "editor/circle_slider.h"

namespace halvex
{

void setKnobColours(juce::Slider& knob)
{
    knob.setColour(juce::Slider::rotarySliderFillColourId, juce::Colour(0xffe6ebea));
    knob.setColour(juce::Slider::rotarySliderOutlineColourId, juce::Colour(0xff7a7f83));
}

CircleSlider::CircleSlider(juce::Component* parent, juce::Slider::Listener* listener,
                           double minimum, double maximum, double interval,
                           const juce::String& suffix, const juce::String& captionText)
    : slider(juce::Slider::Rotary, juce::Slider::TextBoxAbove)
{
    slider.setRange(minimum, maximum, interval);
    setVisible(true);
    // With a null parent the knob is visible but not attached until something adds it.
    if (parent != nullptr)
    {
        parent->addAndMakeVisible(this);
    }
    slider.setTextValueSuffix(suffix);
    setKnobColours(slider);
    if (listener != nullptr)
    {
        slider.addListener(listener);
    }
    addAndMakeVisible(slider);
    caption.setJustificationType(juce::Justification::centred);
    caption.setText(captionText, juce::dontSendNotification);
    addAndMakeVisible(caption);
}

void CircleSlider::resized()
{
    slider.setBounds(0, 0, getWidth(), getHeight());
    caption.setSize(35, 20);
    // A 100 by 100 knob centres the 35 by 20 caption at (50, 60), so its top-left corner is at
    // (33, 50), inside the ring below the value box.
    caption.setCentrePosition(juce::roundToInt(0.5 * getWidth()),
                              juce::roundToInt(0.6 * getHeight()));
}

} // namespace halvex
