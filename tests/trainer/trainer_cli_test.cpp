// MorvikDRUX as the editor starts it: one argument, console output, exit code.
#include <gtest/gtest.h>

#include "tests/trainer/trainer_test_helpers.h"

namespace
{

// The executable lives in the folder the build passes in as HALVEX_TRAINER_DIR.
const std::string kProgram = std::string(HALVEX_TRAINER_DIR) + "/MorvikDRUX";
// Every run in this file, refused or not, prints this banner first, so each expected output is
// built on it.
const std::string kBanner = "************** Halvex ALG Department **************\n"
                            "* YEV version : 1.3.1\n"
                            "**************************************************\n";

} // namespace

TEST(TrainerCli, MissingPairEndsWithIsError)
{
    ScratchFolder scratch;
    const std::string folder = scratch / "Amp1";
    // The single argument joins folder, batch size, times, delay, learning rate and a last field
    // with "?"; the folder is never created, so its pair Amp1/Amp1_am3.wav cannot be loaded.
    const ProgramRun run = runProgram(kProgram, folder + "?256?5000?0?0.001?0");
    // 255 is the exit status of every refused run in this file, whatever the reason.
    EXPECT_EQ(run.exitCode, 255);
    // The settings are echoed before any loading, and FilePath is the folder joined with its own
    // last name (Amp1/Amp1); the loader's error lines and the final "is error" line follow.
    EXPECT_EQ(run.output, kBanner + "BatchSize : 256\n"
                                    "Times     : 5000\n"
                                    "Delay     : 0\n"
                                    "LRate     : 0.001\n"
                                    "Model     : AM3\n"
                                    "FilePath  : " +
                              folder + "/Amp1\n" +
                              "ERROR: File doesn't exist or otherwise can't load file\n" + folder +
                              "/Amp1_am3.wav\n" + "error:" + folder + "\n" + folder +
                              " is error\n");
}

// Without an argument the run converts train/train.nam under the working
// folder: every default, including the folder, is echoed or used.
TEST(TrainerCli, NoArgumentRunsTheTrainFolderUnderTheWorkingFolder)
{
    ScratchFolder scratch;
    RunOptions options;
    options.workingDirectory = scratch.path;
    // Only the program name is passed, so every field takes its default, as the echoed 1024 batch
    // size and NAM_TO_AM3 model show.
    const ProgramRun run = runProgramArgs({kProgram}, options);
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.output, kBanner + "BatchSize : 1024\n"
                                    "Times     : 5000\n"
                                    "Delay     : 0\n"
                                    "LRate     : 0.001\n"
                                    "Model     : NAM_TO_AM3\n"
                                    "train/train.nam do not exsit!\n");
}

TEST(TrainerCli, MalformedArgumentIsOneLine)
{
    // Each case pairs an argument list with the single line printed after the banner; nothing else
    // may appear.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{kProgram, "somewhere?256?lots?0?0.001?0"}, "error: Times \"lots\" is not a number."},
        {{kProgram, "/?256?1?0?0.001?0"},
         "error: the folder \"/\" has no name for the training files; give the folder that "
         "holds the pair."},
        // An unquoted folder with a space.
        {{kProgram, "/caps/My", "Amp?256?1?0?0.001?0"},
         "error: MorvikDRUX takes one argument, the fields joined by \"?\", but was given 2; "
         "quote it when the folder holds a space."},
    };
    // argv here is the whole argument list, program name included, as runProgramArgs takes it.
    for (const auto& [argv, line] : cases)
    {
        const ProgramRun run = runProgramArgs(argv);
        EXPECT_EQ(run.exitCode, 255);
        EXPECT_EQ(run.output, kBanner + line + "\n");
    }
}

// Shell completion types the folder with a trailing separator: it names the
// same folder and the same files.
TEST(TrainerCli, TrailingSeparatorsNameTheSameFolder)
{
    ScratchFolder scratch;
    const std::string folder = scratch / "Amp1";
    std::filesystem::create_directory(folder);
    const auto [left, right] = spoiledPair(44100, 0.1f);
    writePair(folder + "/Amp1_am3.wav", left, right);
    for (const std::string separators : {"/", "//"})
    {
        // With Times 0 the run ends after loading and exits 0; both separator forms must produce
        // FilePath .../Amp1 and look for .../Amp1.am3Data, so trailing separators are dropped
        // before the folder's last name is taken.
        const ProgramRun run = runProgram(kProgram, folder + separators + "?256?0?0?0.001?0");
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("FilePath  : " + folder + "/Amp1\n"), std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find("no exist " + folder + "/Amp1.am3Data\n"), std::string::npos)
            << run.output;
    }
}

TEST(TrainerCli, GoodPairIsLoadedAndDescribed)
{
    ScratchFolder scratch;
    const std::string folder = scratch / "Amp1";
    std::filesystem::create_directory(folder);
    // One second at 44100 Hz, so the summary reports 44100 samples and a length of 1 second.
    std::vector<float> left(44100), right(44100);
    for (size_t i = 0; i < left.size(); ++i)
    {
        // A ramp from 0 to 0.499 that repeats every 500 samples, with the target at -0.5 times it,
        // keeps both channels audible and finite.
        left[i] = 0.001f * static_cast<float>(i % 500);
        right[i] = -0.5f * left[i];
    }
    writePair(folder + "/Amp1_am3.wav", left, right);
    const ProgramRun run = runProgram(kProgram, folder + "?256?0?0?0.0005?0");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::string expected = kBanner + "BatchSize : 256\n"
                                           "Times     : 0\n"
                                           "Delay     : 0\n"
                                           "LRate     : 0.0005\n"
                                           "Model     : AM3\n"
                                           "FilePath  : " +
                                 folder + "/Amp1\n"
                                          "|======================================|\n"
                                          "Num Channels: 2\n"
                                          "Num Samples Per Channel: 44100\n"
                                          "Sample Rate: 44100\n"
                                          "Bit Depth: 32\n"
                                          "Length in Seconds: 1\n"
                                          "|======================================|\n";
    // Only the prefix is compared, so anything printed after the file summary stays free to
    // change.
    EXPECT_EQ(run.output.substr(0, expected.size()), expected);
}
