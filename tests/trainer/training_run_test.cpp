// Whole MorvikDRUX runs on a short made-up pair: every mode writes its files
// with the right sizes, and a later run resumes from the saved model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "audio_file/wav_aiff_file.h"
#include "common/file_naming.h"
#include "tests/support/adamw_step_check.h"
#include "tests/support/failing_saves.h"
#include "tests/support/printed_before_save.h"
#include "tests/trainer/trainer_test_helpers.h"
#include "trainer/audio_dataset.h"
#include "trainer/minimum_phase.h"
#include "trainer/network.h"
#include "trainer/training_pair.h"
#include "trainer/training_progress.h"
#include "trainer/training_run.h"
#include "trainer/weight_files.h"

using namespace drux;

namespace
{

const std::string kProgram = std::string(HALVEX_TRAINER_DIR) + "/MorvikDRUX";

// Peaks of the short pair's channels, which the loudness record and the check
// render must use.
constexpr float kDryPeak = 0.4f;
constexpr float kWetPeak = 0.25f;

// Three and a half seconds of deterministic noise and a mildly driven, filtered
// copy; the channels peak at exactly kDryPeak and kWetPeak.
std::vector<float> writeShortPair(const std::string& path)
{
    std::vector<float> dry(3 * 44100 + 22050), wet(dry.size());
    uint32_t state = 12345;
    float previous = 0.0f;
    for (size_t i = 0; i < dry.size(); ++i)
    {
        state = state * 1664525u + 1013904223u;
        dry[i] = 0.9f * kDryPeak * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
        const float driven = std::tanh(1.5f * dry[i]);
        wet[i] = 0.3f * driven + 0.15f * previous;
        previous = driven;
    }
    dry[1000] = kDryPeak;
    wet[1000] = -kWetPeak;
    writePair(path, dry, wet);
    return wet;
}

struct ModeFiles
{
    halvex::TrainMode mode;
    size_t modelBytes;
    size_t impulseBytes; // 0: no minimum-phase file
};

class TrainingRunTest : public ::testing::TestWithParam<ModeFiles>
{
};

} // namespace

TEST_P(TrainingRunTest, WritesEveryFileOfTheMode)
{
    const ModeFiles& m = GetParam();
    ScratchFolder scratch;
    const std::string folder = scratch / "Rig";
    std::filesystem::create_directory(folder);
    const std::vector<float> wet = writeShortPair(halvex::runFiles(folder, m.mode).pair);

    // Small batches and a brisk rate, so three epochs learn enough to save.
    const ProgramRun run =
        runProgram(kProgram, folder + "?64?3?0?0.03?" + std::to_string(static_cast<int>(m.mode)));
    ASSERT_EQ(run.exitCode, 0) << run.output;

    const std::string& out = run.output;
    EXPECT_NE(out.find("CPU TRAIN\nno exist " + halvex::runFiles(folder, m.mode).model),
              std::string::npos)
        << out;
    const std::string header = "|      Status      |      Loss      |             Epoch            "
                               "|      Print       |      Leftime      |\n";
    const size_t table = out.find(header);
    ASSERT_NE(table, std::string::npos) << out;
    // Three progress lines rewritten in place, then one newline.
    const std::string progress = out.substr(table + header.size());
    EXPECT_EQ(std::count(progress.begin(), progress.end(), '\r'), 3);
    EXPECT_EQ(progress.rfind("\r     BasicTuning       ", 0), 0u) << progress;
    EXPECT_NE(progress.find("[>>>>>>>>>>100%>>>>>>>>>>]      "), std::string::npos);
    EXPECT_NE(progress.find("config saved ...   "), std::string::npos) << progress;

    EXPECT_EQ(std::filesystem::file_size(halvex::runFiles(folder, m.mode).model), m.modelBytes);
    // The last line says where the model is.
    const std::string saved = "model saved to " + halvex::runFiles(folder, m.mode).model + "\n";
    ASSERT_GE(out.size(), saved.size());
    EXPECT_EQ(out.substr(out.size() - saved.size()), saved) << out;
    EXPECT_EQ(fileText(halvex::runFiles(folder, m.mode).lossRecord).rfind("loss : ", 0), 0u);
    EXPECT_EQ(fileText(halvex::runFiles(folder, m.mode).loudness), "source loundness : 0.4");

    halvex::WavAiffFile render;
    ASSERT_TRUE(render.loadFromFile(halvex::runFiles(folder, m.mode).render));
    EXPECT_EQ(render.samples.size(), 2u);
    EXPECT_EQ(render.frameCount(), 2 * 44100);
    EXPECT_EQ(render.bitDepth, 32);
    EXPECT_TRUE(std::all_of(render.samples[0].begin(), render.samples[0].end(),
                            [](float x) { return std::isfinite(x); }));
    // The right channel is the target from second 1 on, over its own peak.
    float worst = 0.0f;
    for (size_t i = 0; i < render.samples[1].size(); ++i)
    {
        worst = std::max(worst, std::fabs(render.samples[1][i] - wet[44100 + i] / kWetPeak));
    }
    EXPECT_EQ(worst, 0.0f);

    if (m.impulseBytes != 0)
    {
        const std::string impulse = halvex::runFiles(folder, m.mode).minimumPhase;
        EXPECT_EQ(std::filesystem::file_size(impulse), m.impulseBytes);
        EXPECT_NE(progress.find("\nMinu phase processing..."), std::string::npos) << progress;
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder))
    {
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, TrainingRunTest,
                         ::testing::Values(ModeFiles{halvex::TrainMode::Am3, 6204, 0},
                                           ModeFiles{halvex::TrainMode::Am4, 7868, 0},
                                           ModeFiles{halvex::TrainMode::Ir1024, 4096, 3116},
                                           ModeFiles{halvex::TrainMode::Ir2048, 8192, 6188}),
                         [](const auto& info)
                         { return "mode" + std::to_string(static_cast<int>(info.param.mode)); });

