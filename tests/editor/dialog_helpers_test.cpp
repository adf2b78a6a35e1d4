#include <gtest/gtest.h>

#include "tests/editor/support/message_pump.h"
#include "tests/editor/support/named_pipe.h"
#include "tests/support/test_support.h"

#include "audio_file/sample_packing.h"
#include "audio_file/wav_aiff_file.h"
#include "editor/dialog_helpers.h"
#include "editor/editor_globals.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

namespace
{

using namespace halvex;

// A settings file of its own in a scratch folder, as the editor makes it.
class DialogHelpersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        openSettings();
    }
    void TearDown() override
    {
        settingsFile.reset();
        saveChooser.reset();
        openChooser.reset();
    }
    void openSettings()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = "HalvexUtils";
        options.filenameSuffix = ".xml";
        options.millisecondsBeforeSaving = -1;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        settingsFile = std::make_unique<juce::PropertiesFile>(settingsPath(), options);
    }
    juce::File settingsPath() const
    {
        return juce::File(scratch / "HalvexUtils.xml");
    }
    juce::File file(const std::string& name) const
    {
        return juce::File(scratch / name);
    }

    ScratchFolder scratch;
};

TEST_F(DialogHelpersTest, ExportTargetGetsTheExtensionAndAnOldFileIsGoneBeforeTheCallback)
{
    file("x.am3Data").replaceWithText("old model");
    juce::String target;
    bool oldFileSeen = true;
    handleSaveResult("Export", "am3Data", file("x").getFullPathName(),
                     [&](const juce::String& path)
                     {
                         target = path;
                         oldFileSeen = juce::File(path).exists();
                     });
    EXPECT_EQ(target, file("x.am3Data").getFullPathName());
    EXPECT_FALSE(oldFileSeen);
    // The chosen path is remembered as typed, before the extension.
    EXPECT_EQ(settingsFile->getValue("Export"), file("x").getFullPathName());

    // A name typed with the extension keeps it; an empty folder of the
    // target's name goes too.
    file("y.am3Data.am3Data").createDirectory();
    handleSaveResult("Export", "am3Data", file("y.am3Data").getFullPathName(),
                     [&](const juce::String& path) { target = path; });
    EXPECT_EQ(target, file("y.am3Data.am3Data").getFullPathName());
    EXPECT_FALSE(file("y.am3Data.am3Data").exists());
}

TEST_F(DialogHelpersTest, CancelledDialogsCallNothingAndKeepTheirKey)
{
    saveSetting("Import", "/somewhere/a.am3Data");
    saveSetting("Export", "/somewhere/b");
    saveSetting("ImportIrFile", "/somewhere/c.wav");
    int calls = 0;
    handleSaveResult("Export", "am3Data", {}, [&](const juce::String&) { ++calls; });
    handleOpenResult("ImportIrFile", {}, [&](const juce::String&) { ++calls; });
    handleReadResult("Import", {}, 100,
                     [&](const juce::String&, std::int32_t, const std::uint8_t*) { ++calls; });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(settingsFile->getValue("Import"), "/somewhere/a.am3Data");
    EXPECT_EQ(settingsFile->getValue("Export"), "/somewhere/b");
    EXPECT_EQ(settingsFile->getValue("ImportIrFile"), "/somewhere/c.wav");
}

