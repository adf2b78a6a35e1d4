#include "audio_file/wav_aiff_file.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include "audio_file/atomic_file.h"
#include "audio_file/regular_file.h"
#include "audio_file/sample_packing.h"

namespace halvex
{

// Where decoding reads from: a whole image in memory, or a file read a piece
// at a time, so that no memory is taken for the samples before the header has
// been checked. Every read states its position and width, and a field that
// does not lie wholly inside the source is reported, never read.
class ByteSource
{
public:
    virtual ~ByteSource() = default;
    virtual int64_t size() const = 0;
    // Copies count bytes from pos on into out; false when they do not all
    // lie inside the source (out is then left as it was).
    virtual bool copy(int64_t pos, int64_t count, uint8_t* out) const = 0;
};

namespace
{

using Bytes = std::vector<uint8_t>;

enum class Endian
{
    little,
    big
};

bool inside(int64_t pos, int64_t width, int64_t size)
{
    return pos >= 0 && width >= 0 && pos <= size && width <= size - pos;
}

class ImageSource final : public ByteSource
{
public:
    explicit ImageSource(const Bytes& bytes) : bytes_(bytes) {}
    int64_t size() const override
    {
        return static_cast<int64_t>(bytes_.size());
    }
    bool copy(int64_t pos, int64_t count, uint8_t* out) const override
    {
        if (!inside(pos, count, size()))
        {
            return false;
        }
        std::copy_n(bytes_.begin() + pos, count, out);
        return true;
    }

private:
    const Bytes& bytes_;
};

// A file read where decoding looks. A read inside the file's length that still
// comes back short (the file was cut while it was read) is noted in failed().
// Small reads (chunk headers, format fields) come from a window of the file
// read whole: a seek and a read for each header made a file of millions of
// empty chunks take minutes to walk.
class FileSource final : public ByteSource
{
public:
    FileSource(std::istream& file, int64_t length) : file_(file), length_(length) {}
    int64_t size() const override
    {
        return length_;
    }
    bool copy(int64_t pos, int64_t count, uint8_t* out) const override
    {
        if (!inside(pos, count, length_))
        {
            return false;
        }
        if (count > kWindowBytes)
        {
            return readAt(pos, count, out);
        }
        if (pos < windowStart_ || pos + count > windowStart_ + windowLength_)
        {
            window_.resize(kWindowBytes);
            windowStart_ = pos;
            windowLength_ = std::min(kWindowBytes, length_ - pos);
            if (!readAt(pos, windowLength_, window_.data()))
            {
                windowLength_ = 0;
                std::fill_n(out, count, uint8_t{0});
                return false;
            }
        }
        std::copy_n(window_.begin() + (pos - windowStart_), count, out);
        return true;
    }
    bool failed() const
    {
        return failed_;
    }

private:
    static constexpr int64_t kWindowBytes = 4096;

    bool readAt(int64_t pos, int64_t count, uint8_t* out) const
    {
        file_.clear();
        file_.seekg(pos);
        file_.read(reinterpret_cast<char*>(out), count);
        if (file_.gcount() == count)
        {
            return true;
        }
        std::fill_n(out, count, uint8_t{0});
        failed_ = true;
        return false;
    }

