#include "editor/audio_record.h"

#include <algorithm>
#include <cmath>

namespace halvex
{

AudioRecord::AudioRecord(juce::AudioDeviceManager& manager) : deviceManager(manager)
{
    formatManager.registerBasicFormats();
    deviceManager.addAudioCallback(&recorder);
    thumbnail.addChangeListener(this);
}

AudioRecord::~AudioRecord()
{
    thumbnail.removeChangeListener(this);
    deviceManager.removeAudioCallback(&recorder);
}

void AudioRecord::start()
{
    recorder.startRecording(recordingFile);
    // The thumbnail's length counts whole 512-sample steps, so it passes the
    // signal's length before the recording holds it: count the samples, and
    // wait for the signal's end to come back through the device.
    targetSamples =
        static_cast<juce::int64>(std::ceil(expectedLength * recorder.deviceSampleRate())) +
        recorder.roundTripSamples();
    finished = false;
    repaint();
}

bool AudioRecord::holdsExpectedLength() const
{
    return recorder.recordedSamples() > 0 && recorder.recordedSamples() >= targetSamples;
}

void AudioRecord::stop()
{
    recorder.stop();
    recordingFile = juce::File();
    if (holdsExpectedLength())
    {
        finished = true;
        repaint();
    }
}

void AudioRecord::paint(juce::Graphics& g)
{
    const int w = static_cast<int>(drawWidth);
    const int panelHeight = getHeight();
    const int h = static_cast<int>((panelHeight - 2) * 0.5);
    const int y2 = static_cast<int>((panelHeight - 2) * 0.5 + 2);

    g.setColour(juce::Colour(0xff323e44));
    g.fillRect(10, 0, w, h);
    g.fillRect(10, y2, w, h);
    g.setColour(juce::Colour(0xff32cd32));

    const double total = thumbnail.getTotalLength();
    if (total > 0.0)
    {
        const double span = finished ? total : std::max(total, expectedLength);
        const int waveWidth = std::max(0, w - 10);
        const int waveHeight = std::max(0, h - 10);
        thumbnail.drawChannel(g, {15, 5, waveWidth, waveHeight}, 0.0, span, 0, 1.0f);
        thumbnail.drawChannel(g, {15, y2 + 5, waveWidth, waveHeight}, 0.0, span, 1, 1.0f);
    }
    else
    {
        g.setFont(20.0f);
        g.drawFittedText("(No file recorded)", getLocalBounds(), juce::Justification::centred, 2);
    }
}

void AudioRecord::resized()
{
    drawWidth = static_cast<float>(getWidth() - 20);
}

void AudioRecord::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    if (source == &thumbnail)
    {
        // The recording ends itself here, not in paint(): the thumbnail reports
        // every block it is given, while a panel behind another tab is never painted.
        if (!finished && recorder.isRecording() && holdsExpectedLength())
        {
            stop();
        }
        repaint();
    }
}

} // namespace halvex
