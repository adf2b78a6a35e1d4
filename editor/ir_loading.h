#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

namespace halvex
{

// A stream over a regular file opened with openRegularFile; null for a named
// pipe, a device, a folder or a file that cannot be opened.
std::unique_ptr<juce::InputStream> openRegularFileStream(const juce::File& file);

// An input source (for players and thumbnails) whose streams come from
// openRegularFileStream, so a named pipe in place of a signal file never blocks.
class RegularFileSource : public juce::InputSource
{
public:
    explicit RegularFileSource(const juce::File& file) : file(file) {}

    juce::InputStream* createInputStream() override
    {
        return openRegularFileStream(file).release();
    }

    juce::InputStream* createInputStreamFor(const juce::String& relatedItemPath) override
    {
        return openRegularFileStream(file.getSiblingFile(relatedItemPath)).release();
    }

    juce::int64 hashCode() const override
    {
        return file.hashCode64();
    }

private:
    juce::File file;
};

// The most channels an impulse response file may declare; anything more is a
// forged or foreign file.
constexpr unsigned int kMaxIrChannels = 8;

// Reads an audio file's first channel, resamples it to targetRate with a
// 5-point Lagrange interpolator (two samples of lag) into length samples and
// packs them as 24-bit samples into 3 x length bytes. False, destination
// untouched, when the file is no readable audio file, is not a regular file,
// declares no channels or more than kMaxIrChannels, or claims a rate more than
// 64 times targetRate.
bool loadIrAs24Bit(const juce::File& file, std::uint8_t* destination, std::int32_t length,
                   double targetRate);

} // namespace halvex
