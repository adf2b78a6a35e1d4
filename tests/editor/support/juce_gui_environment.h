#pragma once

#include "tests/editor/support/xvfb_display.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The editor suites' process: an X display (a private Xvfb when none is set),
// JUCE's GUI initialised on the test thread, which plays the message thread,
// and the editor's process-wide objects released at the end.
class JuceGuiEnvironment : public ::testing::Environment
{
public:
    void SetUp() override;
    void TearDown() override;

    static const XvfbDisplay& display();

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};
