// End to end: the shipped Morvik program on short pairs made here.
#include "first_trainer/audio_dataset.h"
#include "first_trainer/rnn.h"
#include "first_trainer/training_run.h"
#include "first_trainer/weights_file.h"
#include "tests/first_trainer/test_helpers.h"
#include "tests/support/adamw_step_check.h"
#include "tests/support/failing_saves.h"
#include "tests/support/printed_before_save.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <regex>

namespace morvik
{
namespace
{

using test::ProgramResult;
using test::TemporaryFolder;

const std::string morvikProgram = std::string(HALVEX_TRAINER_DIR) + "/Morvik";

TEST(MorvikSaveRule, AccuracyByteOfTheMeanLoss)
{
    const std::pair<float, int> cases[] = {
        {0.0f, 100},
        {0.0123456f, 98},
        {0.5f, 50},
        {0.98f, 1},
        {0.995f, 0},
        {1.0f, 0},
        {1.5f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 0},
    };
    for (const auto& [mean, accuracy] : cases)
    {
        EXPECT_EQ(accuracyByte(mean), accuracy) << mean;
    }
}

TEST(MorvikSaveRule, EveryTwentiethEpochIndexWithAccuracy)
{
    EXPECT_TRUE(saveDueAfterEpoch(0, 1));
    EXPECT_TRUE(saveDueAfterEpoch(20, 98));
    EXPECT_TRUE(saveDueAfterEpoch(980, 50));
    EXPECT_FALSE(saveDueAfterEpoch(10, 98));
    EXPECT_FALSE(saveDueAfterEpoch(19, 98));
    EXPECT_FALSE(saveDueAfterEpoch(21, 98));
    EXPECT_FALSE(saveDueAfterEpoch(40, 0));
}

struct EpochLine
{
    int epoch;
    int epochs;
    float loss;
};

std::vector<EpochLine> epochLines(const std::string& output)
{
    static const std::regex pattern(R"(Epoch \[(\d+)/(\d+)\], Loss: (\S+))");
    std::vector<EpochLine> lines;
    for (const std::string& line : test::splitLines(output))
    {
        std::smatch match;
        if (std::regex_match(line, match, pattern))
        {
            lines.push_back({std::stoi(match[1]), std::stoi(match[2]), std::stof(match[3])});
        }
    }
    return lines;
}

bool hasLine(const std::string& output, const std::string& line)
{
    for (const std::string& each : test::splitLines(output))
    {
        if (each == line)
        {
            return true;
        }
    }
    return false;
}

// A capture folder whose pair the network in its .am2 file already renders:
// the target is that network's output (times sign), so a resumed run starts
// at a loss near 0 (sign 1) or near 4 (sign -1), a fresh one near 1. The
// saved network can render at networkGain times the target's scale. Its input
// convolution's channel 1 is zero, so channel 0 (multiplied by it) gets no
// gradient in the first step.
class MorvikProgram : public testing::Test
{
protected:
    static constexpr int32_t frames = 4;

    void makeCapture(float sign, float networkGain = 1.0f)
    {
        folder = temporary.makeTrainingFolder("Cap");
        weightsPath = folder + "/Cap.am2";

        torch::manual_seed(11);
        torch::Tensor noise = torch::rand({frames * 769}) * 2 - 1;
        noise = noise / noise.abs().max(); // peak 1: the dataset keeps it as it is
        std::vector<float> input(noise.data_ptr<float>(), noise.data_ptr<float>() + noise.numel());

        RNN network(16, false);
        torch::NoGradGuard noGrad;
        network.cnn->weight[1].zero_();
        std::string reason;
        const auto made = AudioDataset::make(input.data(), input.data(), frames, false, reason);
        ASSERT_TRUE(made.has_value()) << reason;
        const AudioDataset& windows = *made;
        // Scale the last stage so that the rendered target has a peak of 1.
        network.fir2->weight.div_(network.forward(windows.input).abs().max());
        const torch::Tensor rendered = (network.forward(windows.input) * sign).contiguous();
        std::vector<float> target(rendered.data_ptr<float>(),
                                  rendered.data_ptr<float>() + rendered.numel());
        network.fir2->weight.mul_(networkGain);

        test::writePair(folder, input, target);
        ASSERT_TRUE(saveWeights(network, weightsPath));
        initialWeights = fileBytes(weightsPath);
    }

