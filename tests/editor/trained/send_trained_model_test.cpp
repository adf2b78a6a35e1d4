// End to end: MorvikDRUX trains an AM3 model and a 1,024-sample impulse response on short
// sox-made pairs; the device page imports them and sends them to a simulated unit, which must
// receive exactly the files' contents.
#include <gtest/gtest.h>

#include "tests/editor/device_page/device_page_harness.h"
#include "tests/support/test_support.h"

#include <filesystem>

namespace
{

using namespace halvex::test;

// The trainer program is run from the folder HALVEX_TRAINER_DIR names.
const std::string kTrainer = std::string(HALVEX_TRAINER_DIR) + "/MorvikDRUX";

// <folder>/Rig/Rig<suffix>: four seconds of noise into a stand-in device made of sox effects,
// left dry, right through the device.
std::string makePair(const ScratchFolder& scratch, const std::string& suffix,
                     const std::vector<std::string>& device)
{
    const std::string folder = scratch / "Rig";
    std::filesystem::create_directories(folder);
    const std::string dry = scratch / "dry.wav";
    const std::string wet = scratch / "wet.wav";
    EXPECT_TRUE(runSox({"-n", "-r", "44100", "-b", "24", "-c", "1", dry, "synth", "4", "whitenoise",
                        "vol", "0.4"}));
    // sox takes the input, then the output, then the effects, so the device's effects follow the
    // two file names.
    std::vector<std::string> through{dry, wet};
    through.insert(through.end(), device.begin(), device.end());
    EXPECT_TRUE(runSox(through));
    // -M merges the two mono files as the channels of one 24-bit file, dry left and wet right.
    EXPECT_TRUE(runSox({"-M", dry, wet, "-b", "24", folder + "/Rig" + suffix}));
    return folder;
}

void train(const std::string& folder, int mode)
{
    // The trainer takes its settings as one '?'-separated argument, folder first and mode last; a
    // nonzero exit fails the test with the trainer's output.
    const ProgramRun run = runProgram(kTrainer, folder + "?64?3?0?0.03?" + std::to_string(mode));
    ASSERT_EQ(run.exitCode, 0) << run.output;
}

TEST(SendTrainedModel, AnAm3ModelArrivesAsTheFileWithTheNewMixThenTheCommit)
{
    ScratchFolder scratch;
    const std::string folder =
        makePair(scratch, "_am3.wav", {"gain", "-3", "overdrive", "15", "lowpass", "4000"});
    train(folder, 0);
    const std::string model = folder + "/Rig.am3Data";
    const Bytes file = fileBytes(model);
    ASSERT_EQ(file.size(), 6204u);

    DevicePageHarness h;
    h.pressLink();
    h.importModel(model);
    // The model file is 6,204 bytes, of which the page counts 6,144 as the model, leaving the 60
    // bytes that packet 0 carries.
    ASSERT_EQ(h.page->ampImage().modelLength, 6144);
    h.turnKnob(h.page->mixKnob.slider, *h.page, 61.0);
    h.press(h.page->sendButton);

    Bytes expected = file;
    // The sent copy differs from the file only at byte 18, where the knob's 61 goes.
    expected[18] = 61;
    const auto packets = h.takePackets();
    // The edit's header, the block in seven packets, the commit for slot 1.
    ASSERT_EQ(packets.size(), 9u);
    EXPECT_EQ(packets[0].address, 0x10000000u);
    EXPECT_EQ(packets[0].data, Bytes(expected.begin(), expected.begin() + 60));
    // Addresses step by 1,024 from 0 to 6,144, and together the seven packets carry the whole
    // expected file, header included.
    for (std::size_t k = 0; k < 7; ++k)
    {
        EXPECT_EQ(packets[1 + k].address, 1024u * k);
    }
    EXPECT_EQ(joined(packets, 1, 8), expected);
    EXPECT_EQ(packets[8].address, 0xA0000000u);
    EXPECT_EQ(packets[8].data, Bytes{1});
    EXPECT_EQ(shownBoxes(), std::vector<ShownBox>({{"Success!", "Send Success!"}}));
}

TEST(SendTrainedModel, AnImpulseResponseArrivesAsItsSamplesTwoSamplesLate)
{
    ScratchFolder scratch;
    const std::string folder =
        makePair(scratch, "_ir1024.wav", {"highpass", "90", "lowpass", "3500", "vol", "0.7"});
    train(folder, 2);
    const std::string impulse = folder + "/Rig_impulse1024.wav";
    const Bytes samples = wav24BitSamples(impulse);
    ASSERT_EQ(samples.size(), 3u * 1024);

    DevicePageHarness h;
    h.pressLink();
    h.importImpulse(impulse);
    ASSERT_TRUE(h.page->isIrLoaded());
    h.press(h.page->irPanel.irSendButton);

    const auto packets = h.takePackets();
    // Four data packets and one commit; together the data is 3,092 bytes: a 20-byte header and
    // 3,072 bytes of 1,024 three-byte samples.
    ASSERT_EQ(packets.size(), 5u);
    const Bytes block = joined(packets, 0, 4);
    ASSERT_EQ(block.size(), 3092u);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 20),
              Bytes({'C', 'A', 'B', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 64}));
    // Two zero samples (six bytes) lead and the last two samples are dropped, so the block keeps
    // 1,024 samples: 6 + 3,066 = 3,072 bytes.
    Bytes expected(6, 0);
    expected.insert(expected.end(), samples.begin(), samples.end() - 6);
    EXPECT_EQ(Bytes(block.begin() + 20, block.end()), expected);
    EXPECT_EQ(packets[4].address, 0xA0000000u);
    // The commit carries 2 here where the model send carried 1.
    EXPECT_EQ(packets[4].data, Bytes{2});
}

} // namespace
