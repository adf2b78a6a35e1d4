#include <gtest/gtest.h>

#include "common/file_naming.h"
#include "common/trainer_arguments.h"
#include "audio_file/path_helpers.h"
#include "trainer/training_progress.h"

#include <optional>
#include <string>
#include <vector>

using namespace halvex;
using drux::computeBasicEpochs;

TEST(TrainerArguments, ParsesFieldsByPosition)
{
    struct Case
    {
        const char* argument;
        TrainerArguments expected;
    };
    const std::vector<Case> cases = {
        {"caps/Amp1?256?5000?0?0.001?0", {"caps/Amp1", 256, 5000, 0, 0.001, TrainMode::Am3}},
        {"x?512?100?12?0.0005?2.9", {"x", 512, 100, 12, 0.0005, TrainMode::Ir1024}},
        {"x? 1024?7abc?3?2e-4?4?extra?more", {"x", 1024, 7, 3, 0.0002, TrainMode::NamToAm3}},
        {"?1?0?0?1?1", {"", 1, 0, 0, 1.0, TrainMode::Am4}},
        {"x?1?0?0?1?-0.5", {"x", 1, 0, 0, 1.0, TrainMode::Am3}},
        {"x?1?0?0?1?3.99", {"x", 1, 0, 0, 1.0, TrainMode::Ir2048}},
    };
    for (const auto& c : cases)
    {
        TrainerArguments parsed;
        std::string error;
        ASSERT_TRUE(parseTrainerArgument(ArgumentForm::MorvikDrux, c.argument, parsed, error))
            << c.argument << error;
        EXPECT_EQ(parsed.trainDirectory, c.expected.trainDirectory) << c.argument;
        EXPECT_EQ(parsed.batchSize, c.expected.batchSize) << c.argument;
        EXPECT_EQ(parsed.times, c.expected.times) << c.argument;
        EXPECT_EQ(parsed.delay, c.expected.delay) << c.argument;
        EXPECT_DOUBLE_EQ(parsed.lRate, c.expected.lRate) << c.argument;
        EXPECT_EQ(parsed.mode, c.expected.mode) << c.argument;
    }
}

TEST(TrainerArguments, DefaultsWithoutArgument)
{
    TrainerArguments parsed;
    std::string error;
    ASSERT_TRUE(parseTrainerArgument(ArgumentForm::MorvikDrux, nullptr, parsed, error));
    EXPECT_EQ(parsed.batchSize, 1024);
    EXPECT_EQ(parsed.times, 5000);
    EXPECT_EQ(parsed.delay, 0);
    EXPECT_EQ(parsed.lRate, 0.0010000000474974513);
    EXPECT_EQ(parsed.mode, TrainMode::NamToAm3);
    EXPECT_FALSE(parsed.trainDirectory.empty());
}

TEST(TrainerArguments, MalformedArgumentsGiveOneLine)
{
    const std::string modes =
        "error: Model must be 0 (AM3), 1 (AM4), 2 (IR 1024), 3 (IR 2048) or 4 (NAM_TO_AM3).";
    const std::string fields = "error: the argument needs six fields joined by \"?\": "
                               "folder?batch?epochs?delay?rate?mode";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"dir?256?5000?0?0.001", fields},
        {"dir", fields},
        {"", fields},
        {"dir?abc?5000?0?0.001?0", "error: BatchSize \"abc\" is not a number."},
        {"dir?256?99999999999?0?0.001?0", "error: Times \"99999999999\" is out of range."},
        {"dir?-99999999999?1?1?1?1", "error: BatchSize \"-99999999999\" is out of range."},
        {"dir?256?5000?x?0.001?0", "error: Delay \"x\" is not a number."},
        {"dir?256?5000??0.001?0", "error: Delay \"\" is not a number."},
        {"dir?256?5000?0?fast?0", "error: LRate \"fast\" is not a number."},
        {"dir?256?5000?0?1e999?0", "error: LRate \"1e999\" is out of range."},
        {"dir?256?5000?0?-0.001?0",
         "error: LRate \"-0.001\" must be a positive number (at most 3.4e38)."},
        {"dir?256?5000?0?0?0", "error: LRate \"0\" must be a positive number (at most 3.4e38)."},
        {"dir?256?5000?0?1e39?0",
         "error: LRate \"1e39\" must be a positive number (at most 3.4e38)."},
        {"dir?256?5000?0?inf?0", "error: LRate \"inf\" is not a finite number."},
        {"dir?256?5000?0?nan?0", "error: LRate \"nan\" is not a finite number."},
        {"dir?256?5000?0?0.001?", "error: Model \"\" is not a number."},
        {"dir?256?5000?0?0.001?1e999", "error: Model \"1e999\" is out of range."},
        {"dir?256?5000?0?0.001?5", modes},
        {"dir?256?5000?0?0.001?-1", modes},
        {"dir?256?5000?0?0.001?nan", "error: Model \"nan\" is not a finite number."},
        {"dir?0?5000?0?0.001?0", "error: BatchSize must be at least 1."},
        {"dir?-4?5000?0?0.001?0", "error: BatchSize must be at least 1."},
        {"dir?256?-1?0?0.001?0", "error: Times must not be negative."},
        {"dir?256?5000?-3?0.001?0", "error: Delay must not be negative."},
        // Conversions first, then the rate, batch size, epochs, delay and mode in turn.
        {"dir?-4?-1?-3?-1?x", "error: Model \"x\" is not a number."},
        {"dir?-4?-1?-3?-1?9", "error: LRate \"-1\" must be a positive number (at most 3.4e38)."},
        {"dir?0?-1?-3?0.001?9", "error: BatchSize must be at least 1."},
        {"dir?1?-1?-3?0.001?9", "error: Times must not be negative."},
        {"dir?1?0?-3?0.001?9", "error: Delay must not be negative."},
        {"dir?1?0?0?0.001?9", modes},
    };
    for (const auto& c : cases)
    {
        TrainerArguments parsed;
        std::string error;
        EXPECT_FALSE(parseTrainerArgument(ArgumentForm::MorvikDrux, c.first, parsed, error))
            << c.first;
        EXPECT_EQ(error, c.second) << c.first;
    }
}

