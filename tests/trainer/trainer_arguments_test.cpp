/*
 * Tests how the trainers read their one command-line argument: six fields joined by "?" (folder,
 * batch size, epochs, delay, rate, mode), or five in the Morvik form, which has no mode. Valid
 * cases check each parsed field, and a null argument gives the defaults. Invalid ones must produce
 * one exact error text, with a set order of checks when several fields are wrong. Further tests
 * refuse a second command-line argument and check that formatTrainerArgument round-trips through
 * the parser. The last test covers the basic epoch count and the file paths runFiles derives from
 * a folder and mode.
 */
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
    // One argument string and the fields it must parse into.
    struct Case
    {
        const char* argument;
        TrainerArguments expected;
    };
    // Mode numbers map 0 AM3, 1 AM4, 2 IR 1024, 3 IR 2048, 4 NAM_TO_AM3. The rate field alone
    // accepts exponent forms such as 2e-4.
    const std::vector<Case> cases = {
        {"caps/Amp1?256?5000?0?0.001?0", {"caps/Amp1", 256, 5000, 0, 0.001, TrainMode::Am3}},
        {"x?512?100?12?0.0005?2", {"x", 512, 100, 12, 0.0005, TrainMode::Ir1024}},
        {"x?+1024?7?3?2e-4?4", {"x", 1024, 7, 3, 0.0002, TrainMode::NamToAm3}},
        // One sign rule for every number field: a leading '+' is taken.
        {"x?+1?+0?+2?+0.001?+1", {"x", 1, 0, 2, 0.001, TrainMode::Am4}},
        {"x?1?0?0?+.5?0", {"x", 1, 0, 0, 0.5, TrainMode::Am3}},
        {"x?1?0?0?1?1", {"x", 1, 0, 0, 1.0, TrainMode::Am4}},
        {"x?1?0?0?1?3", {"x", 1, 0, 0, 1.0, TrainMode::Ir2048}},
        // The largest rate AdamW's first step keeps within single precision.
        {"x?1?0?0?3.4e37?0", {"x", 1, 0, 0, 3.4e37, TrainMode::Am3}},
        // The smallest: a normal number in single precision.
        {"x?1?0?0?1.2e-38?0", {"x", 1, 0, 0, 1.2e-38, TrainMode::Am3}},
        // Trailing separators are dropped, as shell completion types them.
        {"caps/Amp1/?1?0?0?1?0", {"caps/Amp1", 1, 0, 0, 1.0, TrainMode::Am3}},
        {"caps/Amp1//?1?0?0?1?0", {"caps/Amp1", 1, 0, 0, 1.0, TrainMode::Am3}},
        {"/Amp1/?1?0?0?1?0", {"/Amp1", 1, 0, 0, 1.0, TrainMode::Am3}},
        // Dots within the path or a name are no "." or ".." folder.
        {"caps/../Amp1?1?0?0?1?0", {"caps/../Amp1", 1, 0, 0, 1.0, TrainMode::Am3}},
        {"caps/...?1?0?0?1?0", {"caps/...", 1, 0, 0, 1.0, TrainMode::Am3}},
        {".Amp1?1?0?0?1?0", {".Amp1", 1, 0, 0, 1.0, TrainMode::Am3}},
    };
    // Each case parses into a fresh TrainerArguments so no field carries over from the previous
    // case.
    for (const auto& c : cases)
    {
        TrainerArguments parsed;
        std::string error;
        // ASSERT ends the test on the first failure; the error text is streamed to show why.
        ASSERT_TRUE(parseTrainerArgument(ArgumentForm::MorvikDrux, c.argument, parsed, error))
            << c.argument << error;
        EXPECT_EQ(parsed.trainDirectory, c.expected.trainDirectory) << c.argument;
        EXPECT_EQ(parsed.batchSize, c.expected.batchSize) << c.argument;
        EXPECT_EQ(parsed.times, c.expected.times) << c.argument;
        EXPECT_EQ(parsed.delay, c.expected.delay) << c.argument;
        // The rate comes from decimal text, so the comparison allows a few units in the last
        // place.
        EXPECT_DOUBLE_EQ(parsed.lRate, c.expected.lRate) << c.argument;
        EXPECT_EQ(parsed.mode, c.expected.mode) << c.argument;
    }
}