TEST_F(DialogHelpersTest, OpenAndReadHandBackThePathAndBytes)
{
    const std::string content("AM3\0model bytes", 15);
    writeFile(scratch / "m.am3Data", std::vector<std::uint8_t>(content.begin(), content.end()));
    std::string received;
    juce::String receivedPath;
    handleReadResult("Import", file("m.am3Data").getFullPathName(), 100,
                     [&](const juce::String& path, std::int32_t size, const std::uint8_t* bytes)
                     {
                         receivedPath = path;
                         received.assign(reinterpret_cast<const char*>(bytes),
                                         static_cast<std::size_t>(size));
                     });
    EXPECT_EQ(received, content);
    EXPECT_EQ(receivedPath, file("m.am3Data").getFullPathName());

    // A file past the caller's limit comes as one byte too many, whatever its size.
    handleReadResult(
        "Import", file("m.am3Data").getFullPathName(), 10,
        [&](const juce::String&, std::int32_t size, const std::uint8_t* bytes)
        { received.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size)); });
    EXPECT_EQ(received, content.substr(0, 11));
    const std::string huge = scratch / "huge.am3Data";
    std::ofstream{huge}.close();
    std::filesystem::resize_file(huge, 3LL << 30); // sparse: nothing is written
    std::int32_t size = -1;
    handleReadResult("Import", juce::String(huge), 14140,
                     [&](const juce::String&, std::int32_t s, const std::uint8_t*) { size = s; });
    EXPECT_EQ(size, 14141);

    // A folder, a named pipe or a missing file: the callback still runs, with
    // nothing, and a pipe with no writer does not hold it up.
    ASSERT_TRUE(makeNamedPipe(scratch / "pipe.am3Data"));
    for (const std::string& path :
         {scratch.path, scratch / "pipe.am3Data", scratch / "missing.am3Data"})
    {
        SCOPED_TRACE(path);
        size = -1;
        const std::uint8_t* data = reinterpret_cast<const std::uint8_t*>("x");
        EXPECT_TRUE(returnsWithoutAWriter(
            path,
            [&]
            {
                handleReadResult("Import", juce::String(path), 14140,
                                 [&](const juce::String&, std::int32_t s, const std::uint8_t* d)
                                 {
                                     size = s;
                                     data = d;
                                 });
            }));
        EXPECT_EQ(size, 0);
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(settingsFile->getValue("Import"), juce::String(path));
    }

    juce::String opened;
    handleOpenResult("ImportIrFile", "/irs/cab.wav", [&](const juce::String& p) { opened = p; });
    EXPECT_EQ(opened, "/irs/cab.wav");
    EXPECT_EQ(settingsFile->getValue("ImportIrFile"), "/irs/cab.wav");
}

TEST_F(DialogHelpersTest, RememberedPathsReachTheDiskAndAreReadByTheNextStart)
{
    handleOpenResult("ImportIrFile", "/irs/cab.wav", [](const juce::String&) {});
    EXPECT_TRUE(settingsPath().loadFileAsString().contains("/irs/cab.wav"));
    settingsFile.reset();
    openSettings();
    EXPECT_EQ(settingsFile->getValue("ImportIrFile"), "/irs/cab.wav");
}

TEST_F(DialogHelpersTest, ASecondLaunchReplacesTheOpenDialog)
{
    browseForOpenFile("ImportIrFile", "Import IR file", "*.wav", [](const juce::String&) {});
    const juce::FileChooser* first = openChooser.get();
    ASSERT_NE(first, nullptr);
    browseAndReadFile("Import", "Import", "*.AM*", 14140,
                      [](const juce::String&, std::int32_t, const std::uint8_t*) {});
    EXPECT_NE(openChooser.get(), nullptr);
    EXPECT_NE(openChooser.get(), first);
    browseForSaveFile("Export", "Export", "am3Data", [](const juce::String&) {});
    EXPECT_NE(saveChooser.get(), nullptr);
    pumpMessages(100);
}

TEST_F(DialogHelpersTest, ANewBoxEndsTheLastOneAndADismissedBoxOnlyHides)
{
    const auto box = [](const juce::String& text)
    {
        auto window = std::make_unique<juce::AlertWindow>("Warning", text,
                                                          juce::MessageBoxIconType::InfoIcon);
        window->addButton("OK", 0);
        return window;
    };
    std::unique_ptr<juce::AlertWindow> last;
    replaceLastBox(last, box("first"));
    juce::Component::SafePointer<juce::AlertWindow> first(last.get());
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isCurrentlyModal());

    replaceLastBox(last, box("second"));
    EXPECT_EQ(first, nullptr); // the slot owned it
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->getDescription(), "Warning. second");
    EXPECT_TRUE(last->isCurrentlyModal());

    last->triggerButtonClick("OK");
    EXPECT_TRUE(pumpMessagesUntil([&last] { return !last->isVisible(); }, 2000));
    EXPECT_FALSE(last->isCurrentlyModal());
    EXPECT_NE(last, nullptr);
}

