#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace halvex
{

// The training-signal player: plays one signal file through the device
// manager's outputs (converted to the device's rate, never looping) and shows
// its first channel with a moving cursor. Starts out empty; the page loads
// its signal, and a missing or unreadable file leaves it empty. The page
// drives playback through transportSource; everything runs on the message
// thread except the device callback and the read-ahead thread.
class AudioPlay : public juce::Component, public juce::ChangeListener, public juce::Timer
{
public:
    explicit AudioPlay(juce::AudioDeviceManager& deviceManager);
    ~AudioPlay() override;

    // Shows and loads the source (the thumbnail takes it over); false when
    // it holds no audio the basic formats read.
    bool loadSource(std::unique_ptr<juce::InputSource> source);
    // Stops playback and makes the source the transport's; false when it
    // cannot be read.
    bool openReader(juce::InputSource& source);
    // Stops playback and empties the player.
    void clearSource();

    bool hasSource() const
    {
        return readerSource != nullptr;
    }
    const juce::AudioThumbnail& waveform() const
    {
        return thumbnail;
    }

    void paint(juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void timerCallback() override;

private:
    juce::AudioThumbnailCache thumbnailCache{5};
    juce::AudioThumbnail thumbnail;
    juce::AudioDeviceManager& deviceManager;
    juce::AudioFormatManager formatManager;
    juce::TimeSliceThread readAheadThread{"Audio Play Thread"};
    juce::AudioSourcePlayer sourcePlayer;

public:
    juce::AudioTransportSource transportSource;

private:
    std::unique_ptr<juce::AudioFormatReaderSource> readerSource;
    juce::DrawableRectangle cursor;
    float drawWidth = 0.0f;
};

} // namespace halvex
