#include "first_trainer/trainer_argument.h"

#include <gtest/gtest.h>

namespace morvik
{
namespace
{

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
    const GoodArgument cases[] = {
        {"/caps/Amp1?256?1000?0?0.001", "/caps/Amp1", 256, 1000, 0, 0.001},
        // The current trainer's mode digit and anything after it are ignored.
        {"/caps/Amp1?256?1000?0?0.001?0", "/caps/Amp1", 256, 1000, 0, 0.001},
        {"/caps/Amp1?512?5?12?0.0005?4?x?y", "/caps/Amp1", 512, 5, 12, 0.0005},
        // Integers by stoi rules: leading blanks skipped, trailing text ignored.
        {"Amp?  1024abc?7 epochs?3.9?2e-4 fast", "Amp", 1024, 7, 3, 0.0002},
        {"?1?0?0?1", "", 1, 0, 0, 1.0},
    };
    for (const GoodArgument& c : cases)
    {
        SCOPED_TRACE(c.text);
        const RunParameters parameters = parseTrainerArgument(c.text);
        EXPECT_EQ(parameters.folder, c.folder);
        EXPECT_EQ(parameters.batchSize, c.batchSize);
        EXPECT_EQ(parameters.epochs, c.epochs);
        EXPECT_EQ(parameters.delay, c.delay);
        EXPECT_DOUBLE_EQ(parameters.learningRate, c.learningRate);
    }
}

TEST(MorvikArgument, DefaultsMatchTheEditorsAm2Run)
{
    const RunParameters defaults;
    EXPECT_FALSE(defaults.folder.empty());
    EXPECT_EQ(defaults.batchSize, 1024);
    EXPECT_EQ(defaults.epochs, 10);
    EXPECT_EQ(defaults.delay, 0);
    EXPECT_DOUBLE_EQ(defaults.learningRate, 0.001);
}

TEST(MorvikArgument, RefusesMalformedArguments)
{
    const char* cases[] = {
        "",
        "/caps/Amp1",
        "/caps/Amp1?256?1000?0",
        "/caps/Amp1?abc?1000?0?0.001",
        "/caps/Amp1?256??0?0.001",
        "/caps/Amp1?256?1000?x?0.001",
        "/caps/Amp1?256?1000?0?fast",
        "/caps/Amp1?99999999999?1000?0?0.001",
        "/caps/Amp1?256?1000?0?1e999",
        "/caps/Amp1?256?1000?0?-0.001",
        "/caps/Amp1?256?1000?0?0",
        "/caps/Amp1?256?1000?0?1e39",
        "/caps/Amp1?256?1000?0?inf",
        "/caps/Amp1?256?1000?0?nan",
        "/caps/Amp1?-256?1000?0?0.001",
        "/caps/Amp1?0?1000?0?0.001",
        "/caps/Amp1?256?-1?0?0.001",
        "/caps/Amp1?256?1000?-5?0.001",
    };
    for (const char* text : cases)
    {
        SCOPED_TRACE(text);
        try
        {
            parseTrainerArgument(text);
            ADD_FAILURE() << "accepted";
        }
        catch (const ArgumentError& error)
        {
            const std::string message = error.what();
            EXPECT_EQ(message.rfind("error: ", 0), 0u) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << "one console line";
        }
    }
}

} // namespace
} // namespace morvik
