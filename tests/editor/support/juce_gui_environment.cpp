#include <gtest/gtest.h>

#include "juce_gui_environment.h"

#include "editor/editor_globals.h"

#include <X11/Xlib.h>

namespace
{
std::unique_ptr<XvfbDisplay> sharedDisplay;

// JUCE installs an X error handler only in a standalone application; without one Xlib ends
// the process on the first harmless error (a bare Xvfb lacks WM_STATE, which JUCE asks for).
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

void JuceGuiEnvironment::SetUp()
{
    sharedDisplay = std::make_unique<XvfbDisplay>();
    XSetErrorHandler(ignoreXError);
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
