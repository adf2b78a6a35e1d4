// Morvik on input a user can meet: a wrong file picked in a dialog, a weights
// file from the internet, a broken recording, a mistyped argument. Every case
// ends with exit code -1 and one line saying what is wrong, writes nothing into
// the folder, stays within a memory limit and ends in time.
#include "tests/first_trainer/test_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>

namespace morvik
{
namespace
{

const std::string morvikProgram = std::string(HALVEX_TRAINER_DIR) + "/Morvik";

// Writes <folder>/<name>.wav, one second long, with one sample spoiled.
std::function<void(const std::string&)> pair(unsigned rate, float spoiled = 0.1f)
{
    return [rate, spoiled](const std::string& folder)
    {
        const auto [left, right] = spoiledPair(rate, spoiled);
        test::writePair(folder, left, right, rate);
    };
}

class MorvikHostileInput : public ::testing::TestWithParam<HostileCase>
{
};

const std::string notFinite = "error: the training pair holds samples that are not finite numbers.";

std::string refusedRate(const std::string& rate)
{
    return "error: lr must be a positive number (at most 3.4e38), got \"" + rate + "\"";
}

TEST_P(MorvikHostileInput, EndsWithOneLineAndWritesNothing)
{
    test::TemporaryFolder temporary;
    const std::string folder = temporary.makeTrainingFolder("Amp1");
    GetParam().prepare(folder);
    EXPECT_EQ(refusalProblem(morvikProgram, folder + GetParam().fields, folder, GetParam().line),
              "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MorvikHostileInput,
    ::testing::Values(
        HostileCase{"NegativeRate", pair(44100), "?64?2?0?-0.001", refusedRate("-0.001")},
        HostileCase{"ZeroRate", pair(44100), "?64?2?0?0", refusedRate("0")},
        HostileCase{"RateBeyondFloat", pair(44100), "?64?2?0?1e39", refusedRate("1e39")},
        HostileCase{"InfiniteRate", pair(44100), "?64?2?0?inf", refusedRate("inf")},
        HostileCase{"NanRate", pair(44100), "?64?2?0?nan", refusedRate("nan")},
        HostileCase{"PairIsAFolder",
                    [](const std::string& folder)
                    { std::filesystem::create_directory(folder + "/Amp1.wav"); },
                    "?64?2?0?0.001", "ERROR: File doesn't exist or otherwise can't load file"},
        HostileCase{"NanSample", pair(44100, std::nanf("")), "?64?2?0?0.001", notFinite},
        HostileCase{"InfiniteSample", pair(48000, INFINITY), "?64?2?0?0.001", notFinite},
        HostileCase{"Rate173", pair(173), "?64?2?0?0.001",
                    "error: the sample rate of 173 Hz is below 8000 Hz."},
        // A resumed weights file of NaN trains to a NaN loss.
        HostileCase{"NanWeightsResumed",
                    [](const std::string& folder)
                    {
                        pair(44100)(folder);
                        const std::vector<float> nan(1536, std::nanf(""));
                        std::vector<uint8_t> bytes(nan.size() * sizeof(float));
                        std::memcpy(bytes.data(), nan.data(), bytes.size());
                        writeFile(folder + "/Amp1.am2", bytes);
                    },
                    "?64?2?0?0.001", "nan in epoch 1; training stopped."}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace morvik