TEST_F(DialogHelpersTest, AReplacedBoxEndsWithZeroAndTheNewOneWithItsButton)
{
    std::vector<std::pair<int, int>> ends; // which box, its result
    const auto box = []
    {
        auto window =
            std::make_unique<juce::AlertWindow>("Save", "", juce::MessageBoxIconType::NoIcon);
        window->addButton("OK", 1);
        return window;
    };
    std::unique_ptr<juce::AlertWindow> last;
    replaceLastBox(last, box(), [&ends](int result) { ends.emplace_back(1, result); });
    replaceLastBox(last, box(), [&ends](int result) { ends.emplace_back(2, result); });
    last->triggerButtonClick("OK");
    pumpMessagesUntil([&ends] { return ends.size() == 2; }, 2000);
    const std::vector<std::pair<int, int>> expected = {{1, 0}, {2, 1}};
    EXPECT_EQ(ends, expected);
    // With its own end the box is left as it is.
    EXPECT_TRUE(last->isVisible());
}

// Impulse-response conversion on files made by sox.
class LoadIrTest : public ::testing::Test
{
protected:
    // A file of noise (24-bit unless bits says otherwise) at the given rate
    // and channels, and its samples as read by the project's own WAV reader.
    std::vector<std::vector<float>> makeNoise(const std::string& name, int rate, int channels,
                                              double seconds, int bits = 24)
    {
        const std::string path = scratch / name;
        std::vector<std::string> command = {"sox",
                                            "-n",
                                            "-b",
                                            std::to_string(bits),
                                            "-r",
                                            std::to_string(rate),
                                            "-c",
                                            std::to_string(channels),
                                            path,
                                            "synth",
                                            std::to_string(seconds)};
        for (int c = 0; c < channels; ++c)
        {
            command.push_back(c == 0 ? "whitenoise" : "sine");
            if (c != 0)
            {
                command.push_back("1000");
            }
        }
        command.insert(command.end(), {"vol", "0.5"});
        EXPECT_EQ(runProgramArgs(command).exitCode, 0);
        WavAiffFile wav;
        EXPECT_TRUE(wav.loadFromFile(path));
        return wav.samples;
    }

    // What the conversion gives at a whole-number ratio: output k is input
    // step x k - 2, zero before the input starts.
    static std::vector<float> expectedOutput(const std::vector<float>& input, int count, int step)
    {
        std::vector<float> expected(static_cast<std::size_t>(count), 0.0f);
        for (int k = 0; k < count; ++k)
        {
            const int at = step * k - 2;
            expected[k] = at >= 0 ? input[static_cast<std::size_t>(at)] : 0.0f;
        }
        return expected;
    }

    static std::vector<std::uint8_t> packed(const std::vector<float>& samples)
    {
        std::vector<std::uint8_t> bytes(samples.size() * 3);
        floatTo24Bit(bytes.data(), samples.data(), static_cast<std::int32_t>(samples.size()));
        return bytes;
    }

    ScratchFolder scratch;
};

TEST_F(LoadIrTest, WholeNumberRatiosGiveTheLeftChannelDelayedByTwoSamples)
{
    struct Case
    {
        const char* file;
        int rate;
        int channels;
        int outputs;
        int step; // input samples per output
    };
    // At double rate output 0 sits at input position -2, inside the zero history.
    for (const Case& c : {Case{"ir44.wav", 44100, 1, 1024, 1}, Case{"ir88.wav", 88200, 1, 2048, 2},
                          Case{"stereo.wav", 44100, 2, 1024, 1}})
    {
        SCOPED_TRACE(c.file);
        const auto input = makeNoise(c.file, c.rate, c.channels, 0.1);
        std::vector<std::uint8_t> out(static_cast<std::size_t>(c.outputs) * 3, 0xAA);
        ASSERT_TRUE(loadIrAs24Bit(juce::File(scratch / c.file), out.data(), c.outputs, 44100.0));
        EXPECT_EQ(out, packed(expectedOutput(input[0], c.outputs, c.step)));
    }
}

