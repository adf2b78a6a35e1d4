/*
 * Records device input into a WAV file through a ThreadedWriter. startRecording builds the writer
 * on the message thread and publishes it to the audio callback through activeWriter under
 * writerLock. The callback pushes each block into the writer's FIFO and the thumbnail, and counts
 * the samples. stop unpublishes the writer and then destroys it, which flushes it to disk. The
 * device start and stop callbacks keep the sample rate, active input count and round trip in
 * atomics that the message thread reads.
 */
#include "editor/audio_recorder.h"

#include <algorithm>

namespace halvex
{

AudioRecorder::AudioRecorder(juce::AudioThumbnail& thumbnailToFeed) : thumbnail(thumbnailToFeed)
{
    writerThread.startThread();
}

AudioRecorder::~AudioRecorder()
{
    stop();
}

void AudioRecorder::startRecording(const juce::File& file)
{
    // Ends any running recording before its file could be deleted below.
    stop();
    // Reset even when nothing starts, so recordedSamples reads 0 after a refused start.
    nextSampleNum = 0;
    const double rate = sampleRate.load();
    // Nothing is deleted until a recording can really start.
    if (rate <= 0.0 || !hasTwoInputs())
    {
        return;
    }

    // FileOutputStream appends to an existing file, so the old one is removed first.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file, 32768);
    if (!stream->openedOk())
    {
        return;
    }
    juce::WavAudioFormat wavFormat;
    juce::AudioFormatWriter* writer =
        wavFormat.createWriterFor(stream.get(), rate, juce::AudioChannelSet::stereo(), 16, {}, 0);
    if (writer == nullptr)
    {
        return;
    }
    // Released only after the writer exists; on the failure paths above the unique_ptr still
    // deletes the stream.
    stream.release(); // the writer owns it now

    threadedWriter =
        std::make_unique<juce::AudioFormatWriter::ThreadedWriter>(writer, writerThread, 32768);
    // Cleared for two channels before the writer is published, so the callback's first block lands
    // at sample 0 of an empty thumbnail.
    thumbnail.reset(static_cast<int>(writer->getNumChannels()), writer->getSampleRate());
    nextSampleNum = 0;

    const juce::ScopedLock sl(writerLock);
    // Published last and under the lock, so the callback only ever sees a fully built writer.
    activeWriter = threadedWriter.get();
}

void AudioRecorder::stop()
{
    {
        const juce::ScopedLock sl(writerLock);
        activeWriter = nullptr;
    }
    // Flushing the FIFO to disk happens here, outside the lock, so the audio
    // thread never waits for the file.
    threadedWriter.reset();
}

void AudioRecorder::audioDeviceAboutToStart(juce::AudioIODevice* device)
{
    // A JACK device counts only its connected ports as active, and restarts
    // its callbacks (so comes here again) whenever that changes.
    activeInputs = device->getActiveInputChannels().countNumberOfSetBits();
    // For example, with input latency 256, output latency 256 and 512-sample blocks: 256 + 256 + 2
    // * 512 = 1536 samples.
    roundTrip = std::max(0, device->getInputLatencyInSamples()) +
                std::max(0, device->getOutputLatencyInSamples()) +
                2 * std::max(0, device->getCurrentBufferSizeSamples());
    sampleRate = device->getCurrentSampleRate();
}

void AudioRecorder::audioDeviceStopped()
{
    // Zeroing these makes hasTwoInputs and isDeviceRunning false until the device starts again.
    sampleRate = 0.0;
    activeInputs = 0;
}

void AudioRecorder::audioDeviceIOCallbackWithContext(const float* const* inputChannelData,
                                                     int numInputChannels,
                                                     float* const* outputChannelData,
                                                     int numOutputChannels, int numSamples,
                                                     const juce::AudioIODeviceCallbackContext&)
{
    // stop takes this lock to unpublish the writer, so threadedWriter is never destroyed during a
    // write.
    const juce::ScopedLock sl(writerLock);
    juce::AudioFormatWriter::ThreadedWriter* writer = activeWriter.load();
    if (writer != nullptr && numInputChannels >= thumbnail.getNumChannels())
    {
        writer->write(inputChannelData, numSamples);
        // The buffer only points at the device's channel data; the const_cast is needed because
        // AudioBuffer takes non-const pointers.
        const juce::AudioBuffer<float> block(const_cast<float* const*>(inputChannelData),
                                             thumbnail.getNumChannels(), numSamples);
        thumbnail.addBlock(nextSampleNum.load(), block, 0, numSamples);
        nextSampleNum += numSamples;
    }
    // Every output is zeroed, so the recorder adds silence to whatever else plays.
    for (int i = 0; i < numOutputChannels; ++i)
    {
        if (outputChannelData[i] != nullptr)
        {
            juce::FloatVectorOperations::clear(outputChannelData[i], numSamples);
        }
    }
}

} // namespace halvex
