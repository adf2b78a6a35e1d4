/*
 * Builds a range control from a two-thumb slider flanked by caption and value labels, and keeps
 * the labels, the slider and the owner's callback in step. A drag refreshes the labels in
 * sliderValueChanged and reports the range once, in sliderDragEnded. A typed value is parsed and
 * clamped in editorHidden, then pushed to the slider and reported. setValues and every internal
 * label or slider update use dontSendNotification, so they do not loop back into these listeners.
 */
#include "editor/ranage_slier.h"

#include "editor/logic/range_values.h"

namespace halvex
{

// rangeMin and rangeMax keep the construction bounds, and editorHidden clamps typed values against
// them.
RanageSlier::RanageSlier(double minimum, double maximum, double interval, bool outline,
                         const juce::String& unitText, int decimalCount,
                         RangeCallback callback)
    : juce::GroupComponent({}, {}),
      onRangeChanged(std::move(callback)),
      slider(juce::Slider::TwoValueHorizontal, juce::Slider::NoTextBox),
      drawOutline(outline),
      unit(unitText),
      rangeMin(minimum),
      rangeMax(maximum),
      decimals(decimalCount)
{
    addAndMakeVisible(minValueLabel);
    addAndMakeVisible(maxValueLabel);
    addAndMakeVisible(slider);
    addAndMakeVisible(minCaption);
    addAndMakeVisible(maxCaption);

    // Both value labels open an editor on a single click, and the finished edit arrives in
    // editorHidden through this listener.
    for (juce::Label* label : {&minValueLabel, &maxValueLabel})
    {
        label->setEditable(true, false, false);
        label->addListener(this);
        label->setJustificationType(juce::Justification::centred);
    }

    slider.setColour(juce::Slider::backgroundColourId, juce::Colour(0xff7a7f83));
    slider.setColour(juce::Slider::trackColourId, juce::Colour(0xffe6ebea));
    slider.setRange(minimum, maximum, interval);
    slider.addListener(this);

    minCaption.setJustificationType(juce::Justification::centred);
    maxCaption.setJustificationType(juce::Justification::centred);
    minCaption.setText("Min", juce::dontSendNotification);
    maxCaption.setText("Max", juce::dontSendNotification);
}

RanageSlier::~RanageSlier()
{
    // Detaches this object from the listener lists of its own slider and labels.
    slider.removeListener(this);
    minValueLabel.removeListener(this);
    maxValueLabel.removeListener(this);
}

juce::String RanageSlier::valueText(double value) const
{
    return fixedValueText(value, decimals, unit.toStdString());
}

void RanageSlier::setValues(double minimum, double maximum)
{
    // Lets the owner show a range set elsewhere; onRangeChanged is not called.
    minValueLabel.setText(valueText(minimum), juce::dontSendNotification);
    maxValueLabel.setText(valueText(maximum), juce::dontSendNotification);
    slider.setMinAndMaxValues(minimum, maximum, juce::dontSendNotification);
}

void RanageSlier::paint(juce::Graphics& g)
{
    if (drawOutline)
    {
        getLookAndFeel().drawGroupComponentOutline(g, getWidth(), getHeight(), getText(),
                                                   getTextLabelPosition(), *this);
    }
}

void RanageSlier::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // The layout is in fifths. With w = 500 and h = 60, m = 20, each side column is 100 wide and
    // the slider spans x 100 to 400 over the full height. The captions sit at y 10 and the value
    // labels at y 30.
    const int m = (h - 20) / 2;
    const int fifth = juce::roundToInt(0.2 * w);
    const int right = juce::roundToInt(0.8 * w);
    minCaption.setBounds(0, m - 10, fifth, 20);
    minValueLabel.setBounds(0, m + 10, fifth, 20);
    slider.setBounds(fifth, 0, juce::roundToInt(0.6 * w), h);
    maxCaption.setBounds(right, m - 10, fifth, 20);
    maxValueLabel.setBounds(right, m + 10, fifth, 20);
}

void RanageSlier::sliderValueChanged(juce::Slider* changed)
{
    // Runs on every move during a drag and only refreshes the labels; the callback waits for
    // sliderDragEnded.
    if (changed != &slider)
    {
        return;
    }
    minValueLabel.setText(valueText(slider.getMinValue()), juce::dontSendNotification);
    maxValueLabel.setText(valueText(slider.getMaxValue()), juce::dontSendNotification);
}

void RanageSlier::sliderDragEnded(juce::Slider* changed)
{
    if (changed == &slider && onRangeChanged)
    {
        onRangeChanged(slider.getMinValue(), slider.getMaxValue());
    }
}

void RanageSlier::editorHidden(juce::Label* label, juce::TextEditor&)
{
    // Both ends start from the current thumbs, so the untouched side keeps its value and the
    // edited side is clamped against it.
    double lower = slider.getMinValue();
    double upper = slider.getMaxValue();
    const double typed = parseTypedValue(label->getText().toStdString());
    double shown = 0.0;
    if (label == &minValueLabel)
    {
        lower = shown = limitLowerValue(typed, rangeMin, upper);
    }
    else if (label == &maxValueLabel)
    {
        upper = shown = limitUpperValue(typed, lower, rangeMax);
    }
    else
    {
        // Any other label changes nothing and reports nothing.
        return;
    }
    // The edited label is rewritten with the clamped value in short form, so an out-of-range entry
    // shows its corrected value.
    label->setText(shortValueText(shown, unit.toStdString()), juce::dontSendNotification);
    slider.setMinAndMaxValues(lower, upper, juce::dontSendNotification);
    if (onRangeChanged)
    {
        onRangeChanged(lower, upper);
    }
}

} // namespace halvex