TEST(TrainingRun, ASecondRunResumesFromTheSavedModel)
{
    ScratchFolder scratch;
    const std::string folder = scratch / "Rig";
    std::filesystem::create_directory(folder);
    writeShortPair(halvex::runFiles(folder, halvex::TrainMode::Am3).pair);
    const std::string model = halvex::runFiles(folder, halvex::TrainMode::Am3).model;
    const std::string render = halvex::runFiles(folder, halvex::TrainMode::Am3).render;

    // A fresh network's check render, for comparison.
    ASSERT_EQ(runProgram(kProgram, folder + "?256?0?0?0.01?0").exitCode, 0);
    const std::string freshRender = fileText(render);
    EXPECT_FALSE(std::filesystem::exists(model)); // no epochs, no model

    ASSERT_EQ(runProgram(kProgram, folder + "?64?3?0?0.03?0").exitCode, 0);
    const std::string saved = fileText(model);
    ASSERT_EQ(saved.size(), 6204u);

    // Zero epochs on top: the model is read, nothing is "no exist", the file
    // stays as it was, and the render comes from the resumed weights.
    const ProgramRun resumed = runProgram(kProgram, folder + "?256?0?0?0.01?0");
    ASSERT_EQ(resumed.exitCode, 0);
    EXPECT_EQ(resumed.output.find("no exist"), std::string::npos) << resumed.output;
    EXPECT_EQ(fileText(model), saved);
    const std::string resumedRender = fileText(render);
    EXPECT_NE(resumedRender, freshRender);

    ASSERT_EQ(runProgram(kProgram, folder + "?256?0?0?0.01?0").exitCode, 0);
    EXPECT_EQ(fileText(render), resumedRender);
}