    std::istream& file_;
    int64_t length_;
    mutable bool failed_ = false;
    mutable Bytes window_;
    mutable int64_t windowStart_ = 0;
    mutable int64_t windowLength_ = 0;
};

bool fits(const ByteSource& source, int64_t pos, int64_t width)
{
    return inside(pos, width, source.size());
}

uint32_t fieldValue(const uint8_t* field, int width, Endian endian)
{
    uint32_t value = 0;
    for (int i = 0; i < width; ++i)
    {
        const int shift = endian == Endian::little ? 8 * i : 8 * (width - 1 - i);
        value |= static_cast<uint32_t>(field[i]) << shift;
    }
    return value;
}

// A field of up to four bytes; callers check that it fits first.
uint32_t readUnsigned(const ByteSource& source, int64_t pos, int width, Endian endian)
{
    uint8_t field[4] = {};
    source.copy(pos, width, field);
    return fieldValue(field, width, endian);
}

bool tagAt(const ByteSource& source, int64_t pos, const char* tag)
{
    uint8_t field[4];
    return source.copy(pos, 4, field) && std::memcmp(field, tag, 4) == 0;
}

bool printableChunkId(const uint8_t* id)
{
    return std::all_of(id, id + 4, [](uint8_t c) { return c >= 0x20 && c < 0x7f; });
}

bool chunkIdAt(const ByteSource& source, int64_t pos)
{
    uint8_t tag[4];
    return source.copy(pos, 4, tag) && printableChunkId(tag);
}

// Walks the chunk list from byte 12, reading only chunk headers, and gives
// the position of the first chunk of each of ids, or -1. One walk finds them
// all: a file of millions of chunks is walked once, not once per ID. Four
// bytes that are not text are no chunk ID and end the walk: no writer puts
// one there, and the bytes after the last chunk (a sparse tail, a second
// recording) are never walked. RIFF and AIFF put a pad byte after a chunk of
// odd size, not counted in the size, as recorders write and sox reads; some
// writers leave it out. So a size is taken as stored, and rounded up over the
// pad byte only when the stored size does not lead to a chunk ID and the
// rounded one does.
template <size_t N>
std::array<int64_t, N> findChunks(const ByteSource& source, Endian endian,
                                  const std::array<const char*, N>& ids)
{
    std::array<int64_t, N> found;
    found.fill(-1);
    size_t missing = N;
    int64_t p = 12;
    while (missing > 0 && p < source.size() - 4)
    {
        uint8_t tag[4];
        if (!source.copy(p, 4, tag) || !printableChunkId(tag))
        {
            break;
        }
        for (size_t i = 0; i < N; ++i)
        {
            if (found[i] < 0 && std::memcmp(tag, ids[i], 4) == 0)
            {
                found[i] = p;
                --missing;
            }
        }
        if (!fits(source, p + 4, 4))
        {
            break;
        }
        const int64_t size = readUnsigned(source, p + 4, 4, endian);
        p += 8 + size;
        if (size % 2 == 1 && !chunkIdAt(source, p) && chunkIdAt(source, p + 1))
        {
            ++p;
        }
    }
    return found;
}

// A four-byte tag as text a console can show.
std::string printableTag(const std::string& tag)
{
    std::string shown;
    for (const char c : tag)
    {
        shown += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    return shown;
}

int32_t signExtend(uint32_t value, int bits)
{
    const uint32_t sign = 1u << (bits - 1);
    return static_cast<int32_t>((value ^ sign) - sign);
}

float floatFromBits(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// How a file stores its samples. isFloat applies to 32 bits only; unsigned8
// distinguishes WAV's offset-binary bytes from AIFF's signed ones.
struct SampleCoding
{
    int bitDepth;
    Endian endian;
    bool isFloat;
    bool unsigned8;
};

float decodeSample(const uint8_t* field, const SampleCoding& coding)
{
    switch (coding.bitDepth)
    {
    case 8:
    {
        const uint32_t raw = field[0];
        const int value = coding.unsigned8 ? static_cast<int>(raw) - 128 : signExtend(raw, 8);
        return static_cast<float>(value) / 128.0f;
    }
    case 16:
        return static_cast<float>(signExtend(fieldValue(field, 2, coding.endian), 16)) / 32768.0f;
    case 24:
        return static_cast<float>(signExtend(fieldValue(field, 3, coding.endian), 24)) / 8388608.0f;
    default:
    {
        const uint32_t raw = fieldValue(field, 4, coding.endian);
        if (coding.isFloat)
        {
            return floatFromBits(raw);
        }
        return static_cast<float>(static_cast<int32_t>(raw)) / 2147483648.0f;
    }
    }
}

// Makes one channel of frames samples per channel of samples and decodes them
// from first on, stride bytes per frame, a piece at a time: the file's bytes
// are never held whole. The caller has checked that they all lie inside.
void decodeFrames(const ByteSource& source, int64_t first, int64_t frames, int64_t stride,
                  const SampleCoding& coding, std::vector<std::vector<float>>& samples)
{
    for (auto& channel : samples)
    {
        channel.assign(static_cast<size_t>(frames), 0.0f);
    }
    const int64_t width = coding.bitDepth / 8;
    const int64_t piece = std::max<int64_t>(1, (int64_t{1} << 16) / stride);
    Bytes buffer(static_cast<size_t>(piece * stride));
    for (int64_t i = 0; i < frames; i += piece)
    {
        const int64_t count = std::min(piece, frames - i);
        source.copy(first + i * stride, count * stride, buffer.data());
        for (int64_t j = 0; j < count; ++j)
        {
            for (size_t c = 0; c < samples.size(); ++c)
            {
                samples[c][static_cast<size_t>(i + j)] = decodeSample(
                    &buffer[static_cast<size_t>(j * stride + static_cast<int64_t>(c) * width)],
                    coding);
            }
        }
    }
}

void putLittle(Bytes& image, uint32_t value, int width)
{
    for (int i = 0; i < width; ++i)
    {
        image.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

void putTag(Bytes& image, const char* tag)
{
    image.insert(image.end(), tag, tag + 4);
}

std::vector<uint8_t> extendedImage(int32_t rate)
{
    int highest = 31;
    while (highest > 0 && ((static_cast<uint32_t>(rate) >> highest) & 1u) == 0)
    {
        --highest;
    }
    const uint16_t exponent = static_cast<uint16_t>(16383 + highest);
    const uint64_t mantissa = static_cast<uint64_t>(static_cast<uint32_t>(rate)) << (63 - highest);
    std::vector<uint8_t> image{static_cast<uint8_t>(exponent >> 8),
                               static_cast<uint8_t>(exponent & 0xff)};
    for (int i = 7; i >= 0; --i)
    {
        image.push_back(static_cast<uint8_t>(mantissa >> (8 * i)));
    }
    return image;
}

const char* const kSampleBeyondEnd =
    "ERROR: read file error as the metadata indicates more samples than there are in the file "
    "data";
const char* const kBadBitDepth =
    "ERROR: this file has a bit depth that is not 8, 16, 24 or 32 bits";
const char* const kIxmlBeyondEnd =
    "ERROR: the iXML chunk of this file claims more bytes than the file holds";

// Sub-format GUID of WAVE_FORMAT_EXTENSIBLE begins with the plain format code.
constexpr uint16_t kWaveFormatPcm = 1;
const char* const kUnsupportedWav =
    "ERROR: this .WAV file is encoded in a format that this library does not support at present";
const char* const kFloatNot32 = "ERROR: this WAV file holds floating-point samples that are not "
                                "32 bits wide; only 32-bit floats are read";
constexpr uint16_t kWaveFormatFloat = 3;
constexpr uint16_t kWaveFormatExtensible = 0xFFFE;

// What a file that is neither WAV nor AIFF is, as far as its first bytes tell.
std::string notWavOrAiff(const ByteSource& source)
{
    const std::string refusal = "ERROR: this file is not a WAV or AIFF file: ";
    if (source.size() == 0)
    {
        return refusal + "it is empty";
    }
    const int64_t length = std::min<int64_t>(source.size(), 4);
    uint8_t head[4] = {};
    source.copy(0, length, head);
    const std::string tag(reinterpret_cast<const char*>(head), static_cast<size_t>(length));
    if (tag == "RIFX")
    {
        return refusal + "it is a big-endian RIFX file, which this library does not read";
    }
    if (tag == "RF64" || tag == "BW64")
    {
        return refusal + "it is an " + tag +
               " file (a WAV with 64-bit sizes), which this library does not read";
    }
    return refusal + "it begins with \"" + printableTag(tag) +
           "\", where a WAV begins with \"RIFF\" and an AIFF with \"FORM\"";
}

// Which of the chunks every WAV needs a file lacks.
std::string missingWavChunks(bool hasFormat, bool hasData)
{
    if (!hasFormat && !hasData)
    {
        return "ERROR: the file has neither a \"fmt \" chunk nor a \"data\" chunk";
    }
    return std::string("ERROR: the file has no \"") + (hasFormat ? "data" : "fmt ") + "\" chunk";
}

// Which field of a WAV format chunk disagrees with the others, and its value.
std::string inconsistentWavFields(uint32_t sampleRate, uint16_t channels, int32_t bitDepth,
                                  uint32_t byteRate, uint16_t blockAlign)
{
    const std::string layout = std::to_string(channels) +
                               (channels == 1 ? " channel of " : " channels of ") +
                               std::to_string(bitDepth) + " bits";
    const int64_t frameBytes = static_cast<int64_t>(channels) * (bitDepth / 8);
    if (blockAlign != frameBytes)
    {
        return "ERROR: the block align is " + std::to_string(blockAlign) + " bytes, where " +
               layout + " take " + std::to_string(frameBytes);
    }
    if (sampleRate == 0)
    {
        return "ERROR: the sample rate is 0 Hz, with a byte rate of " + std::to_string(byteRate);
    }
    // In 64 bits: the 32-bit field cannot hold what a huge rate makes.
    const int64_t wanted = static_cast<int64_t>(sampleRate) * channels * bitDepth / 8;
    if (wanted > std::numeric_limits<uint32_t>::max())
    {
        return "ERROR: the sample rate is " + std::to_string(sampleRate) + " Hz: with " + layout +
               " that is " + std::to_string(wanted) +
               " bytes a second, more than the byte rate field holds (it says " +
               std::to_string(byteRate) + ")";
    }
    return "ERROR: the byte rate is " + std::to_string(byteRate) + ", where " +
           std::to_string(sampleRate) + " Hz with " + layout + " make " + std::to_string(wanted);
}

// What is wrong with an SSND chunk of chunkSize bytes whose samples start
// offset bytes into its sound data (writers that align them to blocks pad
// before them, and the chunk counts those bytes too), at first in a file of
// fileSize bytes; empty when the frames COMM counts all lie inside. The chunk
// may hold more than those frames: writers pad the sound data to their block
// size or leave a few bytes after it, and those are left aside.
std::string soundDataFault(int64_t chunkSize, int64_t offset, uint32_t frames,
                           int64_t bytesPerFrame, int64_t first, int64_t fileSize)
{
    // The offset and block-size fields come first in the chunk's data.
    const int64_t held = chunkSize - 8 - offset;
    if (held < 0)
    {
        return "ERROR: the SSND chunk's offset of " + std::to_string(offset) +
               " bytes points past its end (the chunk's size is " + std::to_string(chunkSize) +
               " bytes)";
    }
    if (held / bytesPerFrame < frames)
    {
        return "ERROR: the COMM chunk counts " + std::to_string(frames) +
               " frames, but the SSND chunk holds " + std::to_string(held / bytesPerFrame);
    }
    const int64_t end = first + static_cast<int64_t>(frames) * bytesPerFrame;
    if (end > fileSize)
    {
        return "ERROR: the file is " + std::to_string(fileSize) +
               " bytes long, but its header needs " + std::to_string(end);
    }
    return "";
}

// Takes the iXML chunk at x when there is one (x >= 0); false when it runs
// past the end.
bool readIxml(const ByteSource& source, int64_t x, Endian endian, std::string& iXML)
{
    if (x < 0)
    {
        return true;
    }
    if (!fits(source, x + 4, 4) || !fits(source, x + 8, readUnsigned(source, x + 4, 4, endian)))
    {
        return false;
    }
    Bytes text(readUnsigned(source, x + 4, 4, endian));
    source.copy(x + 8, static_cast<int64_t>(text.size()), text.data());
    iXML.assign(text.begin(), text.end());
    return true;
}

} // namespace

const std::map<int32_t, std::vector<uint8_t>>& aiffRateTable()
{
    static const std::map<int32_t, std::vector<uint8_t>> table = []
    {
        std::map<int32_t, std::vector<uint8_t>> rates;
        for (int32_t rate : {8000, 11025, 16000, 22050, 32000, 37800, 44056, 44100, 47250, 48000,
                             50000, 50400, 88200, 96000, 176400, 192000, 352800, 2822400, 5644800})
        {
            rates[rate] = extendedImage(rate);
        }
        return rates;
    }();
    return table;
}

std::string audioFileInfo(const AudioHeader& header)
{
    const char* bar = "|======================================|";
    std::ostringstream info;
    info << bar << "\n";
    info << "Num Channels: " << header.channels << "\n";
    info << "Num Samples Per Channel: " << header.frames << "\n";
    info << "Sample Rate: " << header.sampleRate << "\n";
    info << "Bit Depth: " << header.bitDepth << "\n";
    info << "Length in Seconds: "
         << static_cast<double>(header.frames) / static_cast<double>(header.sampleRate) << "\n";
    info << bar << "\n";
    return info.str();
}

WavAiffFile::WavAiffFile() : samples(1) {}

int32_t WavAiffFile::frameCount() const
{
    return samples.empty() ? 0 : static_cast<int32_t>(samples[0].size());
}

void WavAiffFile::setChannelCount(int channelCount)
{
    samples.resize(static_cast<size_t>(std::max(channelCount, 0)));
}

void WavAiffFile::setFrameCount(int frames)
{
    for (auto& channel : samples)
    {
        channel.resize(static_cast<size_t>(std::max(frames, 0)), 0.0f);
    }
}

void WavAiffFile::logError(const std::string& message)
{
    error += (error.empty() ? "" : "\n") + message;
}

std::string WavAiffFile::fileInfo() const
{
    return audioFileInfo({static_cast<int>(samples.size()), frameCount(), sampleRate, bitDepth});
}

bool WavAiffFile::loadFromFile(const std::string& path, const HeaderCheck& beforeSamples)
{
    error.clear();
    // Only regular files: a folder opens but reports an absurd length, and a
    // pipe or a device would never end.
    std::ifstream file;
    if (openRegularFile(path, file).kind != FileKind::Regular)
    {
        logError("ERROR: File doesn't exist or otherwise can't load file\n" + path);
        return false;
    }
    file.seekg(0, std::ios::end);
    const std::streamoff length = file.tellg();
    if (length < 0)
    {
        logError("ERROR: Couldn't read entire file\n" + path);
        return false;
    }
    // Read where decoding looks: the chunk headers, then the samples a piece
    // at a time once the header (and beforeSamples) let them in.
    const FileSource source(file, length);
    const bool decoded = decodeSource(source, beforeSamples);
    if (source.failed())
    {
        error.clear();
        logError("ERROR: Couldn't read entire file\n" + path);
        return false;
    }
    return decoded;
}

bool WavAiffFile::decodeFileBytes(const std::vector<uint8_t>& bytes)
{
    return decodeSource(ImageSource(bytes), {});
}

bool WavAiffFile::parseWavBytes(const std::vector<uint8_t>& bytes)
{
    return parseWav(ImageSource(bytes), {});
}

bool WavAiffFile::parseAiffBytes(const std::vector<uint8_t>& bytes)
{
    return parseAiff(ImageSource(bytes), {});
}

bool WavAiffFile::decodeSource(const ByteSource& source, const HeaderCheck& beforeSamples)
{
    error.clear();
    if (tagAt(source, 0, "RIFF"))
    {
        fileFormat = 2;
        return parseWav(source, beforeSamples);
    }
    if (tagAt(source, 0, "FORM"))
    {
        fileFormat = 3;
        return parseAiff(source, beforeSamples);
    }
    fileFormat = 0;
    logError("Audio File Type: Error");
    logError(notWavOrAiff(source));
    return false;
}

bool WavAiffFile::parseWav(const ByteSource& bytes, const HeaderCheck& beforeSamples)
{
    const Endian le = Endian::little;
    const auto [d, f, x] = findChunks<3>(bytes, le, {"data", "fmt ", "iXML"});
    if (d < 0 || f < 0 || !tagAt(bytes, 0, "RIFF") || !tagAt(bytes, 8, "WAVE"))
    {
        logError("ERROR: this doesn't seem to be a valid .WAV file");
        if (tagAt(bytes, 8, "WAVE"))
        {
            logError(missingWavChunks(f >= 0, d >= 0));
        }
        return false;
    }
    if (!fits(bytes, f + 8, 16) || !fits(bytes, d + 4, 4))
    {
        logError("ERROR: the header data in this WAV file seems to be truncated");
        return false;
    }

    const uint16_t audioFormat = static_cast<uint16_t>(readUnsigned(bytes, f + 8, 2, le));
    const uint16_t channels = static_cast<uint16_t>(readUnsigned(bytes, f + 10, 2, le));
    sampleRate = readUnsigned(bytes, f + 12, 4, le);
    const uint32_t byteRate = readUnsigned(bytes, f + 16, 4, le);
    const uint16_t blockAlign = static_cast<uint16_t>(readUnsigned(bytes, f + 20, 2, le));
    bitDepth = static_cast<int16_t>(readUnsigned(bytes, f + 22, 2, le));

    if (audioFormat != kWaveFormatPcm && audioFormat != kWaveFormatFloat &&
        audioFormat != kWaveFormatExtensible)
    {
        logError(kUnsupportedWav);
        return false;
    }
    if (channels < 1 || channels > 128)
    {
        logError("ERROR: this WAV file seems to be an invalid number of channels (or "
                 "corrupted?)");
        return false;
    }
    const uint32_t expectedByteRate =
        (sampleRate * static_cast<uint32_t>(bitDepth) * static_cast<uint32_t>(channels)) >> 3;
    if (byteRate != expectedByteRate || blockAlign != channels * (bitDepth / 8))
    {
        logError("ERROR: the header data in this WAV file seems to be inconsistent");
        logError(inconsistentWavFields(sampleRate, channels, bitDepth, byteRate, blockAlign));
        return false;
    }
    if (bitDepth != 8 && bitDepth != 16 && bitDepth != 24 && bitDepth != 32)
    {
        logError(kBadBitDepth);
        return false;
    }

    // An extensible file carries its real format in the sub-format GUID; float
    // data read as integers would be noise, and A-law or any other coding read
    // as PCM would be garbage.
    bool isFloat = audioFormat == kWaveFormatFloat;
    if (audioFormat == kWaveFormatExtensible && fits(bytes, f + 8 + 24, 2) &&
        readUnsigned(bytes, f + 4, 4, le) >= 40)
    {
        const uint32_t subFormat = readUnsigned(bytes, f + 8 + 24, 2, le);
        if (subFormat != kWaveFormatPcm && subFormat != kWaveFormatFloat)
        {
            logError(kUnsupportedWav);
            return false;
        }
        isFloat = subFormat == kWaveFormatFloat;
    }
    if (isFloat && bitDepth != 32)
    {
        logError(kFloatNot32);
        return false;
    }

    const int bytesPerSample = bitDepth / 8;
    const int32_t dataSize = static_cast<int32_t>(readUnsigned(bytes, d + 4, 4, le));
    // Sizes from 2 GiB up read as negative counts: no WAV written by a
    // recorder is that long, and a broken header must not pass as empty.
    if (dataSize < 0)
    {
        logError("ERROR: the data chunk of this WAV file claims " +
                 std::to_string(readUnsigned(bytes, d + 4, 4, le)) +
                 " bytes, more than the 2 GB this library reads");
        return false;
    }
    const int32_t frames = dataSize / (channels * bytesPerSample);
    const int64_t first = d + 8;

    // Everything the header decides is settled before memory is taken for the
    // samples: a file that ends before its samples do is refused without
    // decoding any (its channels are left empty).
    if (!fits(bytes, first, static_cast<int64_t>(frames) * blockAlign))
    {
        samples.assign(channels, {});
        logError(kSampleBeyondEnd);
        return false;
    }
    if (!readIxml(bytes, x, le, iXML))
    {
        logError(kIxmlBeyondEnd);
        return false;
    }
    if (beforeSamples && !beforeSamples({channels, frames, sampleRate, bitDepth}))
    {
        return false;
    }
    samples.assign(channels, {});
    decodeFrames(bytes, first, frames, blockAlign, {bitDepth, le, isFloat, true}, samples);
    return true;
}

bool WavAiffFile::parseAiff(const ByteSource& bytes, const HeaderCheck& beforeSamples)
{
    const Endian be = Endian::big;
    const auto [c, s, x] = findChunks<3>(bytes, be, {"COMM", "SSND", "iXML"});
    const bool formType = tagAt(bytes, 8, "AIFF") || tagAt(bytes, 8, "AIFC");
    if (c < 0 || s < 0 || !tagAt(bytes, 0, "FORM") || !formType)
    {
        logError("ERROR: this doesn't seem to be a valid AIFF file");
        return false;
    }
    if (!fits(bytes, c + 8, 18) || !fits(bytes, s + 4, 8))
    {
        logError("ERROR: the header data in this AIFF file seems to be truncated");
        return false;
    }
    const bool isAifc = tagAt(bytes, 8, "AIFC");

    const int16_t channels = static_cast<int16_t>(readUnsigned(bytes, c + 8, 2, be));
    const uint32_t frames = readUnsigned(bytes, c + 10, 4, be);
    bitDepth = static_cast<int16_t>(readUnsigned(bytes, c + 14, 2, be));

    sampleRate = 0;
    uint8_t rateImage[10];
    bytes.copy(c + 16, 10, rateImage);
    for (const auto& entry : aiffRateTable())
    {
        if (std::equal(entry.second.begin(), entry.second.end(), rateImage))
        {
            sampleRate = static_cast<uint32_t>(entry.first);
            break;
        }
    }
    if (sampleRate == 0)
    {
        logError("ERROR: this AIFF file has an unsupported sample rate");
        return false;
    }
    if (channels < 1 || channels > 2)
    {
        logError("ERROR: this AIFF file seems to be neither mono nor stereo (perhaps "
                 "multi-track, or corrupted?)");
        return false;
    }
    if (bitDepth != 8 && bitDepth != 16 && bitDepth != 24 && bitDepth != 32)
    {
        logError(kBadBitDepth);
        return false;
    }

    // An AIFC file names its coding after the rate. Plain big-endian PCM
    // ("NONE", "twos"), little-endian PCM ("sowt") and 32-bit floats ("fl32")
    // are read; anything else would decode as noise. A common chunk too short
    // to name one is read as floats at 32 bits, integers below.
    Endian sampleEndian = be;
    bool isFloat = isAifc;
    if (isAifc && readUnsigned(bytes, c + 4, 4, be) >= 22 && fits(bytes, c + 26, 4))
    {
        char name[4];
        bytes.copy(c + 26, 4, reinterpret_cast<uint8_t*>(name));
        const std::string coding(name, 4);
        isFloat = coding == "fl32" || coding == "FL32";
        if (coding == "sowt")
        {
            sampleEndian = Endian::little;
        }
        else if (coding != "NONE" && coding != "twos" && !isFloat)
        {
            logError("ERROR: this AIFC file is compressed (\"" + printableTag(coding) +
                     "\"), which this library does not read");
            return false;
        }
        if (isFloat && bitDepth != 32)
        {
            logError("ERROR: this AIFC file holds floating-point samples that are not 32 bits "
                     "wide; only 32-bit floats are read");
            return false;
        }
    }

    const int bytesPerSample = bitDepth / 8;
    const int64_t bytesPerFrame = static_cast<int64_t>(bytesPerSample) * channels;
    const int64_t chunkSize = readUnsigned(bytes, s + 4, 4, be);
    const int64_t offset = readUnsigned(bytes, s + 8, 4, be);
    const int64_t first = s + 16 + offset;
    const std::string soundFault =
        soundDataFault(chunkSize, offset, frames, bytesPerFrame, first, bytes.size());
    if (!soundFault.empty())
    {
        logError("ERROR: the metadatafor this file doesn't seem right");
        logError(soundFault);
        return false;
    }

    // As for WAV, the header is settled before memory is taken for the samples.
    if (!readIxml(bytes, x, be, iXML))
    {
        logError(kIxmlBeyondEnd);
        return false;
    }
    if (beforeSamples && !beforeSamples({channels, frames, sampleRate, bitDepth}))
    {
        return false;
    }
    samples.assign(static_cast<size_t>(channels), {});
    decodeFrames(bytes, first, frames, bytesPerFrame, {bitDepth, sampleEndian, isFloat, false},
                 samples);
    return true;
}

namespace
{

enum class WavImage
{
    built,
    unencodable,
    ragged,
    tooLong,
    inconsistent
};

// The WAV image of a file's channels; frame count from channel 0.
WavImage buildWavImage(const WavAiffFile& file, Bytes& image)
{
    const auto& samples = file.samples;
    const auto& iXML = file.iXML;
    const int32_t bitDepth = file.bitDepth;
    const uint32_t sampleRate = file.sampleRate;
    const uint32_t channels = static_cast<uint32_t>(samples.size());
    const int32_t frames = file.frameCount();
    const bool wide = bitDepth == 32;
    image.clear();
    if (frames > 0 && bitDepth != 8 && bitDepth != 16 && bitDepth != 24 && !wide)
    {
        return WavImage::unencodable;
    }
    // Every channel is read for frames samples.
    for (const auto& channel : samples)
    {
        if (channel.size() != static_cast<size_t>(frames))
        {
            return WavImage::ragged;
        }
    }
    // Sized in 64 bits: an image whose sizes do not fit the 32-bit header
    // fields is refused before anything is built.
    const int64_t wideDataSize =
        static_cast<int64_t>(frames) * static_cast<int32_t>(channels * bitDepth / 8);
    if (wideDataSize + static_cast<int64_t>(iXML.size()) > std::numeric_limits<int32_t>::max() - 64)
    {
        return WavImage::tooLong;
    }
    const int32_t dataSize = static_cast<int32_t>(wideDataSize);
    image.reserve(46 + static_cast<size_t>(std::max(dataSize, 0)) + 8 + iXML.size());
    putTag(image, "RIFF");
    uint32_t riffSize = 36 + static_cast<uint32_t>(dataSize) + (wide ? 2 : 0);
    if (!iXML.empty())
    {
        riffSize += 8 + static_cast<uint32_t>(iXML.size());
    }
    putLittle(image, riffSize, 4);
    putTag(image, "WAVE");
    putTag(image, "fmt ");
    putLittle(image, wide ? 18 : 16, 4);
    putLittle(image, wide ? kWaveFormatFloat : kWaveFormatPcm, 2);
    putLittle(image, channels, 2);
    putLittle(image, sampleRate, 4);
    putLittle(image, (channels * static_cast<uint32_t>(bitDepth) * sampleRate) / 8, 4);
    putLittle(image, channels * static_cast<uint32_t>(bitDepth / 8), 2);
    putLittle(image, static_cast<uint32_t>(bitDepth), 2);
    if (wide)
    {
        putLittle(image, 0, 2);
    }
    putTag(image, "data");
    putLittle(image, static_cast<uint32_t>(dataSize), 4);

    for (int32_t i = 0; i < frames; ++i)
    {
        for (const auto& channel : samples)
        {
            const float x = channel[static_cast<size_t>(i)];
            switch (bitDepth)
            {
            case 8:
            {
                const float clamped = std::min(std::max(x, -1.0f), 1.0f);
                const float unit = (clamped + 1.0f) * 0.5f;
                image.push_back(static_cast<uint8_t>(static_cast<int>(unit * 255.0f)));
                break;
            }
            case 16:
            {
                const float clamped = std::min(std::max(x, -1.0f), 1.0f);
                putLittle(image, static_cast<uint32_t>(static_cast<int16_t>(clamped * 32767.0f)),
                          2);
                break;
            }
            case 24:
            {
                putLittle(image, static_cast<uint32_t>(toPcm24(x)), 3);
                break;
            }
            case 32:
            {
                uint32_t bits;
                std::memcpy(&bits, &x, sizeof bits);
                putLittle(image, bits, 4);
                break;
            }
            }
        }
    }

    if (!iXML.empty())
    {
        putTag(image, "iXML");
        putLittle(image, static_cast<uint32_t>(iXML.size()), 4);
        image.insert(image.end(), iXML.begin(), iXML.end());
    }
    return image.size() == static_cast<size_t>(riffSize) + 8 ? WavImage::built
                                                             : WavImage::inconsistent;
}

} // namespace

bool WavAiffFile::writeWavFile(const std::string& path, std::string* reason)
{
    Bytes image;
    std::string refusal;
    switch (buildWavImage(*this, image))
    {
    case WavImage::built:
        return writeBytesAtomically(path, image, reason);
    case WavImage::unencodable:
        refusal = "no WAV holds " + std::to_string(bitDepth) + "-bit samples";
        break;
    case WavImage::ragged:
        refusal = "the channels differ in length";
        break;
    case WavImage::tooLong:
        refusal = "the audio is too long for a WAV file";
        break;
    case WavImage::inconsistent:
        refusal = "the WAV image came out inconsistent";
        break;
    }
    if (reason != nullptr)
    {
        *reason = refusal;
    }
    return false;
}

bool WavAiffFile::saveToFile(const std::string& path, std::string* reason)
{
    return writeWavFile(path, reason);
}

} // namespace halvex
