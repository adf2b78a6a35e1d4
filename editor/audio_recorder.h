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
    // leaves an existing file alone, while the device is stopped or delivers
    // fewer than two active inputs; writes nothing when the file cannot be
    // made.
    void startRecording(const juce::File& file);
    // Ends the recording; the samples already taken reach the file.
    void stop();

    bool isRecording() const
    {
        return activeWriter.load() != nullptr;
    }
    // The device runs and delivers at least the two inputs a recording takes.
    bool hasTwoInputs() const
    {
        return sampleRate.load() > 0.0 && activeInputs.load() >= 2;
    }
    bool isDeviceRunning() const
    {
        return sampleRate.load() > 0.0;
    }
    // Samples taken since the recording started.
    juce::int64 recordedSamples() const
    {
        return nextSampleNum.load();
    }
    // Samples the recording must hold beyond a signal's own length so that
    // the signal's end, delayed by the trip out of the device and back in,
    // is still in it: the device's input and output latency and two blocks.
    int roundTripSamples() const
    {
        return roundTrip.load();
    }
    double deviceSampleRate() const
    {
        return sampleRate.load();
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
    std::atomic<int> activeInputs{0};
    std::atomic<int> roundTrip{0};
    std::atomic<juce::int64> nextSampleNum{0};
    juce::CriticalSection writerLock;
    std::atomic<juce::AudioFormatWriter::ThreadedWriter*> activeWriter{nullptr};
};

} // namespace halvex