TEST(TrainerArguments, DefaultsWithoutArgument)
{
    TrainerArguments parsed;
    std::string error;
    // A null argument, as when the program gets no argument at all, takes every default.
    ASSERT_TRUE(parseTrainerArgument(ArgumentForm::MorvikDrux, nullptr, parsed, error));
    EXPECT_EQ(parsed.batchSize, 1024);
    EXPECT_EQ(parsed.times, 5000);
    EXPECT_EQ(parsed.delay, 0);
    // The expected rate is 0.001 as a float widened to double; the double 0.001 itself would not
    // compare equal.
    EXPECT_EQ(parsed.lRate, 0.0010000000474974513);
    // Without an argument the run defaults to the NAM_TO_AM3 mode.
    EXPECT_EQ(parsed.mode, TrainMode::NamToAm3);
    // Only non-empty is checked here; through the command line the default folder is "train".
    EXPECT_FALSE(parsed.trainDirectory.empty());
}

TEST(TrainerArguments, MalformedArgumentsGiveOneLine)
{
    const std::string modes =
        " must be 0 (AM3), 1 (AM4), 2 (IR 1024), 3 (IR 2048) or 4 (NAM_TO_AM3).";
    const std::string fields = " fields; it needs six joined by \"?\": "
                               "folder?batch?epochs?delay?rate?mode";
    const std::string rate = " must be a positive number from 1.2e-38 to 3.4e37.";
    const std::string split = "\nerror: a \"?\" inside the folder splits it into more fields; "
                              "give a folder whose path holds none.";
    const std::string dot =
        "\", not in a name for the training files; give the folder by its own name.";
    // Folder checks look at the last component only: "caps/../Amp1" passes earlier, while a folder
    // ending in "." or ".." is refused. Integer fields reject decimals and exponents with their
    // own message. The rate must lie from 1.2e-38 to 3.4e37, and text the conversion itself cannot
    // hold is "out of range".
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"dir?256?5000?0?0.001", "error: the argument has 5" + fields},
        {"dir", "error: the argument has 1" + fields},
        {"", "error: the argument has 1" + fields},
        // More than six: a "?" inside the folder splits it.
        {"dir?256?5000?0?0.001?0?", "error: the argument has 7 fields; it needs six joined by "
                                    "\"?\": folder?batch?epochs?delay?rate?mode" +
                                        split},
        {"dir?256?5000?0?0.001?0?extra?more",
         "error: the argument has 8 fields; it needs six "
         "joined by \"?\": folder?batch?epochs?delay?rate?mode" +
             split},
        {"Amps/Is it loud?/Amp1?256?5000?0?0.001?0",
         "error: the argument has 7 fields; it needs six joined by \"?\": "
         "folder?batch?epochs?delay?rate?mode" +
             split},
        {"/?256?5000?0?0.001?0", "error: the folder \"/\" has no name for the training files; "
                                 "give the folder that holds the pair."},
        {"//?256?5000?0?0.001?0", "error: the folder \"//\" has no name for the training files; "
                                  "give the folder that holds the pair."},
        {"?256?5000?0?0.001?0",
         "error: the folder field is empty; give the folder that holds the pair."},
        {".?256?5000?0?0.001?0", "error: the folder \".\" ends in \"." + dot},
        {"..?256?5000?0?0.001?0", "error: the folder \"..\" ends in \".." + dot},
        {"Amp/.?256?5000?0?0.001?0", "error: the folder \"Amp/.\" ends in \"." + dot},
        {"Amp/../?256?5000?0?0.001?0", "error: the folder \"Amp/../\" ends in \".." + dot},
        {"/.?256?5000?0?0.001?0", "error: the folder \"/.\" ends in \"." + dot},
        {"dir?abc?5000?0?0.001?0", "error: BatchSize \"abc\" is not a number."},
        // A number field is the number and nothing else.
        {"dir?256abc?5000?0?0.001?0", "error: BatchSize \"256abc\" is not a number."},
        {"dir? 256?5000?0?0.001?0", "error: BatchSize \" 256\" is not a number."},
        {"dir?256 ?5000?0?0.001?0", "error: BatchSize \"256 \" is not a number."},
        {"dir?256.9?5000?0?0.001?0",
         "error: BatchSize \"256.9\" is not a whole number written in digits."},
        {"dir?256?2.5?0?0.001?0", "error: Times \"2.5\" is not a whole number written in digits."},
        {"dir?256?1e3?0?0.001?0", "error: Times \"1e3\" is not a whole number written in digits."},
        {"dir?256?5000?0.5?0.001?0",
         "error: Delay \"0.5\" is not a whole number written in digits."},
        {"dir?256?5000?0?0.001?0.9",
         "error: Model \"0.9\" is not a whole number written in digits."},
        {"dir?256?5000?0?0.001?-0.5",
         "error: Model \"-0.5\" is not a whole number written in digits."},
        {"dir?256?5000?0?0.001?1e999",
         "error: Model \"1e999\" is not a whole number written in digits."},
        {"dir?256?5000?0?0.001fast?0", "error: LRate \"0.001fast\" is not a number."},
        {"dir?256?5000?0? 0.001?0", "error: LRate \" 0.001\" is not a number."},
        {"dir?256?+-5?0?0.001?0", "error: Times \"+-5\" is not a number."},
        {"dir?256?++5?0?0.001?0", "error: Times \"++5\" is not a number."},
        {"dir?256?+ 5?0?0.001?0", "error: Times \"+ 5\" is not a number."},
        {"dir?256?+2.5?0?0.001?0",
         "error: Times \"+2.5\" is not a whole number written in digits."},
        {"dir?256?5000?0?+-0.001?0", "error: LRate \"+-0.001\" is not a number."},
        {"dir?256?5000?0?+?0", "error: LRate \"+\" is not a number."},
        {"dir?256?99999999999?0?0.001?0", "error: Times \"99999999999\" is out of range."},
        {"dir?-99999999999?1?1?1?1", "error: BatchSize \"-99999999999\" is out of range."},
        {"dir?256?5000?x?0.001?0", "error: Delay \"x\" is not a number."},
        {"dir?256?5000??0.001?0", "error: Delay \"\" is not a number."},
        {"dir?256?5000?0?fast?0", "error: LRate \"fast\" is not a number."},
        {"dir?256?5000?0??0", "error: LRate \"\" is not a number."},
        {"dir?256?5000?0?1e999?0", "error: LRate \"1e999\" is out of range."},
        {"dir?256?5000?0?-0.001?0", "error: LRate \"-0.001\"" + rate},
        {"dir?256?5000?0?0?0", "error: LRate \"0\"" + rate},
        // 0 or subnormal in single precision: the steps would leave the weights alone.
        {"dir?256?5000?0?1e-300?0", "error: LRate \"1e-300\"" + rate},
        {"dir?256?5000?0?1e-46?0", "error: LRate \"1e-46\"" + rate},
        {"dir?256?5000?0?1.1e-38?0", "error: LRate \"1.1e-38\"" + rate},
        {"dir?256?5000?0?1e-400?0", "error: LRate \"1e-400\" is out of range."},
        {"dir?256?5000?0?1e39?0", "error: LRate \"1e39\"" + rate},
        // Passes a check against the float limit, then overflows in AdamW's first step.
        {"dir?256?5000?0?3.4e38?0", "error: LRate \"3.4e38\"" + rate},
        {"dir?256?5000?0?3.5e37?0", "error: LRate \"3.5e37\"" + rate},
        {"dir?256?5000?0?inf?0", "error: LRate \"inf\" is not a finite number."},
        {"dir?256?5000?0?nan?0", "error: LRate \"nan\" is not a finite number."},
        {"dir?256?5000?0?0.001?", "error: Model \"\" is not a number."},
        {"dir?256?5000?0?0.001?5", "error: Model \"5\"" + modes},
        {"dir?256?5000?0?0.001?-1", "error: Model \"-1\"" + modes},
        {"dir?256?5000?0?0.001?nan", "error: Model \"nan\" is not a number."},
        {"dir?0?5000?0?0.001?0", "error: BatchSize \"0\" must be at least 1."},
        {"dir?-4?5000?0?0.001?0", "error: BatchSize \"-4\" must be at least 1."},
        {"dir?256?-1?0?0.001?0", "error: Times \"-1\" must not be negative."},
        {"dir?256?5000?-3?0.001?0", "error: Delay \"-3\" must not be negative."},
        // Conversions first, then the rate, batch size, epochs, delay and mode in turn.
        {"dir?-4?-1?-3?-1?x", "error: Model \"x\" is not a number."},
        {"dir?-4?-1?-3?-1?9", "error: LRate \"-1\"" + rate},
        {"dir?0?-1?-3?0.001?9", "error: BatchSize \"0\" must be at least 1."},
        {"dir?1?-1?-3?0.001?9", "error: Times \"-1\" must not be negative."},
        {"dir?1?0?-3?0.001?9", "error: Delay \"-3\" must not be negative."},
        {"dir?1?0?0?0.001?9", "error: Model \"9\"" + modes},
    };
    // Each malformed case must fail and leave the one expected line in error.
    for (const auto& c : cases)
    {
        TrainerArguments parsed;
        std::string error;
        // The parse result must be false; a true with an error text would not pass.
        EXPECT_FALSE(parseTrainerArgument(ArgumentForm::MorvikDrux, c.first, parsed, error))
            << c.first;
        EXPECT_EQ(error, c.second) << c.first;
    }
}