    ProgramResult run(const std::string& argument)
    {
        return test::runProgram(morvikProgram, {argument}, folder, "Cap.am2");
    }

    TemporaryFolder temporary;
    std::string folder;
    std::string weightsPath;
    std::vector<uint8_t> initialWeights;
};

// At half the target's scale (a loss of 0.25) each step lowers the loss, so
// the weights measured before a save are no worse than the folder's.
TEST_F(MorvikProgram, OneEpochEchoesTrainsAndSavesTwice)
{
    makeCapture(1.0f, 0.5f);
    // A sixth field, the current trainer's mode digit, is ignored.
    const ProgramResult result = run(folder + "?256?1?0?0.0001?0");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output.rfind("batchsize 256\ntimes 1\ndelay 0\nlr 0.0001\n", 0), 0u)
        << result.output;
    EXPECT_TRUE(hasLine(result.output, "CPU TRAIN")) << result.output;
    EXPECT_EQ(result.output.find("no exist"), std::string::npos) << result.output;

    const std::vector<EpochLine> lines = epochLines(result.output);
    ASSERT_EQ(lines.size(), 1u) << result.output;
    EXPECT_EQ(lines[0].epoch, 1);
    EXPECT_EQ(lines[0].epochs, 1);
    EXPECT_NEAR(lines[0].loss, 0.25f, 1e-3) << "resumed from the file";

    // Saved after epoch index 0 and once more after the loop.
    EXPECT_EQ(result.renamesIntoPlace, 2);
    const std::vector<uint8_t> written = fileBytes(weightsPath);
    EXPECT_EQ(written.size(), 6144u);
    EXPECT_NE(written, initialWeights) << "the trained weights were written";
    EXPECT_EQ(namesIn(folder).size(), 2u) << "only the pair and the weights file";
}

// One epoch of one batch is one AdamW step at the given rate with libtorch's
// default weight decay; at half the target's scale the loss is 0.25 and saves,
// at a rate whose step does not make it worse.
TEST_F(MorvikProgram, OneEpochIsOneAdamWStep)
{
    makeCapture(1.0f, 0.5f);
    const ProgramResult result = run(folder + "?256?1?0?0.001");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    ASSERT_EQ(result.renamesIntoPlace, 2) << result.output;

    RNN start(16, false);
    RNN trained(16, false);
    fillWeightsFromBytes(start, initialWeights.data(), initialWeights.size());
    loadWeights(trained, weightsPath);
    torch::NoGradGuard noGrad;
    expectOneAdamWStep(start.parameters(), trained.parameters(), start.cnn->weight[0],
                       trained.cnn->weight[0], 0.001);
}

TEST_F(MorvikProgram, TwentyFiveEpochsSaveAfterTheFirstTheTwentyFirstAndTheLast)
{
    makeCapture(1.0f, 0.5f);
    const ProgramResult result = run(folder + "?256?25?0?0.0001");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::vector<EpochLine> lines = epochLines(result.output);
    ASSERT_EQ(lines.size(), 25u) << result.output;
    for (int e = 0; e < 25; ++e)
    {
        EXPECT_EQ(lines[e].epoch, e + 1);
        EXPECT_EQ(lines[e].epochs, 25);
        EXPECT_LT(lines[e].loss, 0.5f);
    }
    EXPECT_EQ(result.renamesIntoPlace, 3);
}

TEST_F(MorvikProgram, LossAboveOneNeverWrites)
{
    makeCapture(-1.0f);
    const ProgramResult result = run(folder + "?256?1?0?0.0001");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::vector<EpochLine> lines = epochLines(result.output);
    ASSERT_EQ(lines.size(), 1u) << result.output;
    EXPECT_GT(lines[0].loss, 1.0f);
    EXPECT_EQ(result.renamesIntoPlace, 0);
    EXPECT_EQ(fileBytes(weightsPath), initialWeights);
}

TEST_F(MorvikProgram, ResumesFromTheFileItWrote)
{
    makeCapture(1.0f, 0.5f);
    const ProgramResult first = run(folder + "?256?1?0?0.0001");
    ASSERT_EQ(first.exitCode, 0) << first.output;
    ASSERT_EQ(first.renamesIntoPlace, 2);

    const ProgramResult second = run(folder + "?256?1?0?0.0001");
    ASSERT_EQ(second.exitCode, 0) << second.output;
    EXPECT_EQ(second.output.find("no exist"), std::string::npos);
    ASSERT_EQ(epochLines(second.output).size(), 1u);
    // From the weights the first run trained, not the ones it started from.
    EXPECT_LT(epochLines(second.output)[0].loss, epochLines(first.output)[0].loss);

    // Without the file the run starts from fresh weights, far from the target.
    std::filesystem::remove(weightsPath);
    const ProgramResult fresh = run(folder + "?256?1?0?0.0001");
    ASSERT_EQ(fresh.exitCode, 0) << fresh.output;
    EXPECT_TRUE(hasLine(fresh.output, "no exist " + weightsPath)) << fresh.output;
    ASSERT_EQ(epochLines(fresh.output).size(), 1u);
    EXPECT_GT(epochLines(fresh.output)[0].loss, 0.5f);
}

// Shell completion types the folder with a trailing separator: it names the
// same folder and the same files.
TEST_F(MorvikProgram, TrailingSeparatorsNameTheSameFolder)
{
    makeCapture(1.0f);
    for (const std::string separators : {"/", "//"})
    {
        const ProgramResult result = run(folder + separators + "?256?0?0?0.001");
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(result.output.find("no exist"), std::string::npos) << result.output;
    }
}

TEST_F(MorvikProgram, ZeroEpochsWriteNothing)
{
    makeCapture(1.0f);
    std::filesystem::remove(weightsPath);
    const ProgramResult result = run(folder + "?256?0?0?0.001");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    const std::vector<std::string> lines = test::splitLines(result.output);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "CPU TRAIN");
    EXPECT_EQ(lines[lines.size() - 2], "no exist " + weightsPath);
    // The last line says why there is no model.
    EXPECT_EQ(lines.back(), "no model saved: no epoch was run");
    EXPECT_FALSE(std::filesystem::exists(weightsPath));
}

