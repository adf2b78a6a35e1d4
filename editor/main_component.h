#pragma once

#include "editor/kestra_von_view.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <functional>
#include <memory>

namespace halvex
{

class CUSBConnect;

// Carries the start-up thread's "ready" to the message thread.
class EmptyMessage : public juce::Message
{
};

// The window's content: a "Loading..." spinner while the thread
// "MainComponent" opens the audio devices and creates the device connection,
// then the device view with its two tabs. Its own audio device plays silence.
class MainComponent : public juce::AudioAppComponent,
                      public juce::Thread,
                      public juce::MessageListener
{
public:
    MainComponent();
    ~MainComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& bufferToFill) override;
    void run() override;
    void handleMessage(const juce::Message& message) override;

    bool isReady() const
    {
        return deviceView != nullptr;
    }
    KestraVonView* view() const
    {
        return deviceView.get();
    }
    const juce::ProgressBar& spinner() const
    {
        return progressBar;
    }

    // Test seam: when set, the start-up thread calls it before opening
    // anything, so a test can hold the start-up while the window closes.
    static inline std::function<void()> beforeStartUp;

private:
    std::unique_ptr<KestraVonView> deviceView;
    std::unique_ptr<CUSBConnect> usbConnect;
    double progress = 1.0;
    juce::ProgressBar progressBar{progress};
};

} // namespace halvex
