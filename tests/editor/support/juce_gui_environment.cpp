#include <gtest/gtest.h>

#include "juce_gui_environment.h"

#include "editor/editor_globals.h"

#include <X11/Xlib.h>

namespace
{
std::unique_ptr<XvfbDisplay> sharedDisplay;

// JUCE installs its forgiving X error handler only in a standalone program;
// without it Xlib ends the test process at the first property request that
// names a window-manager atom a bare Xvfb does not have yet.
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

void JuceGuiEnvironment::SetUp()
{
    sharedDisplay = std::make_unique<XvfbDisplay>();
    juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    XSetErrorHandler(ignoreXError);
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
