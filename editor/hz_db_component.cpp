/*
 * Lays out one equaliser band, with a rotary frequency knob in the left quarter and a decibel
 * range editor in the other three quarters. The knob's value goes to the frequency callback only
 * when a drag ends. The decibel callback is handed straight to the range editor.
 */
#include "editor/hz_db_component.h"

#include "editor/circle_slider.h"

namespace halvex
{

HzDbComponent::HzDbComponent(double freqMin, double freqMax, double freqInterval, double dbMin,
                             double dbMax, double dbInterval, const juce::String& freqSuffix,
                             const juce::String& dbUnit,
                             RanageSlier::RangeCallback dbCallback,
                             std::function<void(double)> freqCallback)
    : juce::GroupComponent({}, {}),
      knob(juce::Slider::Rotary, juce::Slider::TextBoxAbove),
      onFreqChanged(std::move(freqCallback))
{
    addAndMakeVisible(knob);
    knob.setRange(freqMin, freqMax, freqInterval);
    knob.setTextValueSuffix(freqSuffix);
    knob.addListener(this);
    setKnobColours(knob);

    rangeSlider = std::make_unique<RanageSlier>(dbMin, dbMax, dbInterval, false, dbUnit, 1,
                                                std::move(dbCallback));
    addAndMakeVisible(*rangeSlider);
}

HzDbComponent::~HzDbComponent()
{
    knob.removeListener(this);
}

void HzDbComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int quarter = juce::roundToInt(0.25 * w);
    // The knob is moved down 8 pixels but keeps the full height. For example, width 400 gives a
    // 100-wide knob and a 300-wide range starting at x 100.
    knob.setBounds(0, 8, quarter, h);
    rangeSlider->setBounds(quarter, 0, juce::roundToInt(0.75 * w), h);
}

void HzDbComponent::sliderDragEnded(juce::Slider* changed)
{
    // Values set in code do not end a drag, so the callback only sees finished drags.
    if (changed == &knob && onFreqChanged)
    {
        onFreqChanged(knob.getValue());
    }
}

} // namespace halvex
