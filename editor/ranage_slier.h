#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace halvex
{

// A two-value range slider between editable "Min" and "Max" fields. Drags show
// values with a fixed number of decimals and report the range when the mouse
// is released; a typed value is limited to the allowed range and the other
// thumb, shown in short form and reported at once. setValues reports nothing.
class RanageSlier : public juce::GroupComponent,
                    public juce::Slider::Listener,
                    public juce::Label::Listener
{
public:
    using RangeCallback = std::function<void(double, double)>;

    RanageSlier(double minimum, double maximum, double interval, bool drawOutline,
                const juce::String& unit, int decimals, RangeCallback onRangeChanged);
    ~RanageSlier() override;

    void setValues(double minimum, double maximum);

    void paint(juce::Graphics& g) override;
    void resized() override;
    void sliderValueChanged(juce::Slider* changed) override;
    void sliderDragEnded(juce::Slider* changed) override;
    void labelTextChanged(juce::Label*) override
    {
    }
    void editorHidden(juce::Label* label, juce::TextEditor& editor) override;

    RangeCallback onRangeChanged;
    juce::Label minValueLabel;
    juce::Label maxValueLabel;
    juce::Label minCaption;
    juce::Label maxCaption;
    juce::Slider slider;
    bool drawOutline;
    juce::String unit;
    double rangeMin;
    double rangeMax;
    int decimals;

private:
    juce::String valueText(double value) const;
};

} // namespace halvex
