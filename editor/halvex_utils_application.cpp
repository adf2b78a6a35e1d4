/*
 * Runs the editor as a framework application. The constructor creates the shared device manager,
 * initialise opens the one main window, and shutdown and the destructor take down the process-wide
 * objects. The window installs its own look-and-feel as the desktop default for as long as it
 * lives. Its close button goes through the same quit path the system uses.
 */
#include "editor/halvex_utils_application.h"

#include "editor/editor_globals.h"
#include "editor/main_component.h"

namespace halvex
{

HalvexUtilsApplication::HalvexUtilsApplication()
{
    sharedDeviceManager = std::make_unique<juce::AudioDeviceManager>();
}

HalvexUtilsApplication::~HalvexUtilsApplication()
{
    sharedDeviceManager.reset();
    // The window is normally already gone after shutdown; resetting an empty pointer does nothing,
    // so this holds whether or not shutdown ran.
    mainWindow.reset();
    // Dialogs still open at exit go while the framework is still up.
    saveChooser.reset();
    openChooser.reset();
}

const juce::String HalvexUtilsApplication::getApplicationName()
{
    // With version "1.0.7" this gives "HalvexYev(1.0.7)", which becomes the window title.
    return "HalvexYev(" + getApplicationVersion() + ")";
}

const juce::String HalvexUtilsApplication::getApplicationVersion()
{
    return "1.0.7";
}

bool HalvexUtilsApplication::moreThanOneInstanceAllowed()
{
    return false;
}

void HalvexUtilsApplication::initialise(const juce::String&)
{
    mainWindow = std::make_unique<MainWindow>(getApplicationName());
}

void HalvexUtilsApplication::shutdown()
{
    settingsFile.reset();
    mainWindow.reset();
}

void HalvexUtilsApplication::anotherInstanceStarted(const juce::String&)
{
}

void HalvexUtilsApplication::systemRequestedQuit()
{
    // quit asks the framework to end the message loop, after which shutdown runs.
    quit();
}

HalvexUtilsApplication::MainWindow::MainWindow(const juce::String& title)
    : juce::DocumentWindow(title,
                           juce::Desktop::getInstance().getDefaultLookAndFeel().findColour(
                               juce::ResizableWindow::backgroundColourId),
                           juce::DocumentWindow::allButtons, true)
{
    setUsingNativeTitleBar(false);
    // Every component created from here on, the content below included, draws with the member
    // look-and-feel; the destructor removes it before the member dies.
    juce::Desktop::getInstance().setDefaultLookAndFeel(&lookAndFeel);
    // Passing true sizes the window to the content, and centreWithSize then reuses that size.
    setContentOwned(new MainComponent(), true);
    setResizable(false, false);
    centreWithSize(getWidth(), getHeight());
    setVisible(true);
}

HalvexUtilsApplication::MainWindow::~MainWindow()
{
    // The look-and-feel dies with the window: no component may keep using it.
    juce::Desktop::getInstance().setDefaultLookAndFeel(nullptr);
    clearContentComponent();
}

void HalvexUtilsApplication::MainWindow::closeButtonPressed()
{
    // The title-bar close goes through systemRequestedQuit, so both ways of closing end the same
    // way.
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

juce::JUCEApplicationBase* createApplication()
{
    return new HalvexUtilsApplication();
}

} // namespace halvex
