#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>
#include <memory>

namespace halvex
{

// A device callback that records the first two input channels into a 16-bit
// stereo WAV at the device's rate and feeds them to a thumbnail. The audio
// thread only fills a FIFO; the thread "Audio Recorder Thread" writes it to
// disk. Adds no sound: its outputs are zeros. startRecording and stop run on
// the message thread.
class AudioRecorder : public juce::AudioIODeviceCallback
{
public:
    explicit AudioRecorder(juce::AudioThumbnail& thumbnailToFeed);
    ~AudioRecorder() override;

    // Replaces the file and starts writing into it. Writes nothing, and
    // leaves an existing file alone, while the device is stopped; writes
    // nothing when the file cannot be made.
    void startRecording(const juce::File& file);
    // Ends the recording; the samples already taken reach the file.
    void stop();

    bool isRecording() const
    {
        return activeWriter.load() != nullptr;
    }

    void
    audioDeviceIOCallbackWithContext(const float* const* inputChannelData, int numInputChannels,
                                     float* const* outputChannelData, int numOutputChannels,
                                     int numSamples,
                                     const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

private:
    juce::AudioThumbnail& thumbnail;
    juce::TimeSliceThread writerThread{"Audio Recorder Thread"};
    std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> threadedWriter;
    std::atomic<double> sampleRate{0.0};
    juce::int64 nextSampleNum = 0;
    juce::CriticalSection writerLock;
    std::atomic<juce::AudioFormatWriter::ThreadedWriter*> activeWriter{nullptr};
};

} // namespace halvex