TEST(TrainingRun, ZeroEpochsKeepPeaksAtOne)
{
    ScratchFolder scratch;
    const std::string folder = scratch / "Rig";
    std::filesystem::create_directory(folder);
    const std::vector<float> wet =
        writeShortPair(halvex::runFiles(folder, halvex::TrainMode::Ir1024).pair);
    const ProgramRun run = runProgram(kProgram, folder + "?256?0?0?0.001?2");
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output.find("|      Status"), std::string::npos);
    // The render's right channel keeps the pair's own scale.
    halvex::WavAiffFile render;
    ASSERT_TRUE(render.loadFromFile(halvex::runFiles(folder, halvex::TrainMode::Ir1024).render));
    ASSERT_EQ(render.samples.size(), 2u);
    ASSERT_EQ(render.samples[1].size(), 2u * 44100u);
    EXPECT_TRUE(
        std::equal(render.samples[1].begin(), render.samples[1].end(), wet.begin() + 44100));
    // No model of this run, so no loudness record to go with one.
    EXPECT_FALSE(
        std::filesystem::exists(halvex::runFiles(folder, halvex::TrainMode::Ir1024).loudness));
    EXPECT_FALSE(
        std::filesystem::exists(halvex::runFiles(folder, halvex::TrainMode::Ir1024).model));
    // Nor an impulse WAV: it describes a saved model, not untrained taps.
    EXPECT_FALSE(
        std::filesystem::exists(halvex::runFiles(folder, halvex::TrainMode::Ir1024).minimumPhase));
    EXPECT_EQ(run.output.find("Minu phase processing"), std::string::npos) << run.output;
    // The last line says why there is no model.
    const std::string none = "no model saved: no epoch was run\n";
    ASSERT_GE(run.output.size(), none.size());
    EXPECT_EQ(run.output.substr(run.output.size() - none.size()), none) << run.output;
}

// The impulse WAV is made from the taps of the model the run saved: after a
// run whose last epoch does not save it is the saved model's minimum phase,
// not the last epoch's; a run that saves no model, or whose model cannot be
// written, leaves the folder's impulse as it is.
TEST(TrainingRun, TheImpulseIsTheSavedModels)
{
    ScratchFolder scratch;
    const std::string folder = scratch / "Rig";
    std::filesystem::create_directory(folder);
    const halvex::RunFiles files = halvex::runFiles(folder, halvex::TrainMode::Ir1024);
    writeShortPair(files.pair);

    // Two epochs save once, after the first.
    const ProgramRun trained = runProgram(kProgram, folder + "?64?2?0?0.03?2");
    ASSERT_EQ(trained.exitCode, 0) << trained.output;
    const std::string saves = trained.output;
    ASSERT_EQ(saves.find("config saved"), saves.rfind("config saved")) << saves;
    ASSERT_NE(saves.find("config saved"), std::string::npos) << saves;
    std::vector<uint8_t> model = fileBytes(files.model);
    ASSERT_EQ(model.size(), 4096u);
    std::vector<float> taps(1024);
    std::memcpy(taps.data(), model.data(), model.size());
    const std::string expected = scratch / "expected.wav";
    ASSERT_TRUE(writeMinimumPhaseImpulse(expected, taps.data(), 1024));
    const std::vector<uint8_t> impulse = fileBytes(files.minimumPhase);
    EXPECT_EQ(impulse, fileBytes(expected));

    // No epoch: no model saved, the impulse stays.
    const ProgramRun none = runProgram(kProgram, folder + "?64?0?0?0.03?2");
    ASSERT_EQ(none.exitCode, 0) << none.output;
    EXPECT_EQ(fileBytes(files.minimumPhase), impulse);

    // Every save of the model fails: the impulse stays with the model it describes.
    FailingSaves failing;
    failing.failAfter(files.model, 0);
    RunContext run(folder, halvex::TrainMode::Ir1024);
    run.basicEpochs = computeBasicEpochs(2);
    int status = 0;
    {
        StdoutCapture capture;
        status = runTraining(run, 64, 2, 0, 0.03);
    }
    EXPECT_EQ(status, -1);
    EXPECT_EQ(fileBytes(files.model), model);
    EXPECT_EQ(fileBytes(files.minimumPhase), impulse);

    // Three epochs save twice (the first epoch and the phase switch); the
    // second save fails, so the folder keeps the first, and the impulse is
    // made from its taps.
    FailingSaves secondFails;
    secondFails.failAfter(files.model, 1);
    RunContext again(folder, halvex::TrainMode::Ir1024);
    again.basicEpochs = computeBasicEpochs(3);
    {
        StdoutCapture capture;
        status = runTraining(again, 64, 3, 0, 0.03);
    }
    EXPECT_EQ(status, -1);
    model = fileBytes(files.model);
    std::memcpy(taps.data(), model.data(), model.size());
    ASSERT_TRUE(writeMinimumPhaseImpulse(expected, taps.data(), 1024));
    EXPECT_NE(fileBytes(files.minimumPhase), impulse);
    EXPECT_EQ(fileBytes(files.minimumPhase), fileBytes(expected));
}