// An AIFF whose samples start after an SSND offset (padding before them, as
// writers that align to blocks leave) reads as the same file without it.
TEST_F(LoadIrTest, AiffWithASoundOffsetReadsItsSamples)
{
    const auto input = makeNoise("ir.aiff", 44100, 1, 0.1);
    writeFile(scratch / "padded.aiff", withSoundOffset(fileBytes(scratch / "ir.aiff"), 8));
    std::vector<std::uint8_t> out(1024 * 3);
    ASSERT_TRUE(loadIrAs24Bit(juce::File(scratch / "padded.aiff"), out.data(), 1024, 44100.0));
    EXPECT_EQ(out, packed(expectedOutput(input[0], 1024, 1)));
}

// An AIFF whose SSND chunk holds more than its frames (block padding, bytes
// after the last frame, here not silence) reads as the file without them: an
// impulse response shorter than the outputs ends in zeros, not in the padding.
// The framework's reader takes the frames COMM counts; this holds it to that.
TEST_F(LoadIrTest, AiffSoundChunkLayoutsReadTheirFramesAlone)
{
    for (const SoundLayout& layout : aiffSoundLayouts())
    {
        SCOPED_TRACE(layout.name);
        const std::string plain = "short." + layout.type;
        std::vector<float> input = makeNoise(plain, 44100, 1, 500.0 / 44100.0, 16)[0];
        ASSERT_EQ(input.size(), 500u);
        input.resize(1024, 0.0f);
        writeFile(scratch / "laid-out.aiff", layout.rewrite(fileBytes(scratch / plain)));
        std::vector<std::uint8_t> out(1024 * 3);
        ASSERT_TRUE(
            loadIrAs24Bit(juce::File(scratch / "laid-out.aiff"), out.data(), 1024, 44100.0));
        EXPECT_EQ(out, packed(expectedOutput(input, 1024, 1)));
    }
}

TEST_F(LoadIrTest, LowRatesAndShortFilesReadNothingPastTheirSamples)
{
    // 16 kHz: the interpolator wants one sample more than (int)(N x ratio);
    // a 20-sample file ends long before the 1024 outputs need it.
    for (const auto& [name, seconds] :
         {std::pair<std::string, double>{"ir16.wav", 0.2}, {"short16.wav", 20.0 / 16000.0}})
    {
        makeNoise(name, 16000, 1, seconds);
        std::vector<std::uint8_t> out(2048 * 3 + 3, 0xAA);
        ASSERT_TRUE(loadIrAs24Bit(juce::File(scratch / name), out.data(), 2048, 44100.0));
        EXPECT_EQ(out[2048 * 3], 0xAA) << "wrote past the destination";
    }
    // The short file ends in zeros.
    std::vector<std::uint8_t> out(1024 * 3);
    ASSERT_TRUE(loadIrAs24Bit(juce::File(scratch / "short16.wav"), out.data(), 1024, 44100.0));
    EXPECT_EQ(std::vector<std::uint8_t>(out.end() - 30, out.end()),
              std::vector<std::uint8_t>(30, 0));
}

