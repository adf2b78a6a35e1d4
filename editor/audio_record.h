#pragma once

#include "editor/audio_recorder.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace halvex
{

// The recorder panel: owns the recorder on the device manager, shows both
// recorded channels as they grow (left above right) across the expected
// length, and ends a recording by itself once it holds that length and the
// device's round trip, so that a signal played as it starts is in it whole.
// Message thread only.
class AudioRecord : public juce::Component, public juce::ChangeListener
{
public:
    explicit AudioRecord(juce::AudioDeviceManager& deviceManager);
    ~AudioRecord() override;

    // Records into recordingFile.
    void start();
    // Ends the recording; marks it finished when it holds the whole
    // expected length.
    void stop();
    // Whether start can record: the device runs with two active inputs.
    bool hasTwoInputs() const
    {
        return recorder.hasTwoInputs();
    }
    bool isDeviceRunning() const
    {
        return recorder.isDeviceRunning();
    }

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
    // Samples in the running or last recording.
    juce::int64 recordedSamples() const
    {
        return recorder.recordedSamples();
    }
    const juce::AudioThumbnail& waveform() const
    {
        return thumbnail;
    }

    void paint(juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

private:
    bool holdsExpectedLength() const;

    juce::AudioFormatManager formatManager;
    juce::AudioThumbnailCache thumbnailCache{10};
    juce::AudioThumbnail thumbnail{512, formatManager, thumbnailCache};
    double expectedLength = 0.0;
    // The recording's length, in samples, at which it ends by itself.
    juce::int64 targetSamples = 0;
    bool finished = false;
    juce::File recordingFile;
    juce::AudioDeviceManager& deviceManager;
    AudioRecorder recorder{thumbnail};
    float drawWidth = 0.0f;
};

} // namespace halvex
