/*
 * Checks parseTrainerArgument in its Morvik form. Accepted strings are read by position into
 * folder, batch size, epochs, delay and rate; a sixth mode field is validated but never stored. A
 * null argument gives the defaults. Each refused string must produce exactly one expected message.
 * Together the refused cases fix the order of the checks: the field count first, then the number
 * syntax of every field, then the folder name, then the rate's range, and only after that the
 * limits on batch size, epochs and delay. With six fields, each message also carries a note that a
 * "?" in the folder adds a field.
 */
#include "common/trainer_arguments.h"

#include <gtest/gtest.h>

#include <string>

namespace morvik
{
namespace
{

using halvex::ArgumentForm;
using halvex::TrainerArguments;

// One accepted case: the raw argument and the five values it must yield.
struct GoodArgument
{
    const char* text;
    const char* folder;
    int32_t batchSize;
    int32_t epochs;
    int32_t delay;
    double learningRate;
};

TEST(MorvikArgument, ReadsFiveFieldsByPosition)
{
    // Worked: "Amp?+1024?7?3?2e-4" splits into five fields, takes the '+' on the batch size, and
    // reads 2e-4 as 0.0002. The rates 1.2e-38 and 3.4e37 are the two ends of the accepted range
    // that the refusal message names.
    const GoodArgument cases[] = {
        {"/caps/Amp1?256?1000?0?0.001", "/caps/Amp1", 256, 1000, 0, 0.001},
        // The current trainer's mode digit is left aside.
        {"/caps/Amp1?256?1000?0?0.001?0", "/caps/Amp1", 256, 1000, 0, 0.001},
        {"/caps/Amp1?512?5?12?0.0005?4", "/caps/Amp1", 512, 5, 12, 0.0005},
        {"Amp?+1024?7?3?2e-4", "Amp", 1024, 7, 3, 0.0002},
        // One sign rule for every number field: a leading '+' is taken.
        {"Amp?+1?+0?+2?+0.001?+4", "Amp", 1, 0, 2, 0.001},
        {"Amp?1?0?0?1.2e-38", "Amp", 1, 0, 0, 1.2e-38},
        {"Amp?1?0?0?3.4e37", "Amp", 1, 0, 0, 3.4e37},
        // Trailing separators are dropped, as shell completion types them.
        {"/caps/Amp1/?1?0?0?1", "/caps/Amp1", 1, 0, 0, 1.0},
        {"Amp1//?1?0?0?1", "Amp1", 1, 0, 0, 1.0},
    };
    for (const GoodArgument& c : cases)
    {
        SCOPED_TRACE(c.text);
        TrainerArguments parameters;
        std::string error;
        ASSERT_TRUE(halvex::parseTrainerArgument(ArgumentForm::Morvik, c.text, parameters, error))
            << error;
        // Trailing separators are stripped, so "/caps/Amp1/" and "Amp1//" give "/caps/Amp1" and
        // "Amp1".
        EXPECT_EQ(parameters.trainDirectory, c.folder);
        EXPECT_EQ(parameters.batchSize, c.batchSize);
        EXPECT_EQ(parameters.times, c.epochs);
        EXPECT_EQ(parameters.delay, c.delay);
        EXPECT_DOUBLE_EQ(parameters.lRate, c.learningRate);
        // Mode stays empty even for six-field inputs, because the Morvik form drops the digit
        // after checking it.
        EXPECT_FALSE(parameters.mode.has_value());
    }
}

TEST(MorvikArgument, DefaultsMatchTheEditorsAm2Run)
{
    TrainerArguments defaults;
    std::string error;
    // A null argument stands for no argument at all and fills in the defaults.
    ASSERT_TRUE(halvex::parseTrainerArgument(ArgumentForm::Morvik, nullptr, defaults, error));
    // Only that some folder is set is checked here; its exact value is not pinned.
    EXPECT_FALSE(defaults.trainDirectory.empty());
    EXPECT_EQ(defaults.batchSize, 1024);
    EXPECT_EQ(defaults.times, 10);
    EXPECT_EQ(defaults.delay, 0);
    // An exact comparison holds because the default is a constant, not a parsed string.
    EXPECT_EQ(defaults.lRate, 0.001);
    EXPECT_FALSE(defaults.mode.has_value());
}

TEST(MorvikArgument, RefusesMalformedArgumentsWithOneLine)
{
    // Shared message prefixes; each case adds the offending field in quotes.
    const std::string rate = "error: lr must be a positive number from 1.2e-38 to 3.4e37, got ";
    const std::string modes =
        "error: mode must be 0 (AM3), 1 (AM4), 2 (IR 1024), 3 (IR 2048) or 4 (NAM_TO_AM3), got ";
    // Builds the field-count message for a given count. "" counts as one field, and a trailing "?"
    // adds an empty field, so "...?0.001?0?" has 7.
    const auto fields = [](int count)
    {
        return "error: the argument has " + std::to_string(count) +
               " fields; it takes five joined by \"?\": folder?batchsize?times?delay?lr, or six "
               "with a mode after lr; got ";
    };
    // Appended to every error from a six-field argument, including errors in the mode itself.
    const std::string sixFields = " (the argument has 6 fields, read as "
                                  "folder?batchsize?times?delay?lr?mode; a \"?\" in the folder "
                                  "makes one more)";
    // Worked: ".?512..." and "/caps/Amp1/..?512..." are refused because the last component names
    // no training files.
    const std::string dot =
        "\", not in a name for the training files; give the folder by its own name.";
    // Each case pairs an input with its full message. Worked: "/caps/a?5?256?1000?0?0.001" reads
    // batch 5, epochs 256, delay 1000, rate "0" and mode "0.001". The reported error is the mode's
    // syntax, not the zero rate, so syntax is checked on every field before any range rule.
    // Likewise 2147483648 is one past the int32 maximum, 1e-400 underflows a double and is
    // reported as out of range, and 1e-300 parses but falls below the rate's range.
    const struct
    {
        const char* text;
        std::string message;
    } cases[] = {
        {"", fields(1) + "\"\""},
        {"/caps/Amp1", fields(1) + "\"/caps/Amp1\""},
        {"/caps/Amp1?256?1000?0", fields(4) + "\"/caps/Amp1?256?1000?0\""},
        {"/caps/Amp1?256?1000?0?0.001?0?", fields(7) + "\"/caps/Amp1?256?1000?0?0.001?0?\""},
        {"/caps/Amp1?512?5?12?0.0005?4?x?y", fields(8) + "\"/caps/Amp1?512?5?12?0.0005?4?x?y\""},
        // A "?" in the folder: six fields, each number one field on.
        {"/caps/a?b?256?1000?0?0.001", "error: batchsize is not a number: \"b\"" + sixFields},
        {"/caps/a?5?256?1000?0?0.001",
         "error: mode is not a whole number written in digits: \"0.001\"" + sixFields},
        {"?512?5?12?0.0005",
         "error: the folder field is empty; give the folder that holds the pair."},
        {".?512?5?12?0.0005", "error: the folder \".\" ends in \"." + dot},
        {"/caps/Amp1/..?512?5?12?0.0005", "error: the folder \"/caps/Amp1/..\" ends in \".." + dot},
        {"/caps/Amp1?512?5?12?0.0005?x", "error: mode is not a number: \"x\"" + sixFields},
        {"/caps/Amp1?512?5?12?0.0005?5", modes + "\"5\"" + sixFields},
        {"/caps/Amp1?512?5?12?0.0005?0.9",
         "error: mode is not a whole number written in digits: \"0.9\"" + sixFields},
        {"/?512?5?12?0.0005", "error: the folder \"/\" has no name for the training files; give "
                              "the folder that holds the pair."},
        {"/caps/Amp1?abc?1000?0?0.001", "error: batchsize is not a number: \"abc\""},
        // A number field is the number and nothing else.
        {"/caps/Amp1?256abc?1000?0?0.001", "error: batchsize is not a number: \"256abc\""},
        {"/caps/Amp1?  1024?1000?0?0.001", "error: batchsize is not a number: \"  1024\""},
        {"/caps/Amp1?256.9?1000?0?0.001",
         "error: batchsize is not a whole number written in digits: \"256.9\""},
        {"/caps/Amp1?256?2.5?0?0.001",
         "error: times is not a whole number written in digits: \"2.5\""},
        {"/caps/Amp1?256?1e3?0?0.001",
         "error: times is not a whole number written in digits: \"1e3\""},
        {"/caps/Amp1?256?7 epochs?0?0.001", "error: times is not a number: \"7 epochs\""},
        {"/caps/Amp1?256?1000?0.5?0.001",
         "error: delay is not a whole number written in digits: \"0.5\""},
        {"/caps/Amp1?256?1000?0?2e-4 fast", "error: lr is not a number: \"2e-4 fast\""},
        {"/caps/Amp1?256??0?0.001", "error: times is not a number: \"\""},
        {"/caps/Amp1?256?1000?x?0.001", "error: delay is not a number: \"x\""},
        {"/caps/Amp1?256?1000?0?fast", "error: lr is not a number: \"fast\""},
        {"/caps/Amp1?99999999999?1000?0?0.001",
         "error: batchsize is out of range: \"99999999999\""},
        {"/caps/Amp1?2147483648?1000?0?0.001", "error: batchsize is out of range: \"2147483648\""},
        {"/caps/Amp1?256?-2147483649?0?0.001", "error: times is out of range: \"-2147483649\""},
        {"/caps/Amp1?256?1000?9223372036854775808?0.001",
         "error: delay is out of range: \"9223372036854775808\""},
        {"/caps/Amp1?256?1000?0?1e999", "error: lr is out of range: \"1e999\""},
        {"/caps/Amp1?256?1000?0?1e-400", "error: lr is out of range: \"1e-400\""},
        {"/caps/Amp1?256?1000?0?1e-300", rate + "\"1e-300\""},
        {"/caps/Amp1?256?1000?0?1e-46", rate + "\"1e-46\""},
        {"/caps/Amp1?256?+-1000?0?0.001", "error: times is not a number: \"+-1000\""},
        {"/caps/Amp1?256?1000?0?+-0.001", "error: lr is not a number: \"+-0.001\""},
        {"/caps/Amp1?256?1000?0?-0.001", rate + "\"-0.001\""},
        {"/caps/Amp1?256?1000?0?0", rate + "\"0\""},
        {"/caps/Amp1?256?1000?0?1e39", rate + "\"1e39\""},
        {"/caps/Amp1?256?1000?0?3.4e38", rate + "\"3.4e38\""},
        {"/caps/Amp1?256?1000?0?inf", rate + "\"inf\""},
        {"/caps/Amp1?256?1000?0?nan", rate + "\"nan\""},
        {"/caps/Amp1?-256?1000?0?0.001", "error: batchsize must be at least 1, got -256"},
        {"/caps/Amp1?0?1000?0?0.001", "error: batchsize must be at least 1, got 0"},
        {"/caps/Amp1?256?-1?0?0.001", "error: times must not be negative, got -1"},
        {"/caps/Amp1?256?1000?-5?0.001", "error: delay must not be negative, got -5"},
        // The rate is checked before the batch size, epochs and delay.
        {"/caps/Amp1?0?-1?-5?0", rate + "\"0\""},
        {"/caps/Amp1?0?-1?-5?0.001", "error: batchsize must be at least 1, got 0"},
    };
    // The last two cases break several rules at once: with a zero rate the rate message wins, and
    // once the rate is valid the batch size is reported before the epochs and the delay.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        TrainerArguments parameters;
        std::string error;
        EXPECT_FALSE(halvex::parseTrainerArgument(ArgumentForm::Morvik, c.text, parameters, error));
        EXPECT_EQ(error, c.message);
    }
}

} // namespace
} // namespace morvik
