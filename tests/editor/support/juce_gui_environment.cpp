#include <gtest/gtest.h>

#include "tests/editor/support/juce_gui_environment.h"

#include "editor/editor_globals.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace
{
std::unique_ptr<XvfbDisplay> sharedDisplay;

// The editor program installs JUCE's X error handlers, which let harmless
// errors pass (such as a window-manager property on a display without a
// window manager); a test process is no JUCE application and would get
// Xlib's default handler, which ends the process.
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

void JuceGuiEnvironment::SetUp()
{
    // Never let an audio open start a JACK server of its own; suites that want
    // one start it themselves.
    setenv("JACK_NO_START_SERVER", "1", 0);
    sharedDisplay = std::make_unique<XvfbDisplay>();
    XSetErrorHandler(ignoreXError);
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
