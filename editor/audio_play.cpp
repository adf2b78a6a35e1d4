/*
 * Plays one signal file through the device manager and draws its waveform. loadSource gives the
 * source to the thumbnail for drawing and opens a second stream from it for playback. The playback
 * path runs reader source, then transport source (read ahead on its own thread and resampled from
 * the file's rate), then the source player on the device. A 16 ms timer moves a cursor across the
 * waveform while the transport plays. drawWidth, set in resized, is shared by paint and the timer
 * so the cursor spans the same area as the waveform.
 */
#include "editor/audio_play.h"

#include <algorithm>

namespace halvex
{

// The thumbnail keeps one point per 256 samples.
AudioPlay::AudioPlay(juce::AudioDeviceManager& manager)
    : thumbnail(256, formatManager, thumbnailCache), deviceManager(manager)
{
    cursor.setFill(juce::Colour(0xffffffff));
    addAndMakeVisible(cursor);
    startTimer(16);
    formatManager.registerBasicFormats();
    readAheadThread.startThread(juce::Thread::Priority::normal);
    deviceManager.addAudioCallback(&sourcePlayer);
    sourcePlayer.setSource(&transportSource);
    thumbnail.addChangeListener(this);
}

AudioPlay::~AudioPlay()
{
    // The device callback goes first, so the device thread stops pulling from the transport before
    // its source is cleared.
    deviceManager.removeAudioCallback(&sourcePlayer);
    transportSource.setSource(nullptr);
    sourcePlayer.setSource(nullptr);
}

bool AudioPlay::loadSource(std::unique_ptr<juce::InputSource> source)
{
    thumbnail.clear();
    // The reference is taken before release because the thumbnail owns the source from the next
    // line on.
    juce::InputSource& input = *source;
    thumbnail.setSource(source.release());
    return openReader(input);
}

bool AudioPlay::openReader(juce::InputSource& source)
{
    // The transport is detached before readerSource is reset, so it never reads a deleted source;
    // after a failed open the player stays empty.
    transportSource.stop();
    transportSource.setSource(nullptr);
    readerSource.reset();

    std::unique_ptr<juce::InputStream> stream(source.createInputStream());
    if (stream == nullptr)
    {
        return false;
    }
    juce::AudioFormatReader* reader = formatManager.createReaderFor(std::move(stream));
    if (reader == nullptr)
    {
        return false;
    }
    readerSource = std::make_unique<juce::AudioFormatReaderSource>(reader, true);
    readerSource->setLooping(false);
    // The transport buffers 32768 samples ahead on readAheadThread; the file's rate lets it
    // resample to the device rate.
    transportSource.setSource(readerSource.get(), 32768, &readAheadThread, reader->sampleRate);
    return true;
}

void AudioPlay::clearSource()
{
    thumbnail.clear();
    thumbnail.setSource(nullptr);
    transportSource.stop();
    transportSource.setSource(nullptr);
    readerSource.reset();
}

void AudioPlay::paint(juce::Graphics& g)
{
    // drawWidth is width - 20, giving a 10 px margin on each side. For a width of 420 the
    // background spans x 10 to 410 and the waveform, inset 5 more, spans x 15 to 405.
    const int w = static_cast<int>(drawWidth);
    const int h = getHeight();
    g.setColour(juce::Colour(0xff323e44));
    g.fillRect(10, 0, w, h);
    g.setColour(juce::Colour(0xff32cd32));
    if (thumbnail.getTotalLength() > 0.0)
    {
        thumbnail.drawChannel(g, {15, 5, std::max(0, w - 10), std::max(0, h - 10)}, 0.0,
                              thumbnail.getTotalLength(), 0, 1.0f);
    }
    else
    {
        g.setFont(20.0f);
        g.drawFittedText("(No audio file selected)", {10, 0, w, h}, juce::Justification::centred,
                         2);
    }
}

void AudioPlay::resized()
{
    drawWidth = static_cast<float>(getWidth() - 20);
}

void AudioPlay::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    if (source == &thumbnail)
    {
        repaint();
    }
}

void AudioPlay::timerCallback()
{
    if (!transportSource.isPlaying())
    {
        cursor.setVisible(false);
        return;
    }
    cursor.setVisible(true);
    const double position = transportSource.getCurrentPosition();
    const double length = transportSource.getLengthInSeconds();
    // A transport that does not know its length yet keeps the cursor at the left end.
    float x = 15.0f;
    if (length > 0.0)
    {
        // With drawWidth 400, 3 s into a 6 s file, x = 15 + 390 * 0.5 = 210.
        x = 15.0f + static_cast<float>((drawWidth - 10.0f) * position / length);
    }
    // drawWidth + 5 is the waveform's right edge, 15 + (drawWidth - 10).
    x = std::min(x, drawWidth + 5.0f);
    const float h = static_cast<float>(getHeight());
    const juce::Parallelogram<float> bar({x, 0.0f}, {x + 1.5f, 0.0f}, {x, h});
    // Setting the rectangle only when it moves avoids a repaint on each tick while paused at one
    // spot.
    if (cursor.getRectangle() != bar)
    {
        cursor.setRectangle(bar);
    }
}

} // namespace halvex
