#pragma once

#include "editor/audio_recorder.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace halvex
{

// The recorder panel: owns the recorder on the device manager, shows both
// recorded channels as they grow (left above right) across the expected
// length, and ends a recording by itself once it has grown longer than that.
// Message thread only.
class AudioRecord : public juce::Component, public juce::ChangeListener
{
public:
    explicit AudioRecord(juce::AudioDeviceManager& deviceManager);
    ~AudioRecord() override;

    // Records into recordingFile.
    void start();
    // Ends the recording; marks it finished when it outlasted expectedLength.
    void stop();

    void setRecordingFile(const juce::File& file)
    {
        recordingFile = file;
    }
    void setExpectedLength(double seconds)
    {
        expectedLength = seconds;
    }
    double getExpectedLength() const
    {
        return expectedLength;
    }
    bool isFinished() const
    {
        return finished;
    }
    bool isRecording() const
    {
        return recorder.isRecording();
    }
    const juce::AudioThumbnail& waveform() const
    {
        return thumbnail;
    }

    void paint(juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

private:
    juce::AudioFormatManager formatManager;
    juce::AudioThumbnailCache thumbnailCache{10};
    juce::AudioThumbnail thumbnail{512, formatManager, thumbnailCache};
    double expectedLength = 0.0;
    bool finished = false;
    juce::File recordingFile;
    juce::AudioDeviceManager& deviceManager;
    AudioRecorder recorder{thumbnail};
    float drawWidth = 0.0f;
};

} // namespace halvex