// A second argument is what an unquoted folder with a space becomes; both
// trainers refuse it rather than train the folder's first word.
TEST(TrainerArguments, CommandLineTakesNoneOrOneArgument)
{
    // argv arrays with the program name first, so argc counts it: three entries mean two
    // arguments.
    const char* const none[] = {"trainer"};
    const char* const one[] = {"trainer", "x?1?0?0?1?0"};
    // An unquoted folder "/caps/My Amp" split by the shell into two arguments.
    const char* const two[] = {"trainer", "/caps/My", "Amp?1?0?0?1?0"};
    for (ArgumentForm form : {ArgumentForm::MorvikDrux, ArgumentForm::Morvik})
    {
        // The error names the program by form, so each trainer's message names itself.
        const std::string program = form == ArgumentForm::Morvik ? "Morvik" : "MorvikDRUX";
        TrainerArguments parsed;
        std::string error;
        // The same parsed object is reused across calls; each success overwrites its folder.
        EXPECT_TRUE(parseTrainerCommandLine(form, 1, none, parsed, error)) << error;
        // With no argument the folder defaults to "train".
        EXPECT_EQ(parsed.trainDirectory, "train");
        EXPECT_TRUE(parseTrainerCommandLine(form, 2, one, parsed, error)) << error;
        EXPECT_EQ(parsed.trainDirectory, "x");
        // Refused, rather than parsing "/caps/My" alone as a folder.
        EXPECT_FALSE(parseTrainerCommandLine(form, 3, two, parsed, error));
        EXPECT_EQ(error, "error: " + program +
                             " takes one argument, the fields joined by \"?\", but was given 2; "
                             "quote it when the folder holds a space.");
    }
}

