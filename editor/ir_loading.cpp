#include "editor/ir_loading.h"

#include "audio_file/regular_file.h"
#include "audio_file/sample_packing.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cerrno>
#include <unistd.h>
#include <vector>

namespace halvex
{

namespace
{

class RegularFileInputStream : public juce::InputStream
{
public:
    RegularFileInputStream(int descriptor, std::int64_t size) : fd(descriptor), totalSize(size) {}
    ~RegularFileInputStream() override
    {
        close(fd);
    }

    juce::int64 getTotalLength() override
    {
        return totalSize;
    }
    bool isExhausted() override
    {
        return position >= totalSize;
    }
    juce::int64 getPosition() override
    {
        return position;
    }
    bool setPosition(juce::int64 newPosition) override
    {
        position = juce::jlimit<juce::int64>(0, totalSize, newPosition);
        return true;
    }
    int read(void* buffer, int bytes) override
    {
        if (bytes <= 0)
        {
            return 0;
        }
        ssize_t got = 0;
        do
        {
            got = pread(fd, buffer, static_cast<std::size_t>(bytes), position);
        } while (got < 0 && errno == EINTR);
        if (got <= 0)
        {
            return 0;
        }
        position += got;
        return static_cast<int>(got);
    }

private:
    int fd;
    std::int64_t totalSize;
    std::int64_t position = 0;
};

} // namespace

std::unique_ptr<juce::InputStream> openRegularFileStream(const juce::File& file)
{
    OpenedFile opened;
    const int fd = openRegularDescriptor(file.getFullPathName().toStdString(), opened);
    if (fd < 0)
    {
        return nullptr;
    }
    const off_t size = lseek(fd, 0, SEEK_END);
    if (size < 0)
    {
        close(fd);
        return nullptr;
    }
    return std::make_unique<RegularFileInputStream>(fd, static_cast<std::int64_t>(size));
}

bool loadIrAs24Bit(const juce::File& file, std::uint8_t* destination, std::int32_t length,
                   double targetRate)
{
    if (length <= 0 || !(targetRate > 0.0))
    {
        return false;
    }
    std::unique_ptr<juce::InputStream> stream = openRegularFileStream(file);
    if (stream == nullptr)
    {
        return false;
    }
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(std::move(stream)));
    // The framework's WAV reader takes the channel count as a signed 16-bit
    // number and reads through a temporary buffer sized for a few channels:
    // never let it read a file that claims more.
    if (reader == nullptr || reader->numChannels < 1 || reader->numChannels > kMaxIrChannels ||
        !(reader->sampleRate > 0.0))
    {
        return false;
    }
    const double ratio = reader->sampleRate / targetRate;
    // Impulse responses come at audio rates; a header claiming megahertz would
    // only make us read (and allocate) millions of samples for nothing.
    if (ratio > 64.0)
    {
        return false;
    }
    const int inputCount = static_cast<int>(length * ratio);
    // The interpolator may look a few samples past inputCount (at ratios below
    // 1 by one more); those read as zero, never past the buffer.
    const int bufferCount = inputCount + 8;
    juce::AudioBuffer<float> input(1, bufferCount);
    input.clear();
    reader->read(&input, 0, inputCount, 0, true, false);

    std::vector<float> output(static_cast<std::size_t>(length));
    juce::LagrangeInterpolator interpolator;
    interpolator.reset();
    interpolator.process(ratio, input.getReadPointer(0), output.data(), length, bufferCount, 0);
    floatTo24Bit(destination, output.data(), length);
    return true;
}

} // namespace halvex
