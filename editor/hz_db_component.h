#pragma once

#include "editor/ranage_slier.h"

#include <functional>
#include <memory>

namespace halvex
{

// One equaliser band: a frequency knob (reported when a drag ends) beside a
// decibel range (reported whenever the range editor reports). The group text
// is the band's name, drawn by the look-and-feel.
class HzDbComponent : public juce::GroupComponent, public juce::Slider::Listener
{
public:
    HzDbComponent(double freqMin, double freqMax, double freqInterval, double dbMin,
                  double dbMax, double dbInterval, const juce::String& freqSuffix,
                  const juce::String& dbUnit, RanageSlier::RangeCallback onDbRangeChanged,
                  std::function<void(double)> onFreqChanged);
    ~HzDbComponent() override;

    void resized() override;
    void sliderValueChanged(juce::Slider*) override
    {
    }
    void sliderDragEnded(juce::Slider* changed) override;

    std::unique_ptr<RanageSlier> rangeSlider;
    juce::Slider knob;
    std::function<void(double)> onFreqChanged;
};

} // namespace halvex