// A run whose first save goes through and whose later ones fail, as when the
// disk fills during a run: the file is named once however many saves fail,
// and the last line says the weights could not be written and that those
// saved before stay.
TEST_F(MorvikProgram, ALaterFailedSaveEndsWithNoModelSaved)
{
    makeCapture(1.0f);
    FailingSaves failing;
    failing.failAfter(weightsPath, 1);
    int32_t status = 0;
    std::string output;
    {
        StdoutCapture capture;
        // Saves after the first epoch, the 21st and the last.
        status = runTraining(folder, 256, 21, 0, 0.0001);
        output = capture.text();
    }
    EXPECT_EQ(status, -1);
    const std::string line = "error: cannot write " + weightsPath + ": No space left on device\n";
    EXPECT_NE(output.find(line), std::string::npos) << output;
    EXPECT_EQ(output.find(line), output.rfind(line)) << output;
    const std::vector<std::string> lines = test::splitLines(output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "no model saved: " + weightsPath + " could not be written; " +
                                weightsPath + " stays as it was");
    EXPECT_NE(fileBytes(weightsPath), initialWeights) << "the first save went through";
}

// The loss of the model in a copy of the folder: one epoch resumed from it at
// the smallest rate, its one batch the whole pair, so the epoch's loss is the
// model's loss over the pair (taken before the step).
float modelScore(const std::string& folder, const std::string& name)
{
    TemporaryFolder copy;
    const std::string scored = copy.makeTrainingFolder(name);
    for (const char* suffix : {".wav", ".am2"})
    {
        std::filesystem::copy(folder + "/" + name + suffix, scored);
    }
    const ProgramResult result = test::runProgram(morvikProgram, {scored + "?1000000?1?0?1.2e-38"});
    const std::vector<EpochLine> lines = epochLines(result.output);
    EXPECT_EQ(lines.size(), 1u) << result.output;
    return lines.empty() ? std::nanf("") : lines[0].loss;
}

