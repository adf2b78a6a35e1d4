#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace halvex
{

class ByteSource;

// The 10-byte big-endian 80-bit extended images of the AIFF sample rates this
// library accepts, keyed by rate. An AIFF rate must match one image exactly.
const std::map<int32_t, std::vector<uint8_t>>& aiffRateTable();

// What a file's header says about its samples, known before any is read.
struct AudioHeader
{
    int channels = 0;
    int64_t frames = 0; // per channel
    uint32_t sampleRate = 0;
    int32_t bitDepth = 0;
};

// The summary the trainers print of a file, whole lines.
std::string audioFileInfo(const AudioHeader& header);

// Looks at a header before its samples are read: false refuses the file, and
// no memory is taken for its samples (the check keeps its own reason).
using HeaderCheck = std::function<bool(const AudioHeader&)>;

// An audio file held in memory: one float vector per channel, nominally in
// [-1, 1], with its sample rate and bit depth. Reads WAV and AIFF/AIFC, writes
// WAV. Never throws and prints nothing on bad data: a failed load returns false
// and leaves its reason in error, for the program to print. Decoding never
// reads past the bytes it holds.
class WavAiffFile
{
public:
    WavAiffFile();

    // Reads the header and the chunks it needs, then the samples a piece at a
    // time; beforeSamples, when given, may refuse the file first.
    bool loadFromFile(const std::string& path, const HeaderCheck& beforeSamples = {});
    // False when the file cannot be written; reason (when given) says why.
    bool saveToFile(const std::string& path, std::string* reason = nullptr);

    int32_t frameCount() const;
    void setChannelCount(int channelCount);
    void setFrameCount(int frames);
    // The summary the trainers print of a loaded file, whole lines.
    std::string fileInfo() const;

    // Decoding steps of loadFromFile over a whole file image.
    bool decodeFileBytes(const std::vector<uint8_t>& bytes);
    bool parseWavBytes(const std::vector<uint8_t>& bytes);
    bool parseAiffBytes(const std::vector<uint8_t>& bytes);

    // Builds the WAV image of this object and writes it to path.
    bool writeWavFile(const std::string& path, std::string* reason = nullptr);
    // Adds a line to error.
    void logError(const std::string& message);

    std::vector<std::vector<float>> samples;
    std::string iXML;
    int32_t fileFormat = 1;
    uint32_t sampleRate = 44100;
    int32_t bitDepth = 16;
    // Why the last load failed: the lines the trainers print, joined by '\n'.
    std::string error;

private:
    bool decodeSource(const ByteSource& source, const HeaderCheck& beforeSamples);
    bool parseWav(const ByteSource& source, const HeaderCheck& beforeSamples);
    bool parseAiff(const ByteSource& source, const HeaderCheck& beforeSamples);
};

} // namespace halvex
