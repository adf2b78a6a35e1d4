#include <gtest/gtest.h>

#include "juce_gui_environment.h"

#include "editor/editor_globals.h"

namespace
{
std::unique_ptr<XvfbDisplay> sharedDisplay;
}

void JuceGuiEnvironment::SetUp()
{
    sharedDisplay = std::make_unique<XvfbDisplay>();
    juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
}

void JuceGuiEnvironment::TearDown()
{
    halvex::saveChooser.reset();
    halvex::openChooser.reset();
    halvex::settingsFile.reset();
    halvex::sharedDeviceManager.reset();
    juce.reset();
    sharedDisplay.reset();
}

const XvfbDisplay& JuceGuiEnvironment::display()
{
    return *sharedDisplay;
}

namespace
{
const auto* const environment = ::testing::AddGlobalTestEnvironment(new JuceGuiEnvironment);
}