// What the editor joins, each trainer reads back field by field: MorvikDRUX with
// every mode, Morvik without one.
TEST(TrainerArguments, FormattedArgumentsParseBackInBothForms)
{
    // nullopt stands for the Morvik form, whose argument has no mode field.
    std::vector<std::optional<TrainMode>> modes = {std::nullopt};
    // kTrainModeCount covers mode numbers 0 up to the last, so every mode is round-tripped.
    for (int number = 0; number < kTrainModeCount; ++number)
    {
        modes.push_back(static_cast<TrainMode>(number));
    }
    // Guards the numbering: if modes were added or reordered, the last number would no longer be
    // NAM_TO_AM3.
    ASSERT_EQ(modes.back(), TrainMode::NamToAm3);
    // Space, semicolon, "$(...)" and quotes in the folder: formatting joins them as they are, with
    // no quoting or escaping.
    const std::string folder = "/home/user/caps/My Amp; $(x) 'q'";
    for (const std::optional<TrainMode>& mode : modes)
    {
        SCOPED_TRACE(mode ? static_cast<int>(*mode) : -1);
        // All numbers are passed as text, as the editor holds them.
        const std::string argument =
            formatTrainerArgument(folder, "512", "99", "3", "0.0005", mode);
        // Fields are joined by "?", with "?mode" only when a mode is given.
        EXPECT_EQ(argument, folder + "?512?99?3?0.0005" +
                                (mode ? "?" + std::to_string(static_cast<int>(*mode)) : ""));
        // A five-field argument must be read in the Morvik form, six fields in MorvikDRUX.
        const ArgumentForm form = mode ? ArgumentForm::MorvikDrux : ArgumentForm::Morvik;
        TrainerArguments parsed;
        std::string error;
        ASSERT_TRUE(parseTrainerArgument(form, argument.c_str(), parsed, error)) << error;
        EXPECT_EQ(parsed.trainDirectory, folder);
        EXPECT_EQ(parsed.batchSize, 512);
        EXPECT_EQ(parsed.times, 99);
        EXPECT_EQ(parsed.delay, 3);
        EXPECT_DOUBLE_EQ(parsed.lRate, 0.0005);
        // The parsed mode compares equal to the optional itself, nullopt in the Morvik form.
        EXPECT_EQ(parsed.mode, mode);
    }
}

