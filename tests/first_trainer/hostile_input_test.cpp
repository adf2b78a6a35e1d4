// Morvik on input a user can meet: a wrong file picked in a dialog, a weights
// file from the internet, a broken recording, a mistyped argument. Every case
// ends with exit code -1 and one line saying what is wrong, writes nothing into
// the folder, stays within a memory limit and ends in time.
#include "common/thread_count.h"
#include "first_trainer/audio_dataset.h"
#include "first_trainer/rnn.h"
#include "first_trainer/weights_file.h"
#include "tests/first_trainer/test_helpers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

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
    return "error: lr must be a positive number from 1.2e-38 to 3.4e37, got \"" + rate + "\"";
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
         "error: the argument has 7 fields; it takes five joined by \"?\": "
         "folder?batchsize?times?delay?lr, or six with a mode after lr; got"},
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
    EXPECT_EQ(refusalProblem(morvikProgram, folder + GetParam().fields, folder, GetParam().line,
                             GetParam().peakBelowBytes),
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
// data limit of every row): refused from their header, before it is taken, so
// the run's peak stays below half the 800 MB and more that their samples take.
constexpr size_t kBelowTheSamples = size_t{400} << 20;
// Well below what the last row's pair decodes into (397 MB): refused before
// its samples are read.
constexpr size_t kBelowTheDecodedPair = size_t{200} << 20;

INSTANTIATE_TEST_SUITE_P(
    PairMemory, MorvikHostileInput,
    ::testing::Values(
        // 300 million frames at 12 MHz would decode into 2.4 GB before the
        // converter refused the rate.
        HostileCase{"SparsePairAt12MHz", sparsePairWav("Amp1.wav", 12000000, 16, 300000000),
                    "?64?2?0?0.001",
                    "error: the sample rate of 12000000 Hz is too high to convert to 44100 Hz "
                    "(at most 11289600 Hz).",
                    kBelowTheSamples},
        // 100 million frames at 8000 Hz (3.5 hours) become 551 million samples
        // at 44100 Hz: many gigabytes to convert and cut into windows.
        HostileCase{"PairBeyondTheMemory", sparsePairWav("Amp1.wav", 8000, 8, 100000000),
                    "?64?2?0?0.001", "error: loading and training this pair takes about ",
                    kBelowTheSamples},
        // 52 million frames at 44100 Hz (20 minutes) decode into 416 MB, within
        // the limit, but their training windows take 570 MB more: refused from
        // the header too, not ended by an allocation after the start.
        HostileCase{"PairBeyondTheMemoryToTrain", sparsePairWav("Amp1.wav", 44100, 16, 52000000),
                    "?64?2?0?0.001", "error: loading and training this pair takes about ",
                    kBelowTheDecodedPair}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(Arguments, MorvikHostileInput, ::testing::ValuesIn(argumentCases()),
                         [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(PreviousWeights, MorvikHostileInput,
                         ::testing::ValuesIn(previousWeightsCases()),
                         [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(NotPairs, MorvikHostileInput,
                         ::testing::ValuesIn(notAPairCases("Amp1.wav", "?64?2?0?0.001")),
                         [](const auto& info) { return info.param.name; });

// A folder a good run left: the pair and its weights, a network as built
// whose last stage is scaled to render the pair's target (at a loss near 0,
// which the run saves at). Four frames: batch 2 makes two batches an epoch,
// batch 64 one.
void trainedFolder(const std::string& folder)
{
    constexpr int32_t frames = 4;
    torch::manual_seed(11);
    torch::Tensor noise = torch::rand({frames * 769}) * 2 - 1;
    noise = noise / noise.abs().max();
    const std::vector<float> input(noise.data_ptr<float>(),
                                   noise.data_ptr<float>() + noise.numel());
    RNN network(16, false);
    torch::NoGradGuard noGradients;
    std::string reason;
    const auto windows = AudioDataset::make(input.data(), input.data(), frames, false, reason);
    ASSERT_TRUE(windows.has_value()) << reason;
    network.fir2->weight.div_(network.forward(windows->input).abs().max());
    const torch::Tensor rendered = network.forward(windows->input).contiguous();
    test::writePair(folder, input,
                    std::vector<float>(rendered.data_ptr<float>(),
                                       rendered.data_ptr<float>() + rendered.numel()));
    ASSERT_TRUE(saveWeights(network, folder + "/Amp1.am2"));
}

// A learning rate that makes the weights diverge: in the first epoch when
// the later batches' steps turn them to NaN, or unseen in the epoch's mean
// when its one batch's step carries them beyond single precision. The
// folder's weights stay and the last line says why none were saved.
INSTANTIATE_TEST_SUITE_P(
    FolderKept, MorvikHostileInput,
    ::testing::Values(HostileCase{"Diverging", trainedFolder, "?2?2?0?3.4e37",
                                  "no model saved: training stopped in epoch 1; "},
                      HostileCase{"DivergingInOneBatch", trainedFolder, "?64?2?0?3.4e37",
                                  "no model saved: the weights after epoch 1 "}),
    [](const auto& info) { return info.param.name; });

// A run on the trained folder whose every epoch is one batch, at a rate that
// makes the weights diverge while they stay finite numbers: the epoch's loss,
// taken before its one step, is the folder's weights' loss. The weights file
// stays byte for byte, with its type, owner and permissions, and the last
// line says why none was saved.
class MorvikOneBatchAnEpoch : public ::testing::TestWithParam<HostileCase>
{
};

TEST_P(MorvikOneBatchAnEpoch, KeepsTheFoldersWeights)
{
    test::TemporaryFolder temporary;
    const std::string folder = temporary.makeTrainingFolder("Amp1");
    GetParam().prepare(folder);
    EXPECT_EQ(keptFolderProblem(morvikProgram, folder + GetParam().fields, folder, GetParam().line),
              "");
}

INSTANTIATE_TEST_SUITE_P(
    FolderKept, MorvikOneBatchAnEpoch,
    ::testing::Values(HostileCase{"HugeRate", trainedFolder, "?64?3?0?1",
                                  "no model saved: the weights after epoch 1 give a loss of "},
                      // Every epoch's loss allows a save; each step makes the
                      // weights worse, the last one too.
                      HostileCase{"ModerateRate", trainedFolder, "?64?3?0?0.01",
                                  "no model saved: the weights after epoch 3 give a loss of "}),
    [](const auto& info) { return info.param.name; });

// A weights file linked from another disk, or read-only: the next run resumes
// through the link and saves through it, keeping the link a link and the
// file's permission bits.
class MorvikHostileSaves : public ::testing::TestWithParam<ArrangedFilesCase>
{
};

TEST_P(MorvikHostileSaves, KeepLinksAndPermissions)
{
    test::TemporaryFolder temporary;
    const std::string folder = temporary.makeTrainingFolder("Amp1");
    pair(44100)(folder);
    // Enough epochs that the loss falls below 0.99 and the first run saves;
    // the second trains on from there, longer and faster, to a better model.
    EXPECT_EQ(
        arrangedFilesProblem(morvikProgram, folder, "?64?30?0?0.001", "?64?40?0?0.002", GetParam()),
        "");
}

INSTANTIATE_TEST_SUITE_P(ArrangedFiles, MorvikHostileSaves,
                         ::testing::Values(ArrangedFilesCase{"LinkedFromAnotherDisk", {".am2"}, {}},
                                           ArrangedFilesCase{"ReadOnly", {}, {".am2"}},
                                           ArrangedFilesCase{
                                               "ReadOnlyBehindALink", {".am2"}, {".am2"}}),
                         [](const auto& info) { return info.param.name; });

// A run as root that saves over another user's weights file (behind a link)
// leaves the new file that user's, with the bits of the one it replaced.
TEST(MorvikHostileSavesAsRoot, TheReplacedFileKeepsItsOwner)
{
    if (geteuid() != 0)
    {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    test::TemporaryFolder temporary;
    const std::string folder = temporary.makeTrainingFolder("Amp1");
    pair(44100)(folder);
    const RunOptions options = trainerOptions();
    const ProgramRun first = runProgram(morvikProgram, folder + "?64?30?0?0.001", options);
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const std::string store = folder + "/../Store";
    std::filesystem::create_directories(store);
    std::filesystem::rename(folder + "/Amp1.am2", store + "/Amp1.am2");
    std::filesystem::create_symlink(store + "/Amp1.am2", folder + "/Amp1.am2");
    ASSERT_EQ(chown((store + "/Amp1.am2").c_str(), 1000, 1000), 0);
    ASSERT_EQ(chmod((store + "/Amp1.am2").c_str(), 0640), 0);
    struct stat before = {};
    ASSERT_EQ(stat((store + "/Amp1.am2").c_str(), &before), 0);
    // Trains on, longer and faster, to a better model, which it saves.
    const ProgramRun second = runProgram(morvikProgram, folder + "?64?40?0?0.002", options);
    ASSERT_EQ(second.exitCode, 0) << second.output;
    struct stat after = {};
    ASSERT_EQ(stat((store + "/Amp1.am2").c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "the weights were not replaced";
    EXPECT_EQ(after.st_uid, 1000u);
    EXPECT_EQ(after.st_gid, 1000u);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_TRUE(std::filesystem::is_symlink(folder + "/Amp1.am2"));
}

} // namespace
} // namespace morvik

namespace morvik
{
namespace
{

// What the run reads by the name it is given: a pair it cannot open is named
// with what stands there instead, a folder must have a name of its own, a
// learning rate must move the single-precision weights, and a number beyond
// its field's range is called so.

// A usable pair at the name a folder "Amp1/." or "Amp1/.." would give it.
std::function<void(const std::string&)> dotPair(const std::string& name)
{
    return [name](const std::string& folder)
    {
        const auto [left, right] = spoiledPair(44100, 0.1f);
        test::writeWav(folder + name, {left, right}, 44100);
    };
}

std::vector<HostileCase> namedInputCases()
{
    std::vector<HostileCase> cases = unopenablePairCases("Amp1.wav", "?64?2?0?0.001");
    const std::string dot = "\", not in a name for the training files; give the folder by its own "
                            "name.";
    const std::vector<HostileCase> rows = {
        {"FolderEndingInDot", dotPair("/..wav"), "/.?64?2?0?0.001", "/.\" ends in \"." + dot},
        {"FolderEndingInDotAndSeparator", dotPair("/..wav"), "/./?64?2?0?0.001",
         "/./\" ends in \"." + dot},
        {"FolderEndingInDotDot", dotPair("/../...wav"), "/..?64?2?0?0.001",
         "/..\" ends in \".." + dot},
        // A "?" in the folder moves every number one field on.
        {"FolderHoldingTheSeparator", pair(44100), "?b?64?2?0?0.001",
         "error: batchsize is not a number: \"b\" (the argument has 6 fields, read as "
         "folder?batchsize?times?delay?lr?mode; a \"?\" in the folder makes one more)"},
        {"RateZeroInSinglePrecision", pair(44100), "?64?2?0?1e-300", refusedRate("1e-300")},
        {"RateSubnormalInSinglePrecision", pair(44100), "?64?2?0?1e-46", refusedRate("1e-46")},
        {"RateBeyondTheDoubles", pair(44100), "?64?2?0?1e400",
         "error: lr is out of range: \"1e400\""},
        {"RateBelowTheDoubles", pair(44100), "?64?2?0?1e-400",
         "error: lr is out of range: \"1e-400\""},
        {"BatchBeyond32Bits", pair(44100), "?2147483648?2?0?0.001",
         "error: batchsize is out of range: \"2147483648\""},
        {"EpochsBeyond64Bits", pair(44100), "?64?9223372036854775808?0?0.001",
         "error: times is out of range: \"9223372036854775808\""},
        {"DelayOf10To23", pair(44100), "?64?2?100000000000000000000000?0.001",
         "error: delay is out of range: \"100000000000000000000000\""},
    };
    cases.insert(cases.end(), rows.begin(), rows.end());
    // The resume check names the shapes the previous-weights rows do not make.
    for (const Unopenable& shape : unopenableShapes())
    {
        if (shape.name.rfind("Link", 0) == 0 && shape.name != "LinkToDevZero")
        {
            cases.push_back({shape.name + "AtAm2",
                             [make = shape.make](const std::string& folder)
                             {
                                 pair(44100)(folder);
                                 make(folder + "/Amp1.am2");
                             },
                             "?64?2?0?0.001",
                             "/Amp1.am2: " + shape.reason + "; it is left as it is"});
        }
    }
    return cases;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(NamedInputs, MorvikHostileInput, ::testing::ValuesIn(namedInputCases()),
                         [](const auto& info) { return info.param.name; });

TEST(MorvikHostileNamedInputs, EmptyFolderFieldIsRefused)
{
    test::TemporaryFolder temporary;
    EXPECT_EQ(refusalProblem(morvikProgram, "?64?2?0?0.001", temporary.path(),
                             "error: the folder field is empty; give the folder that holds the "
                             "pair."),
              "");
}

// Root reads any file; the run is held to the permissions by other means.
TEST(MorvikHostileNamedInputs, UnreadablePairNamesThePermission)
{
    test::TemporaryFolder temporary;
    const std::string program = permissionBoundProgram(morvikProgram, temporary.path());
    if (program.empty())
    {
        GTEST_SKIP() << "root cannot drop the capabilities that pass over file permissions here";
    }
    const std::string folder = temporary.makeTrainingFolder("Amp1");
    pair(44100)(folder);
    std::filesystem::permissions(folder + "/Amp1.wav", std::filesystem::perms::none);
    EXPECT_EQ(refusalProblem(program, folder + "?64?2?0?0.001", folder,
                             "error: cannot read " + folder + "/Amp1.wav: Permission denied."),
              "");
}

// Weights that cannot be saved end the run with -1 and one line that names
// the file and the reason; the weights file there stays as it was.
TEST(MorvikHostileWrites, FullDiskEndsTheRunWithItsReason)
{
    test::TemporaryFolder temporary;
    // A trained weights file, so that every epoch of the run saves.
    const std::string trained = temporary.makeTrainingFolder("Amp1");
    pair(44100)(trained);
    const RunOptions options = trainerOptions();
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

namespace morvik
{
namespace
{

// A thread count far beyond the machine, in either variable libtorch and
// OpenMP read it from: once ended the run by a segmentation fault as soon as
// training began.
class MorvikThreadCountBeyondTheMachine : public ::testing::TestWithParam<const char*>
{
};

TEST_P(MorvikThreadCountBeyondTheMachine, IsCutWithOneWarningAndTheRunTrains)
{
    test::TemporaryFolder temporary;
    const std::string folder = temporary.makeTrainingFolder("Amp1");
    pair(44100)(folder);
    const std::string variable = GetParam();
    const std::string most =
        std::to_string(halvex::mostThreads(std::thread::hardware_concurrency()));
    EXPECT_EQ(finishProblem(morvikProgram, folder + "?64?2?0?0.001", {variable, "100000"},
                            "warning: " + variable +
                                "=100000 is more threads than this machine can use; the run "
                                "takes " +
                                most + "."),
              "");
}

INSTANTIATE_TEST_SUITE_P(Variables, MorvikThreadCountBeyondTheMachine,
                         ::testing::Values("OMP_NUM_THREADS", "MKL_NUM_THREADS"),
                         [](const auto& info) { return std::string(info.param); });

// A thread count of 0 or below, or no whole number ("1e3", which libtorch read
// as 1): libtorch printed its own raw warning or none. The run takes one
// thread per core, as MorvikDRUX does, and says so in one line.
class MorvikThreadCountBelowOne : public ::testing::TestWithParam<const char*>
{
};

TEST_P(MorvikThreadCountBelowOne, IsReplacedWithOneWarningAndTheRunTrains)
{
    test::TemporaryFolder temporary;
    const std::string folder = temporary.makeTrainingFolder("Amp1");
    pair(44100)(folder);
    const std::string value = GetParam();
    const std::string perCore = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
    EXPECT_EQ(finishProblem(morvikProgram, folder + "?64?2?0?0.001", {"OMP_NUM_THREADS", value},
                            "warning: OMP_NUM_THREADS=" + value +
                                " is not a thread count above 0; the run takes " + perCore + "."),
              "");
}

INSTANTIATE_TEST_SUITE_P(Values, MorvikThreadCountBelowOne, ::testing::Values("0", "-1", "1e3"),
                         [](const auto& info)
                         {
                             const std::string value = info.param;
                             return value == "0" ? "Zero" : value == "-1" ? "MinusOne" : "Exponent";
                         });

} // namespace
} // namespace morvik
