#include "tests/editor/capture/capture_fixture.h"

#include "common/file_naming.h"
#include "common/model_file.h"

#include <cmath>
#include <fstream>
#include <functional>

namespace
{

namespace fs = std::filesystem;

using Device = std::function<float(float)>;

// The captured devices, made fresh (their state at rest) on each call.
Device softClipper()
{
    return [](float x) { return 0.6f * std::tanh(4.0f * x); };
}

Device cabinet()
{
    return [state = 0.0f](float x) mutable
    {
        state += 0.3f * (x - state);
        return 0.7f * state;
    };
}

struct ChainCase
{
    const char* name;
    int kind;
    const char* signal;
    std::function<Device()> device;
    const char* times;
    const char* recordingSuffix;
    // What the trainer must leave in the folder, the last file it writes first.
    std::vector<std::string> outputs;
};

// From "Record" to the trainer's files: a test client of the server stands
// in for the device between the editor's first output and its second input,
// the page records the real training signal (its first seconds, to keep the
// test short) through it, and "Train" starts the real MorvikDRUX on the
// recording for a couple of epochs.
class TrainingChain : public CaptureTest
{
protected:
    void run(const ChainCase& c)
    {
        fs::create_directories(programFolder() + "/Morvik");
        const ProgramRun cut = runProgramArgs({"sox", std::string(HALVEX_BIN_DIR) + "/" + c.signal,
                                               programFolder() + "/" + c.signal, "trim", "0", "5"});
        ASSERT_EQ(cut.exitCode, 0) << "the training signals are built with the editor";
        for (const char* trainer : {"Morvik", "MorvikDRUX"})
        {
            const fs::path real = fs::path(HALVEX_TRAINER_DIR) / trainer;
            ASSERT_TRUE(fs::exists(real)) << real << " is not built";
            fs::create_symlink(real, fs::path(programFolder()) / "Morvik" / trainer);
        }

        JackTestClient device("halvex-test-device", c.device());
        ASSERT_TRUE(patchbay->connect(kEditorOut1, kEditorIn1));
        ASSERT_TRUE(patchbay->connect(kEditorOut1, "halvex-test-device:in"));
        ASSERT_TRUE(patchbay->connect("halvex-test-device:out", kEditorIn2));
        ASSERT_NO_FATAL_FAILURE(awaitTheDevicesChannels());

        openPage();
        const std::string name = c.name;
        const std::string dir = captureFolder(name);
        page->chooseTrainDirectory(juce::File(dir));
        selectKind(c.kind);
        press(page->recordControl());
        ASSERT_TRUE(
            pumpMessagesUntil([this] { return page->recorderPanel().isFinished(); }, 60000));
        press(page->recordControl());

        // A real training pair: the dry signal left, the device's answer right
        // (the two may sit whole periods apart, depending on the server's
        // order of the clients).
        const Recording pair = readRecording(dir + "/" + name + c.recordingSuffix);
        ASSERT_EQ(pair.channels, 2);
        ASSERT_GT(pair.left.size(), 4u * 48000u);
        double energy = 0.0;
        for (const float x : pair.left)
        {
            energy += static_cast<double>(x) * x;
        }
        EXPECT_GT(energy / pair.left.size(), 1e-4) << "the dry signal did not arrive";
        double best = 1.0;
        for (int lag = -2 * JackServer::kPeriod; lag <= 2 * JackServer::kPeriod;
             lag += JackServer::kPeriod)
        {
            Device expected = c.device();
            double worst = 0.0;
            for (std::size_t n = 2 * JackServer::kPeriod;
                 n + 2 * JackServer::kPeriod < pair.left.size(); ++n)
            {
                const float y = expected(pair.left[n - lag]);
                worst = std::max<double>(worst, std::fabs(pair.right[n] - y));
            }
            best = std::min(best, worst);
        }
        EXPECT_LT(best, 3.0 / 32768.0) << "the right channel is not the device's answer";

        press(page->trainControl());
        juce::AlertWindow* window = page->trainDialog();
        ASSERT_NE(window, nullptr);
        window->getTextEditor("times")->setText(c.times);
        window->triggerButtonClick("OK");
        ASSERT_TRUE(pumpMessagesUntil([window] { return !window->isVisible(); }, 10000));
        EXPECT_EQ(page->warningBox(), nullptr);

        const std::string last = dir + "/" + name + c.outputs.front();
        ASSERT_TRUE(pumpMessagesUntil([&last] { return fs::exists(last); }, 900000))
            << "the trainer did not finish: no " << last;
        for (const std::string& suffix : c.outputs)
        {
            EXPECT_TRUE(fs::exists(dir + "/" + name + suffix)) << suffix;
        }
    }
};

TEST_F(TrainingChain, ACabinetRecordingTrainsIntoAnImpulseResponse)
{
    const ChainCase c{"Demo Cab",
                      2,
                      "ori-ir.wav",
                      cabinet,
                      "2",
                      "_ir1024.wav",
                      {"_impulse1024.wav", ".ir1024", "_ir1024_train.wav"}};
    run(c);
    // A fresh impulse response starts far from the device, so the first
    // epoch's loss already makes the trainer save the taps.
    const std::string model = scratch / "captures/Demo Cab/Demo Cab.ir1024";
    ASSERT_EQ(fs::file_size(model), halvex::modeFacts(halvex::TrainMode::Ir1024).modelFileBytes());
    std::ifstream in(model, std::ios::binary);
    std::vector<float> taps(1024);
    in.read(reinterpret_cast<char*>(taps.data()), 4096);
    for (const float t : taps)
    {
        ASSERT_TRUE(std::isfinite(t));
    }
    EXPECT_EQ(readRecording(scratch / "captures/Demo Cab/Demo Cab_impulse1024.wav").channels, 1);
}

TEST_F(TrainingChain, AnAmplifierRecordingIsTrainedOn)
{
    // One epoch: the run reads the pair, trains and renders its check; its
    // model file (and the loudness record that goes with it) is saved only
    // once the loss has left the neighbourhood of 1, which takes more epochs
    // than a test should.
    const ChainCase c{"Demo Amp", 1,          "ori-drux.wav",    softClipper,
                      "1",        "_am3.wav", {"_am3_train.wav"}};
    run(c);
    EXPECT_EQ(readRecording(scratch / "captures/Demo Amp/Demo Amp_am3_train.wav").channels, 2);
}

} // namespace