TEST(TrainingRun, APairUnderTwoSecondsGivesAnEmptyRender)
{
    ScratchFolder scratch;
    const std::string folder = scratch / "Rig";
    std::filesystem::create_directory(folder);
    std::vector<float> dry(44100 + 5000), wet(dry.size());
    for (size_t i = 0; i < dry.size(); ++i)
    {
        dry[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
        wet[i] = 0.5f * dry[i];
    }
    writePair(halvex::runFiles(folder, halvex::TrainMode::Ir1024).pair, dry, wet);
    ASSERT_EQ(runProgram(kProgram, folder + "?256?1?0?0.001?2").exitCode, 0);
    halvex::WavAiffFile render;
    ASSERT_TRUE(render.loadFromFile(halvex::runFiles(folder, halvex::TrainMode::Ir1024).render));
    EXPECT_EQ(render.frameCount(), 0);
    EXPECT_EQ(render.samples.size(), 2u);
}

namespace
{

// An AM3 folder whose model is start (a network as built, whose input
// convolution's channel 1 is set to zero here) and whose pair's target is that
// model's own output at a peak of 0.5, which training scales to a peak of 1: a
// loss of 0.25, low enough for every epoch to save. 16 blocks long.
void writeSelfRenderedCapture(const std::string& folder, RNN& start)
{
    constexpr int kBlocks = 16;
    std::vector<float> dry(kBlocks * kBlockSize);
    for (size_t i = 0; i < dry.size(); ++i)
    {
        dry[i] = 0.5f * std::sin(0.013f * static_cast<float>(i * i % 7919));
    }
    std::vector<float> wet;
    {
        torch::NoGradGuard noGradients;
        start.cnn->weight[1].zero_();
        const AudioDataset windows(dry.data(), dry.data(), kBlocks, start.receptiveField, false);
        torch::Tensor output = start.forward(windows.inputWindows);
        // The output is linear in fir2: scale both to a peak of 0.5.
        const float scale = 0.5f / output.abs().max().item<float>();
        start.fir2->weight.mul_(scale);
        output = (output * scale).contiguous();
        wet.assign(output.data_ptr<float>(), output.data_ptr<float>() + output.numel());
    }
    writePair(halvex::runFiles(folder, halvex::TrainMode::Am3).pair, dry, wet);
    ASSERT_TRUE(saveWeights(start, halvex::freshAmpParameters(halvex::TrainMode::Am3, "Rig"),
                            halvex::runFiles(folder, halvex::TrainMode::Am3).model));
}

} // namespace

// One epoch of one batch is one AdamW step at the given rate with libtorch's
// default weight decay. The start model has the input convolution's channel 1
// at zero, so channel 0 (multiplied by it) gets no gradient and only decays.
TEST(TrainingRun, OneEpochIsOneAdamWStep)
{
    ScratchFolder scratch;
    const std::string folder = scratch / "Rig";
    std::filesystem::create_directory(folder);
    // As in the argument below; a step that does not make the loss worse.
    constexpr double kRate = 0.002;
    torch::manual_seed(5);
    RNN start(false, halvex::TrainMode::Am3);
    ASSERT_NO_FATAL_FAILURE(writeSelfRenderedCapture(folder, start));

    const ProgramRun run = runProgram(kProgram, folder + "?64?1?0?0.002?0");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_NE(run.output.find("config saved"), std::string::npos) << run.output;

    RNN trained(false, halvex::TrainMode::Am3);
    std::ostringstream log;
    halvex::AmpParameterBlock header{};
    loadWeights(trained, halvex::runFiles(folder, halvex::TrainMode::Am3), header, log);
    ASSERT_EQ(log.str(), "");
    torch::NoGradGuard noGradients;
    expectOneAdamWStep(start.parameters(), trained.parameters(), start.cnn->weight[0],
                       trained.cnn->weight[0], kRate);
}

// The loss record holds the loss of the weights saved, not the epoch's mean
// (taken before its one step): a later run resumed from the saved model at a
// rate too small to move it shows that loss as its first epoch's mean.
TEST(TrainingRun, TheLossRecordIsTheSavedModelsLoss)
{
    ScratchFolder scratch;
    const std::string folder = scratch / "Rig";
    std::filesystem::create_directory(folder);
    torch::manual_seed(5);
    RNN start(false, halvex::TrainMode::Am3);
    ASSERT_NO_FATAL_FAILURE(writeSelfRenderedCapture(folder, start));

    const ProgramRun trained = runProgram(kProgram, folder + "?64?1?0?0.002?0");
    ASSERT_EQ(trained.exitCode, 0) << trained.output;
    const std::string record =
        fileText(halvex::runFiles(folder, halvex::TrainMode::Am3).lossRecord);
    ASSERT_EQ(record.rfind("loss : ", 0), 0u) << record;
    const float recorded = std::stof(record.substr(7));

    const ProgramRun scored = runProgram(kProgram, folder + "?64?1?0?1.2e-38?0");
    ASSERT_EQ(scored.exitCode, 0) << scored.output;
    const std::string label = "BasicTuning";
    const size_t at = scored.output.rfind(label);
    ASSERT_NE(at, std::string::npos) << scored.output;
    const float measured = std::stof(scored.output.substr(at + label.size()));
    EXPECT_NEAR(recorded, measured, 1e-4f * measured) << trained.output;
}

// A resumed model that answers the one loud block of an otherwise silent input
// with an output of about 4e11, where the device was silent: the one-window
// batch of that block has a loss of about 4e11 squared over no energy at all,
// which is infinite, every other batch trains. The run skips that step, says
// so once, and finishes.
TEST(TrainingRun, SkipsNonFiniteStepsAndFinishes)
{
    ScratchFolder scratch;
    const std::string folder = scratch / "Rig";
    std::filesystem::create_directory(folder);
    constexpr int kBlocks = 16;
    std::vector<float> dry(kBlocks * kBlockSize, 0.0f);
    std::fill(dry.begin() + 8 * kBlockSize, dry.begin() + 9 * kBlockSize, 1.0f);
    std::vector<float> wet(dry.size());
    for (size_t i = 0; i < dry.size(); ++i)
    {
        wet[i] = i / kBlockSize == 8 ? 0.0f : 0.5f * std::sin(0.01f * static_cast<float>(i));
    }
    writePair(halvex::runFiles(folder, halvex::TrainMode::Am3).pair, dry, wet);

    torch::manual_seed(6);
    RNN start(false, halvex::TrainMode::Am3);
    {
        torch::NoGradGuard noGradients;
        // The loud block drives every hidden unit to 1 (input convolution and
        // fir1 sum it, the update gate closes, the new state opens); silence
        // leaves them at 0. The read-out and fir2 then sum 16 x 256 states at
        // 1e4 each, weights a resumed model may have.
        start.cnn->weight.zero_();
        start.cnn->weight[2].fill_(1.0f);
        start.fir1->weight.fill_(1.0f);
        const auto gru = start.rnn->all_weights();
        gru[0].zero_();
        gru[0].slice(0, 16, 32).fill_(-1e3f);
        gru[0].slice(0, 32, 48).fill_(1e3f);
        gru[1].zero_();
        start.ln->weight.fill_(1e4f);
        start.fir2->weight.fill_(1e4f);
    }
    ASSERT_TRUE(saveWeights(start, halvex::freshAmpParameters(halvex::TrainMode::Am3, "Rig"),
                            halvex::runFiles(folder, halvex::TrainMode::Am3).model));

    const ProgramRun run = runProgram(kProgram, folder + "?1?3?0?0.001?0");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::string warning = "warning: a batch in epoch 1 gave a loss or gradient that is not "
                                "a finite number; its step was skipped.\n";
    const size_t at = run.output.find(warning);
    ASSERT_NE(at, std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("warning", at + 1), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("training stopped"), std::string::npos) << run.output;
    // Three progress lines, the last one at 100 %.
    const std::string progress = run.output.substr(at);
    EXPECT_EQ(std::count(progress.begin(), progress.end(), '\r'), 3) << progress;
    EXPECT_NE(progress.find("[>>>>>>>>>>100%>>>>>>>>>>]"), std::string::npos) << progress;
}

// A folder "Rig" for the self-rendered capture of a seeded network; a test
// may mount a disk over it before it writes the capture.
class SelfRenderedCapture : public ::testing::Test
{
protected:
    SelfRenderedCapture()
    {
        std::filesystem::create_directory(folder);
    }
    void writeCapture()
    {
        torch::manual_seed(5);
        RNN start(false, halvex::TrainMode::Am3);
        writeSelfRenderedCapture(folder, start);
    }

    ScratchFolder scratch;
    const std::string folder = scratch / "Rig";
    const halvex::RunFiles files = halvex::runFiles(folder, halvex::TrainMode::Am3);
};

// A run whose first save goes through and whose later ones fail, as when the
// disk fills during a run: the file that fails is named once however many
// epochs retry it, and the last line says the model could not be written and
// that the one saved before stays, with the records saved with it.
TEST_F(SelfRenderedCapture, ALaterFailedSaveEndsWithNoModelSaved)
{
    ASSERT_NO_FATAL_FAILURE(writeCapture());
    const std::vector<uint8_t> startModel = fileBytes(files.model);

    constexpr int kTimes = 4;
    RunContext run(folder, halvex::TrainMode::Am3);
    run.basicEpochs = computeBasicEpochs(kTimes);
    // Epoch 1 saves; epochs 2 to 4 (the phase switch) cannot save the model.
    FailingSaves failing;
    failing.failAfter(files.model, 1);
    int status = 0;
    std::string output;
    std::string firstRecord;
    {
        StdoutCapture capture;
        status = runTraining(run, 64, kTimes, 0, 0.0001);
        output = capture.text();
    }
    EXPECT_EQ(status, -1);
    const std::string line = "error: cannot write " + files.model + ": No space left on device\n";
    EXPECT_NE(output.find(line), std::string::npos) << output;
    EXPECT_EQ(output.find(line), output.rfind(line)) << output;
    const std::string last = "no model saved: " + files.model + " could not be written; " +
                             files.model + " stays as it was\n";
    ASSERT_GE(output.size(), last.size());
    EXPECT_EQ(output.substr(output.size() - last.size()), last) << output;
    EXPECT_NE(fileBytes(files.model), startModel) << "the first save went through";
    // The records are those of the first save: the later saves' were put
    // back when their model could not follow.
    EXPECT_EQ(fileText(files.lossRecord).rfind("loss : ", 0), 0u);
    EXPECT_EQ(fileText(files.loudness).rfind("source loundness : ", 0), 0u);
    for (const auto& entry : std::filesystem::directory_iterator(folder))
    {
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

// A record that cannot be written takes the whole save with it: the folder's
// model stays as it was and no record of a model it does not hold is left.
TEST_F(SelfRenderedCapture, ARecordThatCannotBeWrittenKeepsTheModel)
{
    ASSERT_NO_FATAL_FAILURE(writeCapture());
    const std::vector<uint8_t> startModel = fileBytes(files.model);

    RunContext run(folder, halvex::TrainMode::Am3);
    run.basicEpochs = computeBasicEpochs(3);
    FailingSaves failing;
    failing.failAfter(files.lossRecord, 0);
    std::string output;
    {
        StdoutCapture capture;
        EXPECT_EQ(runTraining(run, 64, 3, 0, 0.0001), -1);
        output = capture.text();
    }
    const std::string line =
        "error: cannot write " + files.lossRecord + ": No space left on device\n";
    EXPECT_NE(output.find(line), std::string::npos) << output;
    EXPECT_EQ(output.find(line), output.rfind(line)) << output;
    const std::string last = "no model saved: " + files.model + " was not replaced, as " +
                             files.lossRecord + " saved with it could not be written; " +
                             files.model + " stays as it was\n";
    ASSERT_GE(output.size(), last.size());
    EXPECT_EQ(output.substr(output.size() - last.size()), last) << output;
    EXPECT_EQ(fileBytes(files.model), startModel);
    // The loudness record went in before the loss record failed, and went again.
    EXPECT_FALSE(std::filesystem::exists(files.lossRecord));
    EXPECT_FALSE(std::filesystem::exists(files.loudness));
}

// Every save of the model fails while its records could be written: no record
// is written, so the folder's model, loss record and loudness record stay the
// three that go together (the same on a full disk, below, where one can be
// mounted).
TEST_F(SelfRenderedCapture, AFailedModelSaveKeepsTheRecordsOfTheFoldersModel)
{
    ASSERT_NO_FATAL_FAILURE(writeCapture());
    std::ofstream(files.lossRecord, std::ios::binary) << "loss : 0.939354";
    std::ofstream(files.loudness, std::ios::binary) << "source loundness : 0.4";
    const std::vector<uint8_t> model = fileBytes(files.model);

    RunContext run(folder, halvex::TrainMode::Am3);
    run.basicEpochs = computeBasicEpochs(2);
    FailingSaves failing;
    failing.failAfter(files.model, 0);
    std::string output;
    {
        StdoutCapture capture;
        EXPECT_EQ(runTraining(run, 64, 2, 0, 0.0001), -1);
        output = capture.text();
    }
    const std::string line = "error: cannot write " + files.model + ": No space left on device\n";
    EXPECT_NE(output.find(line), std::string::npos) << output;
    EXPECT_EQ(fileBytes(files.model), model);
    EXPECT_EQ(fileText(files.lossRecord), "loss : 0.939354");
    EXPECT_EQ(fileText(files.loudness), "source loundness : 0.4");
}

// On a disk with room for a record but not for a model, a due save fails at
// the model and writes no record: the folder's model, loss record and
// loudness record stay the three that go together.
TEST_F(SelfRenderedCapture, AFullDiskKeepsTheRecordsOfTheFoldersModel)
{
    const SmallDisk disk(folder);
    if (!disk.mounted)
    {
        GTEST_SKIP() << "cannot mount a small tmpfs here (it needs root and the right to mount)";
    }
    ASSERT_NO_FATAL_FAILURE(writeCapture());
    std::ofstream(files.lossRecord, std::ios::binary) << "loss : 0.939354";
    std::ofstream(files.loudness, std::ios::binary) << "source loundness : 0.4";
    const std::vector<uint8_t> model = fileBytes(files.model);
    disk.fill();
    // One 4 KB page left: a record fits, the 6204-byte model does not.
    const std::string filler = folder + "/filler";
    std::filesystem::resize_file(filler, std::filesystem::file_size(filler) / 4096 * 4096 - 4096);

    RunOptions options;
    options.joinStandardError = true;
    options.timeoutSeconds = 120;
    options.environment = {{"OMP_NUM_THREADS", "1"}};
    const ProgramRun run = runProgram(kProgram, folder + "?64?2?0?0.0001?0", options);
    EXPECT_EQ(run.exitCode, 255) << run.output;
    const std::string line = "error: cannot write " + files.model + ": No space left on device\n";
    EXPECT_NE(run.output.find(line), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(line), run.output.rfind(line)) << run.output;
    EXPECT_EQ(fileBytes(files.model), model);
    EXPECT_EQ(fileText(files.lossRecord), "loss : 0.939354");
    EXPECT_EQ(fileText(files.loudness), "source loundness : 0.4");
}

// Into a pipe each progress line arrives when it is printed: by the time the
// phase switch saves the model (in the last of four epochs), the line of the
// third epoch is there.
TEST_F(SelfRenderedCapture, ProgressReachesAPipeWhenPrinted)
{
    ASSERT_NO_FATAL_FAILURE(writeCapture());
    // Saved after the first epoch and at the phase switch.
    const PrintedBeforeSave printed =
        printedBeforeSave({kProgram, folder + "?64?4?0?0.0001?0"}, folder, "Rig.am3Data", 2, 300,
                          {{"OMP_NUM_THREADS", "1"}});
    ASSERT_TRUE(printed.saved) << printed.output;
    EXPECT_NE(printed.output.find("[>>>>>>>>>> 75%>>>>>_____]"), std::string::npos)
        << printed.output;
}
