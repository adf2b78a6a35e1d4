#include <gtest/gtest.h>

#include "tests/editor/support/message_pump.h"
#include "tests/support/test_support.h"

#include "editor/dialog_helpers.h"
#include "editor/editor_globals.h"
#include "trainer/audio_file/sample_packing.h"
#include "trainer/audio_file/wav_aiff_file.h"

#include <array>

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
    handleReadResult("Import", {}, [&](const juce::String&, std::int32_t, const std::uint8_t*)
                     { ++calls; });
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
    handleReadResult("Import", file("m.am3Data").getFullPathName(),
                     [&](const juce::String& path, std::int32_t size, const std::uint8_t* bytes)
                     {
                         receivedPath = path;
                         received.assign(reinterpret_cast<const char*>(bytes),
                                         static_cast<std::size_t>(size));
                     });
    EXPECT_EQ(received, content);
    EXPECT_EQ(receivedPath, file("m.am3Data").getFullPathName());

    // A folder or an unreadable file: the callback still runs, with nothing.
    std::int32_t size = -1;
    handleReadResult("Import", juce::File(scratch.path).getFullPathName(),
                     [&](const juce::String&, std::int32_t s, const std::uint8_t*) { size = s; });
    EXPECT_EQ(size, 0);
    EXPECT_EQ(settingsFile->getValue("Import"), juce::File(scratch.path).getFullPathName());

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
    browseAndReadFile("Import", "Import", "*.AM*",
                      [](const juce::String&, std::int32_t, const std::uint8_t*) {});
    EXPECT_NE(openChooser.get(), nullptr);
    EXPECT_NE(openChooser.get(), first);
    browseForSaveFile("Export", "Export", "am3Data", [](const juce::String&) {});
    EXPECT_NE(saveChooser.get(), nullptr);
    pumpMessages(100);
}

// Impulse-response conversion on files made by sox.
class LoadIrTest : public ::testing::Test
{
protected:
    // A 24-bit file of noise at the given rate and channels, and its samples
    // as read by the project's own WAV reader.
    std::vector<std::vector<float>> makeNoise(const std::string& name, int rate, int channels,
                                              double seconds)
    {
        const std::string path = scratch / name;
        std::vector<std::string> command = {"sox", "-n", "-b", "24", "-r", std::to_string(rate),
                                            "-c", std::to_string(channels), path,
                                            "synth", std::to_string(seconds)};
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
        wav.logErrors = false;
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

TEST_F(LoadIrTest, LowRatesAndShortFilesReadNothingPastTheirSamples)
{
    // 16 kHz: the interpolator wants one sample more than (int)(N x ratio);
    // a 20-sample file ends long before the 1024 outputs need it.
    for (const auto& [name, seconds] : {std::pair<std::string, double>{"ir16.wav", 0.2},
                                        {"short16.wav", 20.0 / 16000.0}})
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

TEST_F(LoadIrTest, ATextFileIsRefusedAndTheDestinationUntouched)
{
    juce::File(scratch / "notes.wav").replaceWithText("this is not audio\n");
    std::vector<std::uint8_t> out(1024 * 3, 0x5A);
    EXPECT_FALSE(loadIrAs24Bit(juce::File(scratch / "notes.wav"), out.data(), 1024, 44100.0));
    EXPECT_FALSE(loadIrAs24Bit(juce::File(scratch / "missing.wav"), out.data(), 1024, 44100.0));
    EXPECT_EQ(out, std::vector<std::uint8_t>(1024 * 3, 0x5A));
}

} // namespace