// What the editor joins, each trainer reads back field by field: MorvikDRUX with
// every mode, Morvik without one.
TEST(TrainerArguments, FormattedArgumentsParseBackInBothForms)
{
    std::vector<std::optional<TrainMode>> modes = {std::nullopt};
    for (int number = 0; number < kTrainModeCount; ++number)
    {
        modes.push_back(static_cast<TrainMode>(number));
    }
    ASSERT_EQ(modes.back(), TrainMode::NamToAm3);
    const std::string folder = "/home/user/caps/My Amp; $(x) 'q'";
    for (const std::optional<TrainMode>& mode : modes)
    {
        SCOPED_TRACE(mode ? static_cast<int>(*mode) : -1);
        const std::string argument =
            formatTrainerArgument(folder, "512", "99", "3", "0.0005", mode);
        EXPECT_EQ(argument, folder + "?512?99?3?0.0005" +
                                (mode ? "?" + std::to_string(static_cast<int>(*mode)) : ""));
        const ArgumentForm form = mode ? ArgumentForm::MorvikDrux : ArgumentForm::Morvik;
        TrainerArguments parsed;
        std::string error;
        ASSERT_TRUE(parseTrainerArgument(form, argument.c_str(), parsed, error)) << error;
        EXPECT_EQ(parsed.trainDirectory, folder);
        EXPECT_EQ(parsed.batchSize, 512);
        EXPECT_EQ(parsed.times, 99);
        EXPECT_EQ(parsed.delay, 3);
        EXPECT_DOUBLE_EQ(parsed.lRate, 0.0005);
        EXPECT_EQ(parsed.mode, mode);
    }
}

TEST(FileNaming, BasicEpochsAndTheRunsFiles)
{
    for (auto [times, epochs] : std::vector<std::pair<int, int>>{
             {5000, 3000}, {1000, 600}, {7, 4}, {1, 0}, {100, 60}, {0, 0}})
    {
        EXPECT_EQ(computeBasicEpochs(times), epochs) << times;
    }

    // The mode number as the argument carries it, the name the run echoes and
    // the suffix of every file; empty where the mode has no such file.
    struct Row
    {
        int number;
        const char* name;
        const char* pair;
        const char* model;
        const char* bare;
        const char* loss;
        const char* loudness;
        const char* render;
        const char* impulse;
        const char* source;
    };
    const std::vector<Row> rows = {
        {0, "AM3", "_am3.wav", ".am3Data", ".am3", ".am3lossrec", ".am3loundness",
         "_am3_train.wav", "", ""},
        {1, "AM4", "_am4.wav", ".am4Data", ".am4", ".am4lossrec", ".am4loundness",
         "_am4_train.wav", "", ""},
        {2, "IR 1024", "_ir1024.wav", ".ir1024", ".ir1024", ".ir1024lossrec", ".ir1024loundness",
         "_ir1024_train.wav", "_impulse1024.wav", ""},
        {3, "IR 2048", "_ir2048.wav", ".ir2048", ".ir2048", ".ir2048lossrec", ".ir2048loundness",
         "_ir2048_train.wav", "_impulse2048.wav", ""},
        {4, "NAM_TO_AM3", "_am3.wav", ".am3Data", ".am3", ".am3lossrec", ".am3loundness",
         "_am3_train.wav", "", ".nam"},
        {-7, "AM3", "_am3.wav", ".am3Data", ".am3", ".am3lossrec", ".am3loundness",
         "_am3_train.wav", "", ""},
        {5, "AM3", "_am3.wav", ".am3Data", ".am3", ".am3lossrec", ".am3loundness",
         "_am3_train.wav", "", ""},
    };
    const std::string sep = halvex::pathSeparator();
    const std::string folder = "caps" + sep + "Amp1";
    const std::string stem = folder + sep + "Amp1";
    const auto path = [&stem](const std::string& suffix)
    { return suffix.empty() ? suffix : stem + suffix; };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.number);
        const TrainMode mode = trainModeFromNumber(r.number);
        EXPECT_STREQ(modeFacts(mode).name, r.name);
        const RunFiles files = runFiles(folder, mode);
        EXPECT_EQ(files.directory, folder);
        EXPECT_EQ(files.name, "Amp1");
        EXPECT_EQ(files.stem, stem);
        EXPECT_EQ(files.pair, path(r.pair));
        EXPECT_EQ(files.model, path(r.model));
        EXPECT_EQ(files.bareWeights, path(r.bare));
        EXPECT_EQ(files.lossRecord, path(r.loss));
        EXPECT_EQ(files.loudness, path(r.loudness));
        EXPECT_EQ(files.render, path(r.render));
        EXPECT_EQ(files.minimumPhase, path(r.impulse));
        EXPECT_EQ(files.sourceModel, path(r.source));
    }

    EXPECT_EQ(trainName(folder), "Amp1");
    // A folder ending in the separator has an empty name: files start with the suffix.
    EXPECT_EQ(trainFilePath("caps" + sep, ".am3Data"), "caps" + sep + sep + ".am3Data");
    EXPECT_EQ(runFiles("caps" + sep, TrainMode::Am3).model, "caps" + sep + sep + ".am3Data");
    EXPECT_EQ(trainFilePath("Amp1", "_am3.wav"), "Amp1" + sep + "Amp1_am3.wav");
}