TEST(FileNaming, BasicEpochsAndTheRunsFiles)
{
    // Results fit three fifths of times truncated: 7 * 3 / 5 = 4, 1 * 3 / 5 = 0, 5000 * 3 / 5 =
    // 3000.
    for (auto [times, epochs] : std::vector<std::pair<int, int>>{
             {5000, 3000}, {1000, 600}, {7, 4}, {1, 0}, {100, 60}, {0, 0}})
    {
        EXPECT_EQ(computeBasicEpochs(times), epochs) << times;
    }

    // The mode number as the argument carries it, the name the run echoes and
    // the suffix of every file; empty where the mode has no such file.
    struct Row
    {
        // The number as the argument's mode field carries it; -7 and 5 lie outside 0 to 4.
        int number;
        const char* name;
        // Suffix of the training pair's audio file.
        const char* pair;
        const char* model;
        // Suffix of the file from bareWeights.
        const char* bare;
        const char* loss;
        const char* loudness;
        const char* render;
        // Suffix of the minimumPhase file, set only for the IR modes.
        const char* impulse;
        // Suffix of sourceModel, ".nam", set only for NAM_TO_AM3.
        const char* source;
    };
    // NAM_TO_AM3 shares every AM3 file and adds only the source model; numbers outside 0 to 4 fall
    // back to AM3.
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
    // Built with the platform's own separator, so the expected paths hold on any system.
    const std::string sep = halvex::pathSeparator();
    const std::string folder = "caps" + sep + "Amp1";
    const std::string stem = folder + sep + "Amp1";
    // An empty suffix means no such file: the path is empty too, not the bare stem.
    const auto path = [&stem](const std::string& suffix)
    { return suffix.empty() ? suffix : stem + suffix; };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.number);
        // Out-of-range numbers take the AM3 fallback here, rather than failing.
        const TrainMode mode = trainModeFromNumber(r.number);
        EXPECT_STREQ(modeFacts(mode).name, r.name);
        // Every path starts from the stem: the folder joined with its own last name.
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

    // The training name is the folder's last component.
    EXPECT_EQ(trainName(folder), "Amp1");
    // A folder ending in the separator has an empty name: files start with the suffix.
    EXPECT_EQ(trainFilePath("caps" + sep, ".am3Data"), "caps" + sep + sep + ".am3Data");
    EXPECT_EQ(runFiles("caps" + sep, TrainMode::Am3).model, "caps" + sep + sep + ".am3Data");
    // A folder with no separator is its own name, so the file lands inside it as
    // Amp1/Amp1_am3.wav.
    EXPECT_EQ(trainFilePath("Amp1", "_am3.wav"), "Amp1" + sep + "Amp1_am3.wav");
}
