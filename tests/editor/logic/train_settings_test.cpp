/*
 * Pins the model kind table, the training presets, the digit check and the one trainer argument
 * built from the fields. Each kind has a signal file, the suffix its recording is saved with, the
 * suffix of the file training needs, a program, an optional mode and a default times value.
 * modelKindAt returns null outside 0 to kModelKindCount-1. trainerArgument joins folder, batch
 * size, times, delay and learning rate with '?', adds the mode number when the kind has one, and
 * parseTrainerArgument must read every field back.
 */
#include <gtest/gtest.h>

#include "common/file_naming.h"
#include "common/trainer_arguments.h"
#include "editor/logic/train_settings.h"

#include <optional>
#include <string>

namespace
{

using namespace halvex;

TEST(ModelKinds, TableOfSignalRecordingRequiredFileProgramModeAndTimes)
{
    using halvex::TrainMode;
    struct Row
    {
        std::string item, signal, recording, required, program;
        std::optional<TrainMode> mode;
        std::string times;
    };
    // One row per index. Only am2 has no mode and uses Morvik. Only nam_to_am3 has no signal or
    // recording, just the .nam file it needs.
    const Row expected[kModelKindCount] = {
        {"am2", "ori.wav", ".wav", ".wav", "Morvik", std::nullopt, "1000"},
        {"am3", "ori-drux.wav", "_am3.wav", "_am3.wav", "MorvikDRUX", TrainMode::Am3, "5000"},
        {"ir1024", "ori-ir.wav", "_ir1024.wav", "_ir1024.wav", "MorvikDRUX", TrainMode::Ir1024,
         "5000"},
        {"ir2048", "ori-ir.wav", "_ir2048.wav", "_ir2048.wav", "MorvikDRUX", TrainMode::Ir2048,
         "5000"},
        {"nam_to_am3", "", "", ".nam", "MorvikDRUX", TrainMode::NamToAm3, "5000"},
    };
    for (int i = 0; i < kModelKindCount; ++i)
    {
        SCOPED_TRACE(i);
        const ModelKindInfo* kind = modelKindAt(i);
        ASSERT_NE(kind, nullptr);
        EXPECT_EQ(kind->itemText, expected[i].item);
        EXPECT_EQ(kind->signalFile, expected[i].signal);
        EXPECT_EQ(kind->recordingSuffix, expected[i].recording);
        EXPECT_EQ(kind->requiredSuffix, expected[i].required);
        EXPECT_EQ(kind->program, expected[i].program);
        EXPECT_EQ(kind->mode, expected[i].mode);
        EXPECT_EQ(kind->defaultTimes, expected[i].times);
    }
    // Both indexes just outside the table give null rather than a clamped entry.
    EXPECT_EQ(modelKindAt(-1), nullptr);
    EXPECT_EQ(modelKindAt(kModelKindCount), nullptr);
    EXPECT_STREQ(modelKindAt(kNamToAm3Kind)->itemText, "nam_to_am3");
}

TEST(ModelKinds, TheTrainerKindsRecordWhatTheTrainerReads)
{
    // What "Record" writes for a MorvikDRUX kind is the pair its mode reads.
    for (int i = 1; i < kNamToAm3Kind; ++i)
    {
        const ModelKindInfo* kind = modelKindAt(i);
        ASSERT_TRUE(kind->mode.has_value());
        // modeFacts gives the pair suffix the trainer reads for a mode. The loop runs from index 1
        // up to kNamToAm3Kind, so it skips am2, which has no mode, and nam_to_am3, which records
        // nothing.
        EXPECT_EQ(kind->recordingSuffix, std::string(halvex::modeFacts(*kind->mode).pairSuffix));
    }
}

TEST(TrainPresets, BatchSizeAndLearningRateByIndex)
{
    const struct
    {
        int index;
        std::string batch, rate;
    } cases[] = {
        {-1, "", ""}, {0, "256", "0.001"}, {1, "512", "0.0005"}, {2, "1024", "0.0002"}, {3, "", ""},
    };
    // Indexes 0 to 2 give fixed pairs; -1 and 3 give empty strings rather than failing.
    for (const auto& c : cases)
    {
        EXPECT_EQ(batchSizePreset(c.index), c.batch) << c.index;
        EXPECT_EQ(learningRatePreset(c.index), c.rate) << c.index;
    }
}

TEST(IsAllDigits, AcceptsOnlyNonEmptyRunsOfDecimalDigits)
{
    // Only ASCII 0 to 9 count, over the whole std::string, so a NUL after a digit fails. An
    // eleven-digit run passes because no numeric range is checked.
    const struct
    {
        std::string text;
        bool digits;
    } cases[] = {
        {"0", true},         {"5000", true}, {"99999999999", true}, {"", false},
        {"-5", false},       {"+5", false},  {"1e3", false},        {"2.5", false},
        {" 5", false},       {"5 ", false},  {"0x10", false},       {std::string("5\0", 2), false},
        {"\xd9\xa1", false}, // ARABIC-INDIC DIGIT ONE
        {"\xff", false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(isAllDigits(c.text), c.digits) << "'" << c.text << "'";
    }
}

TEST(TrainerArgument, JoinsTheFieldsAndAddsTheModeDigitForTheNewTrainer)
{
    // am3 gives D?256?5000?0?0.001, then ?0 for its mode. am2 has no mode and ends after the
    // learning rate.
    const std::string am3 = trainerArgument(*modelKindAt(1), "D", "256", "5000", "0", "0.001");
    EXPECT_EQ(am3, "D?256?5000?0?0.001?0");
    const std::string am2 = trainerArgument(*modelKindAt(0), "D", "256", "1000", "0", "0.001");
    EXPECT_EQ(am2, "D?256?1000?0?0.001");
    // Fields are joined as given, spaces included; only '?' has a meaning in the result.
    EXPECT_EQ(trainerArgument(*modelKindAt(4), "/caps/amp 1", "1024", "7", "12", "0.0002"),
              "/caps/amp 1?1024?7?12?0.0002?4");
    EXPECT_EQ(trainerArgument(*modelKindAt(2), "D", "512", "99999999999", "0", "0.0005"),
              "D?512?99999999999?0?0.0005?2");
    EXPECT_EQ(trainerArgument(*modelKindAt(3), "D", "1024", "0", "3", "0.0002"),
              "D?1024?0?3?0.0002?3");
}

TEST(TrainerArgument, TheTrainerReadsBackWhatThePageSent)
{
    // The folder holds a space, a semicolon, $( ) and quotes but no '?', so it must come back
    // whole.
    const std::string folder = "/home/user/caps/My Amp; $(x) 'q'";
    for (int i = 0; i < kModelKindCount; ++i)
    {
        SCOPED_TRACE(i);
        const ModelKindInfo& kind = *modelKindAt(i);
        // The form follows the kind's program; am2's mode is nullopt, so the Morvik form must
        // yield no mode.
        const halvex::ArgumentForm form = std::string(kind.program) == "Morvik"
                                              ? halvex::ArgumentForm::Morvik
                                              : halvex::ArgumentForm::MorvikDrux;
        halvex::TrainerArguments parsed;
        std::string error;
        // ASSERT so parsed is never read after a failed parse, with the parser's error printed.
        ASSERT_TRUE(halvex::parseTrainerArgument(
            form, trainerArgument(kind, folder, "512", "99", "3", "0.0005").c_str(), parsed, error))
            << error;
        EXPECT_EQ(parsed.trainDirectory, folder);
        EXPECT_EQ(parsed.batchSize, 512);
        EXPECT_EQ(parsed.times, 99);
        EXPECT_EQ(parsed.delay, 3);
        EXPECT_DOUBLE_EQ(parsed.lRate, 0.0005);
        EXPECT_EQ(parsed.mode, kind.mode);
    }
}

TEST(TrainName, ARootFolderGivesAnEmptyNameAndFilesStartWithTheirSuffix)
{
    // trainName is the folder's last component, empty for the root, so files there are named by
    // their suffix alone: / with _am3.wav gives //_am3.wav.
    EXPECT_EQ(halvex::trainName("/"), "");
    EXPECT_EQ(halvex::trainFilePath("/", "_am3.wav"), "//_am3.wav");
    EXPECT_EQ(halvex::trainName("/caps/amp1"), "amp1");
    EXPECT_EQ(halvex::trainFilePath("/caps/amp1", ".wav"), "/caps/amp1/amp1.wav");
}

TEST(TrainDirectory, AFolderHoldingTheFieldSeparatorIsRefused)
{
    // A '?' anywhere in the path counts, while shell metacharacters are not refused here.
    EXPECT_TRUE(holdsFieldSeparator("/caps/what?"));
    EXPECT_TRUE(holdsFieldSeparator("/ca?ps/amp"));
    EXPECT_FALSE(holdsFieldSeparator("/caps/amp 1; $(rm) \"'`*"));
    EXPECT_FALSE(holdsFieldSeparator(""));
}

} // namespace
