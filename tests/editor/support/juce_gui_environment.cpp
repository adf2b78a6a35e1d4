#include <gtest/gtest.h>

#include "tests/editor/support/watchdog.h"
#include "tests/editor/support/xvfb_display.h"

#include "editor/editor_globals.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <memory>

namespace
{

// The editor program installs JUCE's X error handlers, which let harmless
// errors pass (such as a window-manager property on a display without a
// window manager); a test process is no JUCE application and would get
// Xlib's default handler, which ends the process.
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

// The editor suites' process: an X display (a private Xvfb when none is set),
// JUCE's GUI initialised on the test thread, which plays the message thread,
// and the editor's process-wide objects released at the end.
class JuceGuiEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // Never let an audio open start a JACK server of its own; suites that want
        // one start it themselves.
        setenv("JACK_NO_START_SERVER", "1", 0);
        display = std::make_unique<XvfbDisplay>();
        XSetErrorHandler(ignoreXError);
        {
            // The display answered a client just now; JUCE's own connection
            // gets a limit all the same.
            const Watchdog limit("JUCE's start on the display " + display->name(), 60000);
            juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        }
        XSetErrorHandler(ignoreXError);
    }

    void TearDown() override
    {
        halvex::saveChooser.reset();
        halvex::openChooser.reset();
        halvex::settingsFile.reset();
        halvex::sharedDeviceManager.reset();
        juce.reset();
        display.reset();
    }

private:
    std::unique_ptr<XvfbDisplay> display;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new JuceGuiEnvironment);

} // namespace
