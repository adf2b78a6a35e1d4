// Morvik on input a user can meet: a wrong file picked in a dialog, a weights
// file from the internet, a broken recording, a mistyped argument. Every case
// ends with exit code -1 and one line saying what is wrong, writes nothing into
// the folder, stays within a memory limit and ends in time.
#include "first_trainer/weights_file.h"
#include "tests/first_trainer/test_helpers.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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

// Writes <folder>/<name>.wav with the given samples per channel.
std::function<void(const std::string&)> pairOf(size_t samples, unsigned rate = 44100)
{
    return [samples, rate](const std::string& folder)
    {
        const auto [left, right] = spoiledPair(44100, 0.1f);
        test::writePair(
            folder, std::vector<float>(left.begin(), left.begin() + static_cast<long>(samples)),
            std::vector<float>(right.begin(), right.begin() + static_cast<long>(samples)), rate);
    };
}

class MorvikHostileInput : public ::testing::TestWithParam<HostileCase>
{
};

const std::string notFinite = "error: the training pair holds samples that are not finite numbers.";

std::string refusedRate(const std::string& rate)
{
    return "error: lr must be a positive number (at most 3.4e37), got \"" + rate + "\"";
}

// Arguments a user can mistype: each field taken for what it is, or refused
// with its name and text before anything is read or written.
std::vector<HostileCase> argumentCases()
{
    const std::string whole = " is not a whole number written in digits: ";
    const struct
    {
        const char* name;
        const char* fields;
        std::string line;
    } rows[] = {
        {"NegativeRate", "?64?2?0?-0.001", refusedRate("-0.001")},
        {"ZeroRate", "?64?2?0?0", refusedRate("0")},
        {"RateBeyondFloat", "?64?2?0?1e39", refusedRate("1e39")},
        // Within single precision, but AdamW's first step takes ten times the rate.
        {"RateAtTheFloatLimit", "?64?2?0?3.4e38", refusedRate("3.4e38")},
        {"InfiniteRate", "?64?2?0?inf", refusedRate("inf")},
        {"NanRate", "?64?2?0?nan", refusedRate("nan")},
        {"FractionalBatch", "?256.9?2?0?0.001", "error: batchsize" + whole + "\"256.9\""},
        {"BatchWithText", "?256abc?2?0?0.001", "error: batchsize is not a number: \"256abc\""},
        {"FractionalEpochs", "?64?2.5?0?0.001", "error: times" + whole + "\"2.5\""},
        {"EpochsInExponentForm", "?64?1e3?0?0.001", "error: times" + whole + "\"1e3\""},
        {"FractionalDelay", "?64?2?0.5?0.001", "error: delay" + whole + "\"0.5\""},
        {"FractionalMode", "?64?2?0?0.001?0.9", "error: mode" + whole + "\"0.9\""},
        {"SeventhField", "?64?2?0?0.001?0?",
         "error: the argument needs five fields folder?batchsize?times?delay?lr, got"},
    };
    std::vector<HostileCase> cases;
    for (const auto& row : rows)
    {
        cases.push_back({row.name, pair(44100), row.fields, row.line});
    }
    return cases;
}

// What can stand where the run resumes from that is no weights file: the run
// names the file and why, trains nothing and leaves it as it is.
std::vector<HostileCase> previousWeightsCases()
{
    std::vector<HostileCase> cases;
    for (const NotAModel& shape : notAModelShapes())
    {
        const auto make = shape.make;
        cases.push_back({shape.name,
                         [make](const std::string& folder)
                         {
                             pair(44100)(folder);
                             make(folder + "/Amp1.am2", weightsFileBytes, 0);
                         },
                         "?64?2?0?0.001",
                         // The line from the file's name on: the folder is the test's own.
                         notAModelLine("/Amp1.am2", shape.reason(weightsFileBytes))
                             .substr(std::string("error: cannot resume from ").size())});
    }
    return cases;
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
        HostileCase{"PairIsAFolder",
                    [](const std::string& folder)
                    { std::filesystem::create_directory(folder + "/Amp1.wav"); },
                    "?64?2?0?0.001", "ERROR: File doesn't exist or otherwise can't load file"},
        HostileCase{"NanSample", pair(44100, std::nanf("")), "?64?2?0?0.001", notFinite},
        HostileCase{"InfiniteSample", pair(48000, INFINITY), "?64?2?0?0.001", notFinite},
        HostileCase{"Rate173", pair(173), "?64?2?0?0.001",
                    "error: the sample rate of 173 Hz is below 8000 Hz."},
        HostileCase{"Rate7999", pair(7999), "?64?2?0?0.001",
                    "error: the sample rate of 7999 Hz is below 8000 Hz."},
        HostileCase{"RateBeyondTheConverter", pairOf(4096, 20000000), "?64?2?0?0.001",
                    "error: the sample rate of 20000000 Hz is too high to convert to 44100 Hz "
                    "(at most 11289600 Hz)."},
        HostileCase{"NoSamples", pairOf(0), "?64?2?0?0.001",
                    "error: the training pair holds no samples."},
        HostileCase{"ShorterThanAFrame", pairOf(768), "?64?2?0?0.001",
                    "error: the training pair is 768 samples long at 44100 Hz; that is less than "
                    "one 769-sample window."},
        HostileCase{"DelayAsLongAsThePair", pair(44100), "?64?2?44100?0.001",
                    "error: the delay of 44100 samples is not shorter than the pair (44100 "
                    "samples at 44100 Hz)."},
        HostileCase{"PairIsAPipe",
                    [](const std::string& folder)
                    { ASSERT_EQ(mkfifo((folder + "/Amp1.wav").c_str(), 0644), 0); },
                    "?64?2?0?0.001", "ERROR: File doesn't exist or otherwise can't load file"}),
    [](const auto& info) { return info.param.name; });

