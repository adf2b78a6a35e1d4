// Healthy MorvikDRUX runs into empty folders end with a model whatever quiet
// stretches their pair holds, and its loss record stays near the loss the
// saving epoch printed: the weights are measured before a save on batches
// made up as training makes them, not swayed by a quiet stretch.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>

#include "common/file_naming.h"
#include "common/train_mode.h"
#include "tests/trainer/trainer_test_helpers.h"

namespace
{

const std::string kProgram = std::string(HALVEX_TRAINER_DIR) + "/MorvikDRUX";

struct FreshRun
{
    halvex::TrainMode mode;
    QuietStretch stretch;
};

std::string nameOf(const FreshRun& run)
{
    std::string mode = halvex::modeFacts(run.mode).name;
    mode.erase(std::remove(mode.begin(), mode.end(), ' '), mode.end());
    return mode + quietStretchName(run.stretch);
}

void PrintTo(const FreshRun& run, std::ostream* out)
{
    *out << nameOf(run);
}

class QuietStretchRun : public ::testing::TestWithParam<FreshRun>
{
};

std::vector<FreshRun> freshRuns()
{
    std::vector<FreshRun> runs;
    for (const halvex::TrainMode mode : {halvex::TrainMode::Am4, halvex::TrainMode::Ir1024})
    {
        for (const QuietStretch stretch : quietStretches())
        {
            runs.push_back({mode, stretch});
        }
    }
    return runs;
}

// The loss the last saving epoch printed, or -1 when none saved.
float lossPrintedAtTheLastSave(const std::string& output)
{
    float loss = -1.0f;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line, '\r'))
    {
        if (line.find("config saved") != std::string::npos)
        {
            std::istringstream fields(line);
            std::string label;
            fields >> label >> loss;
        }
    }
    return loss;
}

} // namespace

// At the editor's fastest rate and a small batch, as a short capture trains.
TEST_P(QuietStretchRun, EndsWithAModel)
{
    const FreshRun& fresh = GetParam();
    ScratchFolder scratch;
    const std::string folder = scratch / "Capture";
    std::filesystem::create_directory(folder);
    const halvex::RunFiles files = halvex::runFiles(folder, fresh.mode);
    const bool amplifier = !halvex::modeFacts(fresh.mode).impulseResponse;
    const auto [dry, wet] = quietStretchPair(fresh.stretch, 3.0f, amplifier);
    writePair(files.pair, dry, wet, 44100);

    const ProgramRun run = runProgram(
        kProgram, folder + "?32?12?0?0.001?" + std::to_string(static_cast<int>(fresh.mode)),
        trainerOptions());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string saved = "model saved to " + files.model + "\n";
    ASSERT_GE(run.output.size(), saved.size());
    EXPECT_EQ(run.output.substr(run.output.size() - saved.size()), saved) << run.output;
    const std::string record = fileText(files.lossRecord);
    ASSERT_EQ(record.rfind("loss : ", 0), 0u) << record;
    const float printed = lossPrintedAtTheLastSave(run.output);
    ASSERT_GT(printed, 0.0f) << run.output;
    EXPECT_LE(std::stof(record.substr(7)), 1.5f * printed) << run.output;
}

INSTANTIATE_TEST_SUITE_P(FreshFolders, QuietStretchRun, ::testing::ValuesIn(freshRuns()),
                         [](const auto& info) { return nameOf(info.param); });
