// WavAiffFile against files made by sox, the writer against sox reading back,
// and malformed images that must be refused without reading past the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "audio_file/wav_aiff_file.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using halvex::WavAiffFile;
using Bytes = std::vector<uint8_t>;

namespace
{

void run(const std::string& command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

Bytes readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeRaw(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::vector<float> readFloats(const std::string& path)
{
    const Bytes bytes = readBytes(path);
    std::vector<float> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}

void putLe(Bytes& b, uint32_t v, int width)
{
    for (int i = 0; i < width; ++i)
    {
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

// Rewrites a PCM or float WAV (sox writes 32-bit PCM as extensible already) as
// WAVE_FORMAT_EXTENSIBLE with that sub-format GUID and the given channel mask,
// keeping sox's sample data.
Bytes asExtensible(const Bytes& wav, uint32_t channelMask)
{
    const auto dataPos = std::search(wav.begin(), wav.end(), "data", "data" + 4) - wav.begin();
    const uint8_t format = wav[20] == 0xFE ? wav[44] : wav[20];
    EXPECT_TRUE(format == 1 || format == 3) << "sox wrote PCM or float";
    const uint16_t channels = static_cast<uint16_t>(wav[22] | (wav[23] << 8));
    const uint32_t rate = wav[24] | (wav[25] << 8) | (wav[26] << 16) | (wav[27] << 24);
    const uint16_t bits = static_cast<uint16_t>(wav[34] | (wav[35] << 8));
    Bytes fmt;
    putLe(fmt, 0xFFFE, 2);
    putLe(fmt, channels, 2);
    putLe(fmt, rate, 4);
    putLe(fmt, rate * channels * bits / 8, 4);
    putLe(fmt, channels * bits / 8u, 2);
    putLe(fmt, bits, 2);
    putLe(fmt, 22, 2);
    putLe(fmt, bits, 2);
    putLe(fmt, channelMask, 4);
    const uint8_t guid[16] = {format, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                              0x80,   0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    fmt.insert(fmt.end(), guid, guid + 16);

    Bytes out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    putLe(out, static_cast<uint32_t>(fmt.size()), 4);
    out.insert(out.end(), fmt.begin(), fmt.end());
    out.insert(out.end(), wav.begin() + dataPos, wav.end());
    const uint32_t riff = static_cast<uint32_t>(out.size() - 8);
    std::memcpy(&out[4], &riff, 4);
    return out;
}

// Inserts a JUNK chunk between the RIFF header and "fmt ", as recorders do.
Bytes withJunkChunk(const Bytes& wav)
{
    Bytes out(wav.begin(), wav.begin() + 12);
    const char junk[] = "JUNK";
    out.insert(out.end(), junk, junk + 4);
    putLe(out, 28, 4);
    out.insert(out.end(), 28, 0);
    out.insert(out.end(), wav.begin() + 12, wav.end());
    const uint32_t riff = static_cast<uint32_t>(out.size() - 8);
    std::memcpy(&out[4], &riff, 4);
    return out;
}

// A chunk as a RIFF (little-endian sizes) or AIFF (big-endian) writer puts
// it: ID, size, payload and, after an odd payload when pad is set, the pad
// byte the size does not count.
Bytes chunk(const char* id, const std::string& payload, bool bigEndian, bool pad = true)
{
    Bytes out(id, id + 4);
    const uint32_t size = static_cast<uint32_t>(payload.size());
    putLe(out, bigEndian ? __builtin_bswap32(size) : size, 4);
    out.insert(out.end(), payload.begin(), payload.end());
    if (pad && payload.size() % 2 == 1)
    {
        out.push_back(0);
    }
    return out;
}

// The file with chunks inserted at byte at (the end when past it), its
// RIFF or FORM size rewritten.
Bytes withChunks(const Bytes& file, size_t at, const std::vector<Bytes>& chunks)
{
    at = std::min(at, file.size());
    Bytes out(file.begin(), file.begin() + static_cast<long>(at));
    for (const Bytes& c : chunks)
    {
        out.insert(out.end(), c.begin(), c.end());
    }
    out.insert(out.end(), file.begin() + static_cast<long>(at), file.end());
    const uint32_t size = static_cast<uint32_t>(out.size() - 8);
    const uint32_t stored = out[0] == 'F' ? __builtin_bswap32(size) : size;
    std::memcpy(&out[4], &stored, 4);
    return out;
}

Bytes withTag(Bytes file, const char* tag)
{
    std::memcpy(file.data(), tag, 4);
    return file;
}

struct SoxFormat
{
    const char* name;
    const char* soxArgs;
    int rate;
    int bitDepth;
    float tolerance;
    int fileFormat;
    int channels = 2;
    uint32_t extensibleMask = 0; // not 0: rewritten as extensible with this channel mask
};

class SoxReadTest : public ::testing::TestWithParam<SoxFormat>
{
};

} // namespace

// Every format decodes to the float signal sox encoded, within its
// quantisation step.
TEST_P(SoxReadTest, DecodesWhatSoxWrote)
{
    const SoxFormat& format = GetParam();
    ScratchFolder dir;
    const std::string reference = dir / "reference.f32";
    std::ostringstream synth;
    synth << "sox -n -r " << format.rate << " -c " << format.channels
          << " -e floating-point -b 32 -t raw " << reference
          << " synth 0.05 sine 1000 sine 310 gain -1.5";
    run(synth.str());

    std::string file = dir / std::string("pair_") + format.name;
    std::ostringstream convert;
    convert << "sox -D -t raw -r " << format.rate << " -e floating-point -b 32 -c "
            << format.channels << " " << reference << " " << format.soxArgs << " " << file;
    run(convert.str());
    if (format.extensibleMask != 0)
    {
        writeRaw(file, asExtensible(readBytes(file), format.extensibleMask));
    }
    if (std::string(format.name) == "junk.wav")
    {
        writeRaw(file, withJunkChunk(readBytes(file)));
    }

    WavAiffFile audio;
    ASSERT_TRUE(audio.loadFromFile(file));
    EXPECT_EQ(audio.fileFormat, format.fileFormat);
    EXPECT_EQ(audio.sampleRate, static_cast<uint32_t>(format.rate));
    EXPECT_EQ(audio.bitDepth, format.bitDepth);
    const size_t channels = static_cast<size_t>(format.channels);
    ASSERT_EQ(audio.samples.size(), channels);

    const std::vector<float> expected = readFloats(reference);
    ASSERT_EQ(static_cast<size_t>(audio.frameCount()) * channels, expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        ASSERT_NEAR(audio.samples[i % channels][i / channels], expected[i], format.tolerance)
            << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SoxReadTest,
    ::testing::Values(
        SoxFormat{"u8.wav", "-e unsigned-integer -b 8", 44100, 8, 1.0f / 64, 2},
        SoxFormat{"i16.wav", "-e signed-integer -b 16", 44100, 16, 1.0f / 16384, 2},
        SoxFormat{"i16_48k.wav", "-e signed-integer -b 16", 48000, 16, 1.0f / 16384, 2},
        SoxFormat{"i24.wav", "-e signed-integer -b 24", 48000, 24, 1.0f / 4e6f, 2},
        SoxFormat{"i32.wav", "-e signed-integer -b 32", 44100, 32, 1e-6f, 2},
        SoxFormat{"f32.wav", "-e floating-point -b 32", 48000, 32, 0.0f, 2},
        // Stereo float has mask 3, the float code itself; mono float (mask 4) and
        // stereo PCM (mask 3) show a sub-format read from the mask.
        SoxFormat{"extensible_float.wav", "-e floating-point -b 32", 44100, 32, 0.0f, 2, 2, 3},
        SoxFormat{"extensible_float_mono.wav", "-e floating-point -b 32", 44100, 32, 0.0f, 2, 1, 4},
        SoxFormat{"extensible_pcm.wav", "-e signed-integer -b 32", 44100, 32, 1e-6f, 2, 2, 3},
        SoxFormat{"junk.wav", "-e signed-integer -b 16", 44100, 16, 1.0f / 16384, 2},
        SoxFormat{"i16.aiff", "-e signed-integer -b 16", 44100, 16, 1.0f / 16384, 3},
        SoxFormat{"i24.aiff", "-e signed-integer -b 24", 48000, 24, 1.0f / 4e6f, 3},
        SoxFormat{"f32.aifc", "-e floating-point -b 32", 44100, 32, 0.0f, 3},
        // An uncompressed ("NONE") AIFC at 32 bits holds integers, not floats.
        SoxFormat{"i32.aifc", "-e signed-integer -b 32", 44100, 32, 1e-6f, 3},
        SoxFormat{"i16.aifc", "-e signed-integer -b 16", 44100, 16, 1.0f / 16384, 3}),
    [](const auto& info)
    {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });

TEST(WavAiffFileRead, EightAndSixteenBitExtremes)
{
    // 8-bit WAV is offset binary: 0x80 is silence. 16-bit 0x8000 is -1.
    Bytes wav = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    putLe(wav, 16, 4);
    putLe(wav, 1, 2);
    putLe(wav, 1, 2);
    putLe(wav, 44100, 4);
    putLe(wav, 88200, 4);
    putLe(wav, 2, 2);
    putLe(wav, 16, 2);
    wav.insert(wav.end(), {'d', 'a', 't', 'a'});
    putLe(wav, 4, 4);
    putLe(wav, 0x8000, 2);
    putLe(wav, 0x7FFF, 2);
    WavAiffFile file;
    ASSERT_TRUE(file.decodeFileBytes(wav));
    EXPECT_EQ(file.samples[0][0], -1.0f);
    EXPECT_EQ(file.samples[0][1], 32767.0f / 32768.0f);

    // Same file at 8 bits: byte rate and block align follow the depth.
    Bytes eight(wav.begin(), wav.begin() + 44);
    std::memcpy(&eight[28], "\x44\xAC\x00\x00", 4);
    eight[32] = 1;
    eight[34] = 8;
    eight[40] = 1;
    eight.push_back(0x80);
    ASSERT_TRUE(file.decodeFileBytes(eight));
    EXPECT_EQ(file.samples[0][0], 0.0f);
}

TEST(WavAiffFileRead, AiffRatesMustMatchTheTable)
{
    const auto& table = halvex::aiffRateTable();
    EXPECT_EQ(table.size(), 19u);
    EXPECT_EQ(table.at(44100), (Bytes{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}));

    ScratchFolder dir;
    const std::string odd = dir / "odd.aiff";
    run("sox -n -r 12000 -c 1 -b 16 " + odd + " synth 0.01 sine 100");
    WavAiffFile file;
    StdoutCapture capture;
    EXPECT_FALSE(file.loadFromFile(odd));
    EXPECT_EQ(file.sampleRate, 0u);
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(file.error, "ERROR: this AIFF file has an unsupported sample rate");
}

TEST(WavAiffFileRead, RefusalsGiveTheirMessage)
{
    ScratchFolder dir;
    const std::string good = dir / "good.wav";
    run("sox -n -r 44100 -c 2 -b 16 " + good + " synth 0.01 sine 100");
    const Bytes image = readBytes(good);

    struct Case
    {
        const char* what;
        Bytes bytes;
        std::string message;
    };
    Bytes badRate = image;
    badRate[28] ^= 0x01; // byte rate no longer rate x depth x channels / 8
    Bytes badFormat = image;
    badFormat[20] = 2;
    Bytes badDepth = image;
    badDepth[34] = 12;
    badDepth[32] = 2;
    const uint32_t rate12 = 44100 * 12 * 2 / 8;
    std::memcpy(&badDepth[28], &rate12, 4);
    Bytes noWave = image;
    noWave[8] = 'X';
    // Float samples must be 32 bits wide; an extensible file's sub-format
    // names its real coding, and A-law is none this library reads.
    Bytes float16 = image;
    float16[20] = 3;
    Bytes extensibleFloat16 = asExtensible(image, 3);
    extensibleFloat16[44] = 3;
    Bytes extensibleAlaw = asExtensible(image, 3);
    extensibleAlaw[44] = 6;
    // A data size of 2 GiB or more reads as a negative count.
    Bytes hugeData = image;
    std::memset(&hugeData[40], 0xFF, 4);
    // Inconsistent fields, each named with its value.
    Bytes rate0 = image;
    std::memset(&rate0[24], 0, 4);
    Bytes rateMax = image; // its byte rate, 4 x 4294967295, overflows 32 bits
    std::memset(&rateMax[24], 0xFF, 4);
    Bytes align3 = image;
    align3[32] = 3;
    Bytes noData = image;
    noData[36] = 'D';
    Bytes noFormat = image;
    noFormat[12] = 'F';
    const std::string inconsistent =
        "ERROR: the header data in this WAV file seems to be inconsistent\n";
    const std::string notValid = "ERROR: this doesn't seem to be a valid .WAV file\n";
    std::vector<Case> cases = {
        {"inconsistent byte rate", badRate,
         inconsistent + "ERROR: the byte rate is 176401, where 44100 Hz with 2 channels of 16 "
                        "bits make 176400\n"},
        {"rate 0", rate0,
         inconsistent + "ERROR: the sample rate is 0 Hz, with a byte rate of 176400\n"},
        {"rate 4294967295", rateMax,
         inconsistent + "ERROR: the sample rate is 4294967295 Hz: with 2 channels of 16 bits "
                        "that is 17179869180 bytes a second, more than the byte rate field "
                        "holds (it says 176400)\n"},
        {"block align 3", align3,
         inconsistent + "ERROR: the block align is 3 bytes, where 2 channels of 16 bits take 4\n"},
        {"no data chunk", noData, notValid + "ERROR: the file has no \"data\" chunk\n"},
        {"no fmt chunk", noFormat, notValid + "ERROR: the file has no \"fmt \" chunk\n"},
        {"unsupported format", badFormat,
         "ERROR: this .WAV file is encoded in a format that this library does not support at "
         "present\n"},
        {"bit depth", badDepth,
         "ERROR: this file has a bit depth that is not 8, 16, 24 or 32 bits\n"},
        {"not WAVE", noWave, "ERROR: this doesn't seem to be a valid .WAV file\n"},
        {"16-bit float", float16,
         "ERROR: this WAV file holds floating-point samples that are not 32 bits wide; only "
         "32-bit floats are read\n"},
        {"extensible 16-bit float", extensibleFloat16,
         "ERROR: this WAV file holds floating-point samples that are not 32 bits wide; only "
         "32-bit floats are read\n"},
        {"extensible A-law", extensibleAlaw,
         "ERROR: this .WAV file is encoded in a format that this library does not support at "
         "present\n"},
        {"data size 0xFFFFFFFF", hugeData,
         "ERROR: the data chunk of this WAV file claims 4294967295 bytes, more than the 2 GB this "
         "library reads\n"},
        // What a file that is neither is, said beside the type line.
        {"neither RIFF nor FORM", Bytes{'O', 'g', 'g', 'S', 0, 0, 0, 0, 0, 0, 0, 0},
         "Audio File Type: Error\nERROR: this file is not a WAV or AIFF file: it begins with "
         "\"OggS\", where a WAV begins with \"RIFF\" and an AIFF with \"FORM\"\n"},
        {"empty", Bytes{},
         "Audio File Type: Error\nERROR: this file is not a WAV or AIFF file: it is empty\n"},
        {"text", Bytes{'h', 'i', '\n'},
         "Audio File Type: Error\nERROR: this file is not a WAV or AIFF file: it begins with "
         "\"hi?\", where a WAV begins with \"RIFF\" and an AIFF with \"FORM\"\n"},
        {"RIFX", withTag(image, "RIFX"),
         "Audio File Type: Error\nERROR: this file is not a WAV or AIFF file: it is a big-endian "
         "RIFX file, which this library does not read\n"},
        {"RF64", withTag(image, "RF64"),
         "Audio File Type: Error\nERROR: this file is not a WAV or AIFF file: it is an RF64 file "
         "(a WAV with 64-bit sizes), which this library does not read\n"},
    };
    for (const auto& c : cases)
    {
        WavAiffFile file;
        StdoutCapture capture;
        EXPECT_FALSE(file.decodeFileBytes(c.bytes)) << c.what;
        EXPECT_EQ(capture.text(), "") << c.what;
        EXPECT_EQ(file.error + "\n", c.message) << c.what;
        // A later good load leaves no old reason behind.
        EXPECT_TRUE(file.decodeFileBytes(image)) << c.what;
        EXPECT_EQ(file.error, "") << c.what;
    }

    // Only regular files are read: a folder would report an absurd length, a
    // pipe nobody writes would never end.
    fs::create_directory(dir / "folder.wav");
    ASSERT_EQ(mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
    for (const char* name : {"missing.wav", "folder.wav", "pipe.wav"})
    {
        WavAiffFile file;
        StdoutCapture capture;
        EXPECT_FALSE(file.loadFromFile(dir / name));
        EXPECT_EQ(capture.text(), "");
        EXPECT_EQ(file.error,
                  "ERROR: File doesn't exist or otherwise can't load file\n" + (dir / name));
    }
}

// An AIFC file names its sample coding: little-endian "sowt" decodes to the
// same samples as the big-endian original, codings not read are refused.
TEST(WavAiffFileRead, AifcCodings)
{
    ScratchFolder dir;
    const std::string path = dir / "t.aifc";
    run("sox -n -r 44100 -c 2 -e signed-integer -b 16 " + path + " synth 0.01 sine 100");
    const Bytes original = readBytes(path);
    WavAiffFile reference;
    ASSERT_TRUE(reference.decodeFileBytes(original));

    const auto coding =
        std::search(original.begin(), original.end(), "NONE", "NONE" + 4) - original.begin();
    WavAiffFile little;
    ASSERT_TRUE(little.decodeFileBytes(asSowt(original)));
    EXPECT_EQ(little.samples, reference.samples);
    EXPECT_EQ(little.samples[0].size(), 441u);

    for (const char* name : {"alaw", "ulaw", "ima4"})
    {
        Bytes compressed = original;
        std::memcpy(&compressed[static_cast<size_t>(coding)], name, 4);
        WavAiffFile file;
        StdoutCapture capture;
        EXPECT_FALSE(file.decodeFileBytes(compressed)) << name;
        EXPECT_EQ(capture.text(), "");
        EXPECT_EQ(file.error, std::string("ERROR: this AIFC file is compressed (\"") + name +
                                  "\"), which this library does not read");
    }
    Bytes float16 = original;
    std::memcpy(&float16[static_cast<size_t>(coding)], "fl32", 4);
    WavAiffFile file;
    StdoutCapture capture;
    EXPECT_FALSE(file.decodeFileBytes(float16));
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(file.error, "ERROR: this AIFC file holds floating-point samples that are not 32 "
                          "bits wide; only 32-bit floats are read");
}

// The SSND chunk's offset is where its samples start: a file with padding
// before them, as sox reads it, decodes to the same samples as the plain one.
// An offset the chunk does not count, or one that leaves too few bytes for
// the samples, is refused without reading past the end.
TEST(WavAiffFileRead, SoundDataAfterAnOffset)
{
    ScratchFolder dir;
    struct Case
    {
        const char* soxArgs;
        const char* name;
    };
    for (const Case& c :
         {Case{"-b 16 -c 2", "t.aiff"}, Case{"-b 24 -c 1", "t.aiff"}, Case{"-b 16 -c 2", "t.aifc"}})
    {
        SCOPED_TRACE(std::string(c.soxArgs) + " " + c.name);
        const std::string plain = dir / c.name;
        const std::string padded = dir / (std::string("padded-") + c.name);
        run(std::string("sox -n -r 44100 ") + c.soxArgs + " " + plain + " synth 0.01 sine 100");
        WavAiffFile reference;
        ASSERT_TRUE(reference.loadFromFile(plain));
        const Bytes image = readBytes(plain);
        writeRaw(padded, withSoundOffset(image, 8));
        run("sox " + plain + " -t f32 " + (dir / "plain.f32") + " && sox " + padded + " -t f32 " +
            (dir / "padded.f32"));
        ASSERT_EQ(readFloats(dir / "padded.f32"), readFloats(dir / "plain.f32")) << "sox reads it";

        WavAiffFile file;
        ASSERT_TRUE(file.loadFromFile(padded)) << file.error;
        EXPECT_EQ(file.samples, reference.samples);

        // The offset field alone, the chunk counting no padding; the chunk
        // counting it, the padding missing; an offset far beyond the file,
        // the chunk counting it. Each names what does not add up beside the
        // line that refuses it.
        const auto sound = static_cast<size_t>(
            std::search(image.begin(), image.end(), "SSND", "SSND" + 4) - image.begin());
        const size_t data = image.size() - sound - 16; // sox writes SSND last
        const size_t frames = reference.samples[0].size();
        const size_t frameBytes = data / frames;
        Bytes offsetOnly = image;
        offsetOnly[sound + 11] = 8;
        Bytes cut = withSoundOffset(image, 8);
        cut.resize(cut.size() - 8);
        Bytes beyond = image;
        beyond[sound + 4] = 0x70; // the chunk size grows by 0x70000000
        beyond[sound + 8] = 0x70; // and so does the offset
        const std::pair<Bytes, std::string> rows[] = {
            {offsetOnly, "ERROR: the COMM chunk counts " + std::to_string(frames) +
                             " frames, but the SSND chunk holds " +
                             std::to_string((data - 8) / frameBytes)},
            {cut, "ERROR: the file is " + std::to_string(image.size()) +
                      " bytes long, but its header needs " + std::to_string(image.size() + 8)},
            {beyond, "ERROR: the file is " + std::to_string(image.size()) +
                         " bytes long, but its header needs " +
                         std::to_string(image.size() + 0x70000000)},
        };
        for (const auto& [bad, reason] : rows)
        {
            EXPECT_FALSE(file.decodeFileBytes(bad));
            EXPECT_EQ(file.error, "ERROR: the metadatafor this file doesn't seem right\n" + reason);
        }
    }
}

// Writers pad an SSND chunk's sound data to their block size, or leave a few
// bytes after the last frame: the frames COMM counts are read and the rest is
// left aside.
TEST(WavAiffFileRead, SoundDataWithBytesAfterItsFrames)
{
    ScratchFolder dir;
    const struct
    {
        const char* soxArgs;
        const char* name;
        bool sowt;
        uint32_t blockSize;
        uint32_t trailing;
    } rows[] = {
        {"-b 16 -c 2", "t.aiff", false, 4096, 0}, {"-b 24 -c 2", "t.aiff", false, 4096, 0},
        {"-b 16 -c 2", "t.aiff", false, 0, 4},    {"-b 16 -c 2", "t.aifc", false, 4096, 0},
        {"-b 16 -c 2", "t.aifc", true, 0, 2},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::string(row.soxArgs) + " " + row.name + (row.sowt ? " sowt" : "") +
                     ", block " + std::to_string(row.blockSize) + ", trailing " +
                     std::to_string(row.trailing));
        const std::string plain = dir / row.name;
        const std::string padded = dir / (std::string("padded-") + row.name);
        run(std::string("sox -n -r 44100 ") + row.soxArgs + " " + plain + " synth 0.01 sine 100");
        const Bytes image = row.sowt ? asSowt(readBytes(plain)) : readBytes(plain);
        writeRaw(plain, image);
        WavAiffFile reference;
        ASSERT_TRUE(reference.loadFromFile(plain)) << reference.error;
        const Bytes grown = withSoundPadding(image, row.blockSize, row.trailing);
        ASSERT_GT(grown.size(), image.size());
        writeRaw(padded, grown);
        // sox reads it, the bytes after the frames as more frames (from the
        // chunk's size, where COMM counts them): its frames begin with the
        // plain file's.
        run("sox " + plain + " -t f32 " + (dir / "plain.f32") + " && sox " + padded + " -t f32 " +
            (dir / "padded.f32") + " 2>/dev/null");
        const std::vector<float> soxPlain = readFloats(dir / "plain.f32");
        std::vector<float> soxPadded = readFloats(dir / "padded.f32");
        ASSERT_GE(soxPadded.size(), soxPlain.size());
        soxPadded.resize(soxPlain.size());
        ASSERT_EQ(soxPadded, soxPlain) << "sox reads it";

        WavAiffFile file;
        ASSERT_TRUE(file.loadFromFile(padded)) << file.error;
        EXPECT_EQ(file.samples, reference.samples);
        EXPECT_EQ(file.samples[0].size(), 441u);
    }
}

// An SSND chunk that points its offset past its own end, holds a frame fewer
// than COMM counts, or lies in a file cut short is refused with the line every
// such fault prints and one beside it naming the figures that disagree.
TEST(WavAiffFileRead, SoundDataFaultsNameTheirFigures)
{
    ScratchFolder dir;
    const std::string path = dir / "t.aiff";
    run("sox -n -r 44100 -c 2 -b 16 " + path + " synth 0.01 sine 100");
    const Bytes image = readBytes(path);
    const auto sound = static_cast<size_t>(
        std::search(image.begin(), image.end(), "SSND", "SSND" + 4) - image.begin());
    const auto setBig = [](Bytes& bytes, size_t at, uint32_t value)
    {
        const uint32_t big = __builtin_bswap32(value);
        std::memcpy(&bytes[at], &big, 4);
    };
    // 441 frames of 4 bytes: a chunk of 1772 bytes, the file ends with it.
    ASSERT_EQ(image.size(), sound + 16 + 1764);

    Bytes offsetPast = image;
    setBig(offsetPast, sound + 8, 1765);
    Bytes frameShort = image;
    setBig(frameShort, 4, static_cast<uint32_t>(image.size() - 8 - 4));
    setBig(frameShort, sound + 4, 1772 - 4);
    frameShort.resize(image.size() - 4);
    Bytes cut = image;
    cut.resize(image.size() - 1);
    Bytes noFields = image; // a chunk too small for its own offset field
    setBig(noFields, sound + 4, 4);
    const struct
    {
        const char* what;
        const Bytes& bytes;
        std::string reason;
    } rows[] = {
        {"offset past the chunk", offsetPast,
         "ERROR: the SSND chunk's offset of 1765 bytes points past its end (the chunk's size is "
         "1772 bytes)"},
        {"chunk a frame short", frameShort,
         "ERROR: the COMM chunk counts 441 frames, but the SSND chunk holds 440"},
        {"file cut short", cut,
         "ERROR: the file is " + std::to_string(image.size() - 1) +
             " bytes long, but its header needs " + std::to_string(image.size())},
        {"chunk without its fields", noFields,
         "ERROR: the SSND chunk's offset of 0 bytes points past its end (the chunk's size is 4 "
         "bytes)"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        WavAiffFile file;
        StdoutCapture capture;
        EXPECT_FALSE(file.decodeFileBytes(row.bytes));
        EXPECT_EQ(capture.text(), "");
        EXPECT_EQ(file.error, "ERROR: the metadatafor this file doesn't seem right\n" + row.reason);
    }
}

// A file is read only as far as its chunks reach: a header that claims little
// in a huge file costs no memory for the rest, and the samples are the same.
TEST(WavAiffFileRead, ReadsOnlyWhatTheChunksHold)
{
    ScratchFolder dir;
    const std::string path = dir / "sparse.wav";
    run("sox -n -r 44100 -c 2 -b 16 " + path + " synth 0.01 sine 100");
    WavAiffFile reference;
    ASSERT_TRUE(reference.loadFromFile(path));
    // A sparse tail of 3 GB after the data takes no disk and, read, 3 GB of
    // memory: the load runs in a child whose peak memory is measured.
    fs::resize_file(path, 3ull << 30);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        WavAiffFile file;
        _exit(file.loadFromFile(path) && file.samples == reference.samples ? 0 : 1);
    }
    int status = 0;
    struct rusage usage
    {
    };
    ASSERT_EQ(wait4(child, &status, 0, &usage), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_LT(usage.ru_maxrss, 512L << 10) << "peak kilobytes";
}

// RIFF and AIFF pad a chunk of odd size with one byte its size does not
// count, as recorders write (a bext and an odd LIST or iXML before "fmt ",
// an odd chunk after the data) and sox reads. Padded files are read, and so
// are files whose writer left the pad byte out.
TEST(WavAiffFileRead, OddChunksWithAndWithoutTheirPadByte)
{
    struct Case
    {
        const char* what;
        const char* name; // the file sox makes, by extension
        const char* soxArgs;
        std::function<Bytes(const Bytes&)> shape;
        std::string iXML; // what the file's iXML chunk holds
    };
    const std::string list("INFOISFT\x05\0\0\0Take\0", 17); // odd
    const std::string bext(602, '\0');
    const std::vector<Case> cases = {
        {"bext and an odd LIST before fmt", "t.wav", "-b 16 -c 2",
         [&](const Bytes& f) {
             return withChunks(f, 12, {chunk("bext", bext, false), chunk("LIST", list, false)});
         },
         ""},
        {"an odd iXML before fmt", "t.wav", "-b 24 -c 2",
         [](const Bytes& f) { return withChunks(f, 12, {chunk("iXML", "<BWFXML/>", false)}); },
         "<BWFXML/>"},
        {"an odd LIST without its pad byte", "t.wav", "-b 16 -c 2",
         [&](const Bytes& f) { return withChunks(f, 12, {chunk("LIST", list, false, false)}); },
         ""},
        {"an odd LIST after the data, then iXML", "t.wav", "-b 16 -c 2",
         [&](const Bytes& f) {
             return withChunks(f, f.size(),
                               {chunk("LIST", list, false), chunk("iXML", "<a/>", false)});
         },
         "<a/>"},
        // Three 8-bit mono frames: sox pads the data chunk itself.
        {"odd data, then iXML", "t.wav", "-b 8 -c 1 -r 8000",
         [](const Bytes& f) { return withChunks(f, f.size(), {chunk("iXML", "<a/>", false)}); },
         "<a/>"},
        {"an odd ANNO before COMM", "t.aiff", "-b 16 -c 2",
         [](const Bytes& f) { return withChunks(f, 12, {chunk("ANNO", "odd", true)}); }, ""},
        {"an odd ANNO without its pad byte", "t.aiff", "-b 16 -c 2",
         [](const Bytes& f) { return withChunks(f, 12, {chunk("ANNO", "odd", true, false)}); }, ""},
        {"an odd ANNO after the sound, then iXML", "t.aiff", "-b 24 -c 1",
         [](const Bytes& f) {
             return withChunks(f, f.size(),
                               {chunk("ANNO", "odd", true), chunk("iXML", "<a/>", true)});
         },
         "<a/>"},
    };
    ScratchFolder dir;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string path = dir / c.name;
        const bool threeFrames = std::string(c.soxArgs).find("8000") != std::string::npos;
        run(std::string("sox -n -r 44100 ") + c.soxArgs + " " + path + " synth " +
            (threeFrames ? "0.000375" : "0.01") + " sine 100");
        WavAiffFile reference;
        ASSERT_TRUE(reference.loadFromFile(path));
        writeRaw(path, c.shape(readBytes(path)));
        WavAiffFile file;
        ASSERT_TRUE(file.loadFromFile(path)) << file.error;
        EXPECT_EQ(file.samples, reference.samples);
        EXPECT_EQ(file.sampleRate, reference.sampleRate);
        EXPECT_EQ(file.iXML, c.iXML);
    }
}

// A header claiming 2 GB (37 hours of 8-bit stereo at 8000 Hz) in a sparse
// file: the check sees what the header says before any memory is taken for
// the samples, so refusing it costs nothing. The load runs in a child whose
// peak memory is measured.
TEST(WavAiffFileRead, HeaderIsCheckedBeforeMemoryIsTaken)
{
    struct Case
    {
        const char* name;
        // Sets the header's counts to claim frames; the file is then made as
        // long as the header says.
        std::function<void(Bytes&, uint32_t frames)> claim;
    };
    const auto findTag = [](const Bytes& b, const char* tag)
    { return static_cast<size_t>(std::search(b.begin(), b.end(), tag, tag + 4) - b.begin()); };
    const std::vector<Case> cases = {
        {"claim.wav",
         [&](Bytes& wav, uint32_t frames)
         {
             const uint32_t size = frames * 2;
             std::memcpy(&wav[findTag(wav, "data") + 4], &size, 4);
         }},
        {"claim.aiff",
         [&](Bytes& aiff, uint32_t frames)
         {
             const uint32_t count = __builtin_bswap32(frames);
             const uint32_t size = __builtin_bswap32(frames * 2 + 8);
             std::memcpy(&aiff[findTag(aiff, "COMM") + 10], &count, 4);
             std::memcpy(&aiff[findTag(aiff, "SSND") + 4], &size, 4);
         }},
    };
    ScratchFolder dir;
    const uint32_t frames = 0x3FFFFFFF;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        run("sox -n -r 8000 -c 2 -b 8 " + path + " synth 0.01 sine 100");
        Bytes image = readBytes(path);
        c.claim(image, frames);
        writeRaw(path, image);
        fs::resize_file(path, image.size() + uintmax_t{frames} * 2);

        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            halvex::AudioHeader seen;
            WavAiffFile file;
            const bool loaded = file.loadFromFile(path,
                                                  [&seen](const halvex::AudioHeader& header)
                                                  {
                                                      seen = header;
                                                      return false;
                                                  });
            _exit(!loaded && seen.channels == 2 && seen.frames == frames &&
                          seen.sampleRate == 8000 && seen.bitDepth == 8
                      ? 0
                      : 1);
        }
        int status = 0;
        struct rusage usage
        {
        };
        ASSERT_EQ(wait4(child, &status, 0, &usage), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "refused, having seen the header";
        EXPECT_LT(usage.ru_maxrss, 64L << 10) << "peak kilobytes";
        fs::remove(path);

        // A check that lets a file in sees the samples it then gets.
        run("sox -n -r 8000 -c 2 -b 8 " + path + " synth 0.01 sine 100");
        halvex::AudioHeader seen;
        WavAiffFile file;
        ASSERT_TRUE(file.loadFromFile(path,
                                      [&seen](const halvex::AudioHeader& header)
                                      {
                                          seen = header;
                                          return true;
                                      }));
        EXPECT_EQ(seen.frames, file.frameCount());
        EXPECT_EQ(seen.channels, 2);
        EXPECT_EQ(halvex::audioFileInfo(seen), file.fileInfo());
    }
}

// A "Name:   value kB" line of /proc/self/status, in kilobytes.
long statusKilobytes(const std::string& name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.compare(0, name.size() + 1, name + ":") == 0)
        {
            return std::stol(line.substr(name.size() + 1));
        }
    }
    return -1;
}

// The decoder reads the file a small piece at a time into the channels: its
// peak memory is the decoded samples and little more (1 MB), never the file's
// bytes or a large read buffer beside them. Peak resident memory is measured from
// a reset of the process's high-water mark.
TEST(WavAiffFileRead, DecodingTakesTheSamplesAndLittleMore)
{
    ScratchFolder dir;
    for (const char* name : {"peak.wav", "peak.aiff"})
    {
        SCOPED_TRACE(name);
        const std::string path = dir / name;
        // 30 seconds: a file of 5 MB, decoded into 10 MB of floats.
        run(std::string("sox -R -n -r 44100 -c 2 -b 16 ") + path + " synth 30 whitenoise gain -3");
        {
            std::ofstream reset("/proc/self/clear_refs");
            reset << "5";
        }
        const long before = statusKilobytes("VmRSS");
        WavAiffFile file;
        ASSERT_TRUE(file.loadFromFile(path)) << file.error;
        const long peak = statusKilobytes("VmHWM");
        ASSERT_GT(before, 0);
        const long decoded =
            static_cast<long>(file.samples.size() * file.samples[0].size() * sizeof(float) / 1024);
        // An eighth more leaves room for AddressSanitizer's shadow memory.
        EXPECT_LE(peak - before, decoded + decoded / 8 + 1024)
            << "kilobytes above the start; decoded: " << decoded;
    }
}

// A WAV of many empty chunks in front of its format and data is read, and one
// that ends without a data chunk is refused; either is walked once, header
// The read calls this process has made (syscr of /proc/self/io).
long readCalls()
{
    std::ifstream io("/proc/self/io");
    std::string line;
    while (std::getline(io, line))
    {
        if (line.rfind("syscr:", 0) == 0)
        {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// after header, from a buffer: a few hundred reads of the file for 100,000
// headers, not one each (bench/trainer/header_walk times it).
TEST(WavAiffFileRead, ManyChunksBeforeTheData)
{
    ScratchFolder dir;
    const std::string path = dir / "junk.wav";
    const auto readsOf = [](WavAiffFile& file, const std::string& path)
    {
        const long before = readCalls();
        file.loadFromFile(path);
        return readCalls() - before;
    };
    ASSERT_GE(readCalls(), 0) << "no read count in /proc/self/io";
    run("sox -n -r 44100 -c 2 -b 16 " + path + " synth 0.01 sine 100");
    WavAiffFile reference;
    ASSERT_TRUE(reference.loadFromFile(path));
    const Bytes plain = readBytes(path);
    Bytes junk;
    for (int i = 0; i < 100000; ++i)
    {
        junk.insert(junk.end(), {'j', 'u', 'n', 'k', 0, 0, 0, 0});
    }
    Bytes image(plain.begin(), plain.begin() + 12);
    image.insert(image.end(), junk.begin(), junk.end());
    image.insert(image.end(), plain.begin() + 12, plain.end());
    writeRaw(path, image);
    WavAiffFile file;
    EXPECT_LT(readsOf(file, path), 1000);
    EXPECT_EQ(file.error, "");
    EXPECT_EQ(file.samples, reference.samples);

    Bytes noData(plain.begin(), plain.begin() + 12);
    noData.insert(noData.end(), junk.begin(), junk.end());
    writeRaw(path, noData);
    EXPECT_LT(readsOf(file, path), 1000);
    EXPECT_EQ(file.error, "ERROR: this doesn't seem to be a valid .WAV file\n"
                          "ERROR: the file has neither a \"fmt \" chunk nor a \"data\" chunk");
}

// Every prefix of a real WAV and AIFF file, and chunk sizes pointing past the
// end, are refused (or decoded within bounds) without reading beyond the data.
TEST(WavAiffFileRead, TruncatedAndOversizedImagesStayInBounds)
{
    ScratchFolder dir;
    for (const char* name : {"t.wav", "t.aiff"})
    {
        const std::string path = dir / name;
        run(std::string("sox -n -r 44100 -c 2 -b 24 ") + path + " synth 0.002 sine 100");
        const Bytes image = readBytes(path);
        WavAiffFile full;
        ASSERT_TRUE(full.decodeFileBytes(image));
        for (size_t length = 0; length < image.size(); ++length)
        {
            // Copies into an exact-size heap buffer so a sanitizer build would
            // catch a read one byte past it.
            Bytes prefix(image.begin(), image.begin() + static_cast<long>(length));
            WavAiffFile file;
            EXPECT_FALSE(file.decodeFileBytes(prefix)) << name << " cut at " << length;
        }
    }

    // An iXML chunk at the end holding four bytes: sizes beyond them are refused.
    for (const std::string name : {"x.wav", "x.aiff"})
    {
        const std::string path = dir / name;
        run("sox -n -r 44100 -c 1 -b 16 " + path + " synth 0.001 sine 100");
        for (uint32_t size : {4u, 5u, 1000u})
        {
            SCOPED_TRACE(name + " " + std::to_string(size));
            Bytes image = readBytes(path);
            image.insert(image.end(), {'i', 'X', 'M', 'L'});
            putLe(image, name == "x.aiff" ? __builtin_bswap32(size) : size, 4);
            image.insert(image.end(), {'<', 'a', '/', '>'});
            WavAiffFile file;
            StdoutCapture capture;
            EXPECT_EQ(file.decodeFileBytes(image), size == 4);
            EXPECT_EQ(file.iXML, size == 4 ? "<a/>" : "");
            EXPECT_EQ(capture.text(), "");
            EXPECT_EQ(file.error.find("iXML") != std::string::npos, size != 4);
        }
    }
}

TEST(WavAiffFileWrite, SampleEncodingPerDepth)
{
    struct Case
    {
        int bitDepth;
        float value;
        int64_t stored;
    };
    const std::vector<Case> cases = {
        {16, 1.0f, 32767},   {16, -1.0f, -32767},   {16, 1.5f, 32767},   {16, 0.5f, 16383},
        {8, 0.0f, 127},      {8, -1.0f, 0},         {8, 1.0f, 255},      {24, 0.5f, 4194304},
        {24, 1.0f, 8388607}, {24, -1.0f, -8388608}, {24, 2.0f, 8388607}, {24, -3.0f, -8388608},
    };
    ScratchFolder dir;
    for (const auto& c : cases)
    {
        WavAiffFile file;
        file.bitDepth = c.bitDepth;
        file.samples[0] = {c.value};
        const std::string path = dir / "w.wav";
        ASSERT_TRUE(file.saveToFile(path));
        const Bytes image = readBytes(path);
        const int width = c.bitDepth / 8;
        ASSERT_EQ(image.size(), 44u + width);
        int64_t stored = 0;
        for (int i = 0; i < width; ++i)
        {
            stored |= static_cast<int64_t>(image[44 + i]) << (8 * i);
        }
        if (c.bitDepth > 8 && (stored >> (c.bitDepth - 1)))
        {
            stored -= int64_t(1) << c.bitDepth;
        }
        EXPECT_EQ(stored, c.stored) << c.bitDepth << " bits, value " << c.value;
    }
}

TEST(WavAiffFileWrite, FloatRoundTripIsExactAndSoxAgrees)
{
    ScratchFolder dir;
    WavAiffFile file;
    file.setChannelCount(2);
    file.setFrameCount(1000);
    for (int i = 0; i < 1000; ++i)
    {
        file.samples[0][i] = std::sin(0.01f * i) * 0.9f;
        file.samples[1][i] = -0.3f + 1e-7f * i;
    }
    file.sampleRate = 48000;
    file.bitDepth = 32;
    const std::string path = dir / "float.wav";
    ASSERT_TRUE(file.saveToFile(path));

    const Bytes image = readBytes(path);
    EXPECT_EQ(image[16], 18); // fmt chunk of 18 bytes
    EXPECT_EQ(image[20], 3);  // IEEE float
    EXPECT_EQ(image[4] | (image[5] << 8) | (image[6] << 16), 36 + 8000 + 2);

    WavAiffFile back;
    ASSERT_TRUE(back.loadFromFile(path));
    EXPECT_EQ(back.samples, file.samples);
    EXPECT_EQ(back.sampleRate, 48000u);

    // sox reads our file and sees the same samples (through its 32-bit
    // integer pipeline, so to within 2^-31).
    run("sox " + path + " -t raw -e floating-point -b 32 " + (dir / "back.f32"));
    const std::vector<float> viaSox = readFloats(dir / "back.f32");
    ASSERT_EQ(viaSox.size(), 2000u);
    for (int i = 0; i < 1000; ++i)
    {
        ASSERT_NEAR(viaSox[2 * i], file.samples[0][i], 1e-6f);
        ASSERT_NEAR(viaSox[2 * i + 1], file.samples[1][i], 1e-6f);
    }
}

TEST(WavAiffFileWrite, IxmlIsCarriedThroughAndUnknownDepthWritesNothing)
{
    ScratchFolder dir;
    WavAiffFile file;
    file.samples[0] = {0.25f, -0.25f};
    file.iXML = "<BWFXML/>";
    const std::string path = dir / "ixml.wav";
    ASSERT_TRUE(file.saveToFile(path));
    WavAiffFile back;
    ASSERT_TRUE(back.loadFromFile(path));
    EXPECT_EQ(back.iXML, "<BWFXML/>");

    file.bitDepth = 12;
    const std::string other = dir / "twelve.wav";
    StdoutCapture capture;
    std::string reason;
    EXPECT_FALSE(file.saveToFile(other, &reason));
    EXPECT_EQ(reason, "no WAV holds 12-bit samples");
    EXPECT_FALSE(fs::exists(other));

    // Failed writes keep the good file that was there. Channels of unequal
    // length are refused before a sample is read past the shorter one, the
    // second shorter or longer than the first.
    file.bitDepth = 16;
    EXPECT_FALSE(file.saveToFile(dir / "no-such-folder/x.wav"));
    file.setChannelCount(2);
    for (const std::vector<float>& second :
         {std::vector<float>{}, std::vector<float>{0.5f}, std::vector<float>{0.5f, 0.5f, 0.5f}})
    {
        SCOPED_TRACE("second channel of " + std::to_string(second.size()));
        file.samples[1] = second;
        reason.clear();
        EXPECT_FALSE(file.saveToFile(path, &reason));
        EXPECT_EQ(reason, "the channels differ in length");
        ASSERT_TRUE(back.loadFromFile(path));
        EXPECT_EQ(back.iXML, "<BWFXML/>");
        EXPECT_EQ(back.samples.size(), 1u) << "the old file stays";
    }
    EXPECT_EQ(capture.text(), "") << "the caller says why";
}

TEST(WavAiffFileInfo, NewObjectSummary)
{
    WavAiffFile file;
    EXPECT_EQ(file.fileInfo(), "|======================================|\n"
                               "Num Channels: 1\n"
                               "Num Samples Per Channel: 0\n"
                               "Sample Rate: 44100\n"
                               "Bit Depth: 16\n"
                               "Length in Seconds: 0\n"
                               "|======================================|\n");
}