// Pairs whose samples would take more memory than the run may have (the 1 GB
// data limit of every row): refused from their header, before it is taken.
INSTANTIATE_TEST_SUITE_P(
    PairMemory, MorvikHostileInput,
    ::testing::Values(
        // 300 million frames at 12 MHz would decode into 2.4 GB before the
        // converter refused the rate.
        HostileCase{"SparsePairAt12MHz", sparsePairWav("Amp1.wav", 12000000, 16, 300000000),
                    "?64?2?0?0.001",
                    "error: the sample rate of 12000000 Hz is too high to convert to 44100 Hz "
                    "(at most 11289600 Hz)."},
        // 100 million frames at 8000 Hz (3.5 hours) become 551 million samples
        // at 44100 Hz: many gigabytes to convert and cut into windows.
        HostileCase{"PairBeyondTheMemory", sparsePairWav("Amp1.wav", 8000, 8, 100000000),
                    "?64?2?0?0.001", "error: loading and training this pair takes about "}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(Arguments, MorvikHostileInput, ::testing::ValuesIn(argumentCases()),
                         [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(PreviousWeights, MorvikHostileInput,
                         ::testing::ValuesIn(previousWeightsCases()),
                         [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(NotPairs, MorvikHostileInput,
                         ::testing::ValuesIn(notAPairCases("Amp1.wav", "?64?2?0?0.001")),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace morvik

namespace morvik
{
// Weights that cannot be saved end the run with -1 and one line that names
// the file and the reason; the weights file there stays as it was.
TEST(MorvikHostileWrites, FullDiskEndsTheRunWithItsReason)
{
    test::TemporaryFolder temporary;
    // A trained weights file, so that every epoch of the run saves.
    const std::string trained = temporary.makeTrainingFolder("Amp1");
    pair(44100)(trained);
    RunOptions options;
    options.joinStandardError = true;
    options.timeoutSeconds = 300;
    // A tiny network: one thread beats many when suites run side by side.
    options.environment = {{"OMP_NUM_THREADS", "1"}};
    const ProgramRun training = runProgram(morvikProgram, trained + "?64?30?0?0.001", options);
    ASSERT_EQ(training.exitCode, 0) << training.output;
    ASSERT_NE(training.output.find("model saved to " + trained + "/Amp1.am2\n"), std::string::npos)
        << training.output;

    const std::string folder = temporary.path() + "/full/Amp1";
    std::filesystem::create_directories(folder);
    const SmallDisk disk(folder);
    if (!disk.mounted)
    {
        GTEST_SKIP() << "cannot mount a small tmpfs here (it needs root and the right to mount)";
    }
    std::filesystem::copy(trained + "/Amp1.wav", folder);
    std::filesystem::copy(trained + "/Amp1.am2", folder);
    {
        std::ofstream filler(folder + "/filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())).flush())
        {
        }
    }
    const std::vector<uint8_t> before = fileBytes(folder + "/Amp1.am2");
    EXPECT_EQ(
        refusalProblem(morvikProgram, folder + "?64?2?0?0.001", folder,
                       "error: cannot write " + folder + "/Amp1.am2: No space left on device"),
        "");
    EXPECT_EQ(fileBytes(folder + "/Amp1.am2"), before);
}

} // namespace morvik