// One batch an epoch: each epoch's loss is that of the weights after the
// epoch before. At 1.2 times the target's scale and rate 0.005 the weights
// after epoch 1 are worse than the folder's (0.15 against 0.04), so the save
// due then is held back; those after epoch 3 are better (0.038) and those
// after epoch 4 worse again (0.047), so the save after the loop is refused.
// The run ends with a model only because the held-back save was tried again.
TEST_F(MorvikProgram, HeldBackSaveIsTakenByALaterEpoch)
{
    makeCapture(1.0f, 1.2f);
    const ProgramResult result = run(folder + "?256?4?0?0.005");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::vector<EpochLine> lines = epochLines(result.output);
    ASSERT_EQ(lines.size(), 4u) << result.output;
    ASSERT_GT(lines[1].loss, lines[0].loss) << "epoch 1 made the weights worse";
    ASSERT_LT(lines[3].loss, lines[0].loss) << "epoch 3 made them better than the folder's";
    EXPECT_EQ(test::splitLines(result.output).back(), "model saved to " + weightsPath)
        << result.output;
    EXPECT_EQ(result.renamesIntoPlace, 1) << result.output;
    // The weights after epoch 3, not the folder's nor those after epoch 4.
    EXPECT_NEAR(modelScore(folder, "Cap"), lines[3].loss, 1e-4);
}

// After a save the folder holds its weights: a later save is measured against
// them, not against what the run started from. At 0.8 times the target's
// scale and rate 0.003 the weights after epoch 1 give 0.0238 (saved, the
// folder held 0.04), those after epoch 2 give 0.0243: within 50 % of the
// epoch's loss and below 0.04, but worse than the model saved.
TEST_F(MorvikProgram, ASaveBecomesTheFoldersModel)
{
    makeCapture(1.0f, 0.8f);
    const ProgramResult result = run(folder + "?256?2?0?0.003");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::vector<EpochLine> lines = epochLines(result.output);
    ASSERT_EQ(lines.size(), 2u) << result.output;
    ASSERT_LT(lines[1].loss, lines[0].loss) << "epoch 1 made the weights better";
    ASSERT_GE(result.renamesIntoPlace, 1) << result.output;
    // The second epoch's loss is that of the weights after the first, saved.
    EXPECT_LE(modelScore(folder, "Cap"), lines[1].loss + 1e-4) << result.output;
    const std::vector<std::string> output = test::splitLines(result.output);
    EXPECT_EQ(output.back(), "model saved to " + weightsPath) << result.output;
}

// Into a pipe (the editor's log of a run, a redirected run) each epoch line
// arrives when it is printed: by the time the save after the first epoch is
// complete, that epoch's line is there.
TEST_F(MorvikProgram, EpochLinesReachAPipeWhenPrinted)
{
    makeCapture(1.0f);
    const PrintedBeforeSave printed =
        printedBeforeSave({morvikProgram, folder + "?256?1000?0?0.0001"}, folder, "Cap.am2", 1, 300,
                          {{"OMP_NUM_THREADS", "1"}});
    ASSERT_TRUE(printed.saved) << printed.output;
    const std::vector<EpochLine> lines = epochLines(printed.output);
    ASSERT_FALSE(lines.empty()) << printed.output;
    EXPECT_EQ(lines[0].epoch, 1);
    EXPECT_EQ(lines[0].epochs, 1000);
}

// At a rate of 10 the weights of a fresh run are thrown about: the run may end
// without a model, but a model it leaves must do no worse than silence.
TEST(MorvikHugeRate, EmptyFolderGetsNoModelWorseThanSilence)
{
    TemporaryFolder temporary;
    const std::string folder = temporary.makeTrainingFolder("Amp1");
    const auto [dry, wet] = quietStretchPair(QuietStretch::SweepAboveTheCutOff, 1.0f, true);
    test::writePair(folder, dry, wet);
    const std::string weights = folder + "/Amp1.am2";
    const ProgramResult result = test::runProgram(morvikProgram, {folder + "?32?50?0?10"});
    EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 255) << result.output;
    ASSERT_FALSE(epochLines(result.output).empty()) << result.output;
    const std::string last = test::splitLines(result.output).back();
    if (!std::filesystem::exists(weights))
    {
        EXPECT_EQ(last.rfind("no model saved: ", 0), 0u) << result.output;
        return;
    }
    EXPECT_EQ(last, "model saved to " + weights) << result.output;
    EXPECT_LE(modelScore(folder, "Amp1"), 1.0f) << result.output;
}

