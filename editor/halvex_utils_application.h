#pragma once

#include "editor/custom_look_and_feel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace halvex
{

// The editor application: one window titled HalvexYev(1.0.7), one instance per
// machine. Its constructor creates sharedDeviceManager; its destructor
// releases it. A second start never calls initialise, only shutdown.
class HalvexUtilsApplication : public juce::JUCEApplication
{
public:
    HalvexUtilsApplication();
    ~HalvexUtilsApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted(const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    // The editor's one window: fixed size around the main component, centred,
    // drawn with the editor's look-and-feel and its own title bar.
    class MainWindow : public juce::DocumentWindow
    {
    public:
        explicit MainWindow(const juce::String& title);
        ~MainWindow() override;
        void closeButtonPressed() override;

    private:
        CustomLookAndFeel lookAndFeel;
    };

private:
    std::unique_ptr<MainWindow> mainWindow;
};

juce::JUCEApplicationBase* createApplication();

} // namespace halvex
