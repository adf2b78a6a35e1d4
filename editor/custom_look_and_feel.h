#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace halvex
{

// The editor's one look-and-feel: LookAndFeel_V4 with its own circular
// "Loading..." spinner (square bars; wider bars draw V4's linear bar) and a
// group outline whose caption font uses the legacy metrics.
class CustomLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawProgressBar(juce::Graphics& g, juce::ProgressBar& bar, int width, int height,
                         double progress, const juce::String& text) override;
    void drawGroupComponentOutline(juce::Graphics& g, int width, int height,
                                   const juce::String& text,
                                   const juce::Justification& position,
                                   juce::GroupComponent& group) override;

    // The spinner at a given millisecond counter, so a drawing can be repeated.
    static void drawSpinner(juce::Graphics& g, juce::ProgressBar& bar, const juce::String& text,
                            juce::uint32 milliseconds);
};

} // namespace halvex