TEST(MorvikProgramFailures, MissingPairEndsInError)
{
    TemporaryFolder temporary;
    const std::string folder = temporary.makeTrainingFolder("Empty");
    const ProgramResult result = test::runProgram(morvikProgram, {folder + "?256?1?0?0.001"});
    EXPECT_EQ(result.exitCode, 255); // -1
    const std::vector<std::string> lines = test::splitLines(result.output);
    ASSERT_GE(lines.size(), 2u) << result.output;
    EXPECT_EQ(lines[lines.size() - 2], "error:" + folder);
    EXPECT_EQ(lines.back(), folder + " is error");
    EXPECT_FALSE(std::filesystem::exists(folder + "/Empty.am2"));
}

TEST(MorvikProgramFailures, MalformedArgumentStopsWithOneLine)
{
    TemporaryFolder temporary;
    const std::string folder = temporary.makeTrainingFolder("Bad");
    const std::vector<std::vector<std::string>> commandLines = {
        {folder + "?256?1?0"},
        {folder + "?256?many?0?0.001"},
        {folder + "?256?1?-3?0.001"},
        {"/?256?1?0?0.001"},
        // An unquoted folder with a space.
        {folder + "/My", "Amp?256?1?0?0.001"},
    };
    for (const std::vector<std::string>& arguments : commandLines)
    {
        SCOPED_TRACE(arguments[0]);
        const ProgramResult result = test::runProgram(morvikProgram, arguments);
        EXPECT_EQ(result.exitCode, 255);
        const std::vector<std::string> lines = test::splitLines(result.output);
        ASSERT_EQ(lines.size(), 1u) << result.output;
        EXPECT_EQ(lines[0].rfind("error: ", 0), 0u) << lines[0];
    }
}

// Without an argument the run takes the folder "train" under the working
// folder, as MorvikDRUX does, and the other defaults.
TEST(MorvikDefaults, NoArgumentTrainsTheTrainFolderUnderTheWorkingFolder)
{
    TemporaryFolder temporary;
    const std::string folder = temporary.makeTrainingFolder("train");
    std::vector<float> input(4 * 769);
    for (size_t i = 0; i < input.size(); ++i)
    {
        input[i] = std::sin(0.05f * static_cast<float>(i));
    }
    std::vector<float> target(input.size());
    std::transform(input.begin(), input.end(), target.begin(), [](float x) { return 0.5f * x; });
    test::writePair(folder, input, target);

    RunOptions options;
    options.workingDirectory = temporary.path();
    const ProgramRun result = runProgramArgs({morvikProgram}, options);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output.rfind("batchsize 1024\ntimes 10\ndelay 0\nlr 0.001\n", 0), 0u)
        << result.output;
    EXPECT_TRUE(hasLine(result.output, "no exist train/train.am2")) << result.output;
    EXPECT_EQ(epochLines(result.output).size(), 10u) << result.output;
}

} // namespace
} // namespace morvik

namespace morvik
{
namespace
{

class MorvikFreshRun : public testing::TestWithParam<QuietStretch>
{
};

} // namespace

// A fresh run into an empty folder ends with a model whatever quiet stretch
// its pair holds: the weights are measured before a save on whole batches
// drawn as training draws them, which no quiet stretch sways.
TEST_P(MorvikFreshRun, EndsWithAModel)
{
    TemporaryFolder temporary;
    const std::string folder = temporary.makeTrainingFolder("Capture");
    const auto [dry, wet] = quietStretchPair(GetParam(), 2.0f, true);
    test::writePair(folder, dry, wet);
    // A small batch and twice the editor's fastest rate: a loss well below
    // 0.99, where Morvik saves, within 25 epochs.
    const ProgramResult result = test::runProgram(morvikProgram, {folder + "?32?25?0?0.002"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::vector<std::string> lines = test::splitLines(result.output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "model saved to " + folder + "/Capture.am2") << result.output;
    EXPECT_TRUE(std::filesystem::exists(folder + "/Capture.am2"));
}

INSTANTIATE_TEST_SUITE_P(QuietStretches, MorvikFreshRun, testing::ValuesIn(quietStretches()),
                         [](const auto& info) { return quietStretchName(info.param); });

} // namespace morvik