// A PCM WAV header written by hand, claiming what the fields say, followed by
// payload bytes of noise (so the file is 1-2 kB whatever it claims).
std::vector<std::uint8_t> forgedWav(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                                    std::uint32_t dataBytes, std::size_t payload = 1500)
{
    std::vector<std::uint8_t> out;
    const auto u32 = [&](std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
        {
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    };
    const auto u16 = [&](std::uint16_t v)
    {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    const auto tag = [&](const char* t) { out.insert(out.end(), t, t + 4); };
    const std::uint16_t blockAlign = static_cast<std::uint16_t>(channels * (bits / 8));
    tag("RIFF");
    u32(36 + dataBytes);
    tag("WAVE");
    tag("fmt ");
    u32(16);
    u16(1);
    u16(channels);
    u32(rate);
    u32(rate * blockAlign);
    u16(blockAlign);
    u16(bits);
    tag("data");
    u32(dataBytes);
    for (std::size_t i = 0; i < payload; ++i)
    {
        out.push_back(static_cast<std::uint8_t>(i * 2654435761u >> 13));
    }
    return out;
}

TEST_F(LoadIrTest, ForgedAndForeignFilesAreRefusedBeforeReadingAndTheDestinationUntouched)
{
    const struct
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } refused[] = {
        // The framework's reader would read thousands of channels into a
        // buffer made for a few; 32,769 reads back as a negative count.
        {"3000ch.wav", forgedWav(3000, 44100, 16, 1500)},
        {"32769ch.wav", forgedWav(32769, 44100, 16, 1500)},
        {"65535ch.wav", forgedWav(65535, 44100, 24, 1500)},
        {"3000ch-huge.wav", forgedWav(3000, 44100, 16, 0xFFFFFFF0u)},
        {"9ch.wav", forgedWav(9, 44100, 16, 1500)},
        {"0ch.wav", forgedWav(0, 44100, 16, 1500)},
        // More than 64 x 44.1 kHz: millions of samples read for 1,024.
        {"3MHz.wav", forgedWav(1, 3000000, 16, 1500)},
    };
    for (const auto& r : refused)
    {
        SCOPED_TRACE(r.name);
        writeFile(scratch / r.name, r.bytes);
        std::vector<std::uint8_t> out(2048 * 3, 0x5A);
        EXPECT_FALSE(loadIrAs24Bit(juce::File(scratch / r.name), out.data(), 2048, 44100.0));
        EXPECT_EQ(out, std::vector<std::uint8_t>(2048 * 3, 0x5A));
    }

    // The same headers within bounds are taken: the limits sit where they say.
    for (const auto& [channels, rate] :
         {std::pair<std::uint16_t, std::uint32_t>{8, 44100}, {1, 2822400}})
    {
        SCOPED_TRACE(std::to_string(channels) + " channels at " + std::to_string(rate));
        writeFile(scratch / "fits.wav", forgedWav(channels, rate, 16, 1500));
        std::vector<std::uint8_t> out(1024 * 3);
        EXPECT_TRUE(loadIrAs24Bit(juce::File(scratch / "fits.wav"), out.data(), 1024, 44100.0));
    }

    // A named pipe (no writer ever comes) and a folder named like a WAV.
    ASSERT_TRUE(makeNamedPipe(scratch / "pipe.wav"));
    juce::File(scratch / "folder.wav").createDirectory();
    for (const std::string name : {"pipe.wav", "folder.wav"})
    {
        SCOPED_TRACE(name);
        std::vector<std::uint8_t> out(1024 * 3, 0x5A);
        bool loaded = true;
        EXPECT_TRUE(returnsWithoutAWriter(
            scratch / name, [&]
            { loaded = loadIrAs24Bit(juce::File(scratch / name), out.data(), 1024, 44100.0); }));
        EXPECT_FALSE(loaded);
        EXPECT_EQ(out, std::vector<std::uint8_t>(1024 * 3, 0x5A));
    }
}

TEST_F(LoadIrTest, ATextFileIsRefusedAndTheDestinationUntouched)
{
    juce::File(scratch / "notes.wav").replaceWithText("this is not audio\n");
    std::vector<std::uint8_t> out(1024 * 3, 0x5A);
    EXPECT_FALSE(loadIrAs24Bit(juce::File(scratch / "notes.wav"), out.data(), 1024, 44100.0));
    EXPECT_FALSE(loadIrAs24Bit(juce::File(scratch / "missing.wav"), out.data(), 1024, 44100.0));
    EXPECT_EQ(out, std::vector<std::uint8_t>(1024 * 3, 0x5A));
}

} // namespace
