// MorvikDRUX on input a user can meet: a wrong file picked in a dialog, a model
// file from the internet, a broken recording, a mistyped argument. Every case
// ends with exit code -1 and one line saying what is wrong, writes nothing into
// the folder, stays within a memory limit and ends in time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "common/train_mode.h"
#include "tests/trainer/trainer_test_helpers.h"

#include <sys/stat.h>

using nlohmann::json;

namespace
{

const std::string kProgram = std::string(HALVEX_TRAINER_DIR) + "/MorvikDRUX";

// Writes <folder>/Amp1_am3.wav, one second long, with one sample spoiled.
std::function<void(const std::string&)> pair(unsigned rate, float spoiled = 0.1f)
{
    return [rate, spoiled](const std::string& folder)
    {
        const auto [left, right] = spoiledPair(rate, spoiled);
        writePair(folder + "/Amp1_am3.wav", left, right, rate);
    };
}

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::function<void(const std::string&)> namText(const std::string& text)
{
    return [text](const std::string& folder) { writeText(folder + "/Amp1.nam", text); };
}

json namModel(const std::string& architecture, const json& config, const json& weights)
{
    return {{"version", "0.5.4"},
            {"architecture", architecture},
            {"config", config},
            {"weights", weights}};
}

json linearModel(int taps)
{
    return namModel("Linear", {{"receptive_field", taps}, {"bias", false}},
                    std::vector<float>(static_cast<size_t>(taps), 0.5f));
}

json withRate(json model, double rate)
{
    model["sample_rate"] = rate;
    return model;
}

// A Linear model whose "where" value nests depth arrays, written as text:
// building it as a value would recurse.
std::string nestedModel(const std::string& where, int depth)
{
    const std::string arrays =
        std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
    if (where == "config")
    {
        return R"({"version":"0.5.4","architecture":"Linear","weights":[0.5],)"
               R"("config":{"receptive_field":1,"bias":false,"extra":)" +
               arrays + "}}";
    }
    return R"({"version":"0.5.4","architecture":"Linear","weights":[0.5],)"
           R"("config":{"receptive_field":1,"bias":false},"metadata":)" +
           arrays + "}";
}

// One-channel, kernel-1 WaveNet layers keep 256 KB of history each.
json waveNetOfLayers(int layers)
{
    const json group = {{"input_size", 1},
                        {"condition_size", 1},
                        {"head_size", 1},
                        {"channels", 1},
                        {"kernel_size", 1},
                        {"activation", "Tanh"},
                        {"gated", false},
                        {"head_bias", true},
                        {"dilations", std::vector<int>(static_cast<size_t>(layers), 1)}};
    return namModel("WaveNet", {{"layers", {group}}, {"head", nullptr}, {"head_scale", 1.0}},
                    std::vector<float>(5 * static_cast<size_t>(layers) + 4, 0.01f));
}

// Writes <folder>/Amp1_am3.wav with the given samples per channel.
std::function<void(const std::string&)> pairOf(size_t samples, unsigned rate = 44100)
{
    return [samples, rate](const std::string& folder)
    {
        const auto [left, right] = spoiledPair(44100, 0.1f);
        writePair(folder + "/Amp1_am3.wav",
                  std::vector<float>(left.begin(), left.begin() + static_cast<long>(samples)),
                  std::vector<float>(right.begin(), right.begin() + static_cast<long>(samples)),
                  rate);
    };
}

// A one-second pair whose header is then changed: the data size field (at 42
// in the float WAV the writer makes) and the fmt chunk's format fields.
std::function<void(const std::string&)> forgedPair(std::function<void(std::vector<uint8_t>&)> forge,
                                                   uintmax_t sparseSize = 0)
{
    return [forge, sparseSize](const std::string& folder)
    {
        const std::string path = folder + "/Amp1_am3.wav";
        pair(44100)(folder);
        std::vector<uint8_t> bytes = fileBytes(path);
        forge(bytes);
        writeFile(path, bytes);
        if (sparseSize != 0)
        {
            std::filesystem::resize_file(path, sparseSize);
        }
    };
}

void setDataSize(std::vector<uint8_t>& wav, uint32_t size)
{
    std::memcpy(&wav[42], &size, 4);
}

// An LSTM of the given hidden size, written as text: its weights are zeros.
std::string lstmText(int hidden)
{
    const size_t h = static_cast<size_t>(hidden);
    const size_t weights = 4 * h * (1 + h) + 7 * h + 1;
    std::string text = R"({"version":"0.5.4","architecture":"LSTM","config":{"num_layers":1,)"
                       R"("input_size":1,"hidden_size":)" +
                       std::to_string(hidden) + R"(},"weights":[)";
    text.reserve(text.size() + 2 * weights + 2);
    for (size_t i = 0; i < weights; ++i)
    {
        text += i == 0 ? "0" : ",0";
    }
    return text + "]}";
}

class HostileInput : public ::testing::TestWithParam<HostileCase>
{
};

// Arguments a user can mistype: each field taken for what it is, or refused
// with its name and text before anything is read or written.
std::vector<HostileCase> argumentCases()
{
    const std::string rate = " must be a positive number (at most 3.4e37).";
    const std::string whole = " is not a whole number written in digits.";
    const struct
    {
        const char* name;
        const char* fields;
        std::string line;
    } rows[] = {
        {"NegativeRate", "?64?2?0?-0.001?0", "error: LRate \"-0.001\"" + rate},
        {"RateBeyondFloat", "?64?2?0?1e39?0", "error: LRate \"1e39\"" + rate},
        // Within single precision, but AdamW's first step takes ten times the rate.
        {"RateAtTheFloatLimit", "?64?2?0?3.4e38?0", "error: LRate \"3.4e38\"" + rate},
        {"InfiniteRate", "?64?2?0?inf?0", "error: LRate \"inf\" is not a finite number."},
        {"FractionalBatch", "?256.9?2?0?0.001?0", "error: BatchSize \"256.9\"" + whole},
        {"BatchWithText", "?256abc?2?0?0.001?0", "error: BatchSize \"256abc\" is not a number."},
        {"FractionalEpochs", "?64?2.5?0?0.001?0", "error: Times \"2.5\"" + whole},
        {"EpochsInExponentForm", "?64?1e3?0?0.001?0", "error: Times \"1e3\"" + whole},
        {"FractionalDelay", "?64?2?0.5?0.001?0", "error: Delay \"0.5\"" + whole},
        {"FractionalMode", "?64?2?0?0.001?0.9", "error: Model \"0.9\"" + whole},
        {"NegativeFractionalMode", "?64?2?0?0.001?-0.5", "error: Model \"-0.5\"" + whole},
        {"SeventhField", "?64?2?0?0.001?0?", "error: the argument has 7 fields"},
    };
    std::vector<HostileCase> cases;
    for (const auto& row : rows)
    {
        cases.push_back({row.name, pair(44100), row.fields, row.line});
    }
    return cases;
}

// What can stand where a run resumes from: every shape that is no model at the
// AM3 model and bare-weights paths, and a pipe at every other mode's. The run
// names the file and why, trains nothing and leaves it as it is.
std::vector<HostileCase> previousModelCases()
{
    using halvex::TrainMode;
    struct Place
    {
        TrainMode mode;
        bool bare;
    };
    const Place places[] = {{TrainMode::Am3, false},    {TrainMode::Am3, true},
                            {TrainMode::Am4, false},    {TrainMode::Am4, true},
                            {TrainMode::Ir1024, false}, {TrainMode::Ir2048, false}};
    std::vector<HostileCase> cases;
    for (const Place& place : places)
    {
        const halvex::ModeFacts& facts = halvex::modeFacts(place.mode);
        const std::string suffix = place.bare ? facts.bareWeightsSuffix : facts.modelSuffix;
        const size_t header = place.bare ? 0 : facts.modelFileBytes() - facts.bodyBytes;
        const size_t whole = header + facts.bodyBytes;
        for (const NotAModel& shape : notAModelShapes())
        {
            if (place.mode != TrainMode::Am3 && shape.name != "Pipe")
            {
                continue;
            }
            const std::string pairSuffix = facts.pairSuffix;
            const auto make = shape.make;
            cases.push_back({shape.name + "At" + suffix.substr(1),
                             [=](const std::string& folder)
                             {
                                 const auto [left, right] = spoiledPair(44100, 0.1f);
                                 writePair(folder + "/Amp1" + pairSuffix, left, right);
                                 make(folder + "/Amp1" + suffix, whole, header);
                             },
                             "?64?2?0?0.001?" + std::to_string(static_cast<int>(place.mode)),
                             // The line from the file's name on: the folder is the test's own.
                             notAModelLine("/Amp1" + suffix, shape.reason(whole))
                                 .substr(std::string("error: cannot resume from ").size())});
        }
    }
    return cases;
}

const std::string kTrain = "?64?2?0?0.001?0";
const std::string kConvert = "?64?2?0?0.001?4";
const std::string kNotFinite =
    "error: the training pair holds samples that are not finite numbers.";

std::string refusedModel(const std::string& why)
{
    return "Amp1.nam cannot be used: " + why;
}

std::string notRegular(const std::string& kind)
{
    return "(the model file is " + kind + ", not a regular file)";
}

std::string rateOutside(const std::string& rate)
{
    return refusedModel("Model sample_rate " + rate + " is outside 8000 ... 768000 Hz");
}

} // namespace

TEST_P(HostileInput, EndsWithOneLineAndWritesNothing)
{
    ScratchFolder scratch;
    const std::string folder = scratch / "Amp1";
    std::filesystem::create_directory(folder);
    GetParam().prepare(folder);
    EXPECT_EQ(refusalProblem(kProgram, folder + GetParam().fields, folder, GetParam().line), "");
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, HostileInput,
    ::testing::Values(
        HostileCase{"PairIsAFolder",
                    [](const std::string& folder)
                    { std::filesystem::create_directory(folder + "/Amp1_am3.wav"); },
                    kTrain, "ERROR: File doesn't exist or otherwise can't load file"},
        HostileCase{"NanSample", pair(44100, std::nanf("")), kTrain, kNotFinite},
        HostileCase{"InfiniteSample", pair(48000, -INFINITY), kTrain, kNotFinite},
        HostileCase{"Rate173", pair(173), kTrain,
                    "error: the sample rate of 173 Hz is below 8000 Hz."},
        HostileCase{"Rate7999", pair(7999), kTrain,
                    "error: the sample rate of 7999 Hz is below 8000 Hz."},
        HostileCase{"RateBeyondTheConverter", pairOf(4096, 20000000), kTrain,
                    "error: the sample rate of 20000000 Hz is too high to convert "
                    "to 44100 Hz (at most 11289600 Hz)."},
        HostileCase{"NoSamples", pairOf(0), kTrain, "error: the training pair holds no samples."},
        HostileCase{"ShorterThanAWindow", pairOf(511), kTrain,
                    "error: the training pair is 511 samples long at 44100 Hz; "
                    "that is less than one 512-sample window."},
        HostileCase{"ShorterThanAWindowAfterResampling", pairOf(500, 48000), kTrain,
                    "that is less than one 512-sample window."},
        HostileCase{"DelayAsLongAsThePair", pair(44100), "?64?2?44100?0.001?0",
                    "error: the delay of 44100 samples is not shorter than the "
                    "pair (44100 samples at 44100 Hz)."},
        HostileCase{"DataSizeFFFFFFFF", forgedPair([](auto& wav) { setDataSize(wav, 0xFFFFFFFF); }),
                    kTrain,
                    "ERROR: the data chunk of this WAV file claims 4294967295 "
                    "bytes, more than the 2 GB this library reads"},
        // The header is read before the 3 GB behind it.
        HostileCase{"Sparse3GB",
                    forgedPair([](auto& wav) { setDataSize(wav, 0xFFFFFFF0); }, 3ull << 30), kTrain,
                    "ERROR: the data chunk of this WAV file claims 4294967280 "
                    "bytes"},
        HostileCase{"ExtensibleALaw",
                    forgedPair(
                        [](auto& wav)
                        {
                            // fmt of 40 bytes: extensible, sub-format A-law (6).
                            std::vector<uint8_t> fmt(wav.begin() + 20, wav.begin() + 36);
                            fmt[0] = 0xFE;
                            fmt[1] = 0xFF;
                            const uint8_t tail[24] = {22, 0, 32, 0, 3, 0, 0, 0, 6};
                            fmt.insert(fmt.end(), tail, tail + 24);
                            std::vector<uint8_t> out(wav.begin(), wav.begin() + 16);
                            out.insert(out.end(), {40, 0, 0, 0});
                            out.insert(out.end(), fmt.begin(), fmt.end());
                            out.insert(out.end(), wav.begin() + 38, wav.end());
                            wav = out;
                        }),
                    kTrain,
                    "ERROR: this .WAV file is encoded in a format that this "
                    "library does not support at present"},
        HostileCase{"AiffOutsideTheRateTable",
                    [](const std::string& folder)
                    {
                        const std::string path = folder + "/Amp1_am3.wav";
                        ASSERT_EQ(std::system(("sox -n -t aiff -r 22222 -c 2 -b 16 " + path +
                                               " synth 1 sine 300")
                                                  .c_str()),
                                  0);
                    },
                    kTrain, "ERROR: this AIFF file has an unsupported sample rate"},
        HostileCase{"PairIsAPipe",
                    [](const std::string& folder)
                    { ASSERT_EQ(mkfifo((folder + "/Amp1_am3.wav").c_str(), 0644), 0); },
                    kTrain, "ERROR: File doesn't exist or otherwise can't load file"}),
    [](const auto& info) { return info.param.name; });

// Pairs whose samples would take more memory than the run may have (the 1 GB
// data limit of every row): refused from their header, before it is taken.
INSTANTIATE_TEST_SUITE_P(
    PairMemory, HostileInput,
    ::testing::Values(
        // 300 million frames at 12 MHz would decode into 2.4 GB before the
        // converter refused the rate.
        HostileCase{"SparsePairAt12MHz", sparsePairWav("Amp1_am3.wav", 12000000, 16, 300000000),
                    kTrain,
                    "error: the sample rate of 12000000 Hz is too high to convert to 44100 Hz "
                    "(at most 11289600 Hz)."},
        // 100 million frames at 8000 Hz (3.5 hours) become 551 million samples
        // at 44100 Hz: many gigabytes to convert, cut into windows and render.
        HostileCase{"PairBeyondTheMemory", sparsePairWav("Amp1_am3.wav", 8000, 8, 100000000),
                    kTrain, "error: loading and training this pair takes about "}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(Arguments, HostileInput, ::testing::ValuesIn(argumentCases()),
                         [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(PreviousModels, HostileInput, ::testing::ValuesIn(previousModelCases()),
                         [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(NotPairs, HostileInput,
                         ::testing::ValuesIn(notAPairCases("Amp1_am3.wav", kTrain)),
                         [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    NamModels, HostileInput,
    ::testing::Values(
        HostileCase{"DeepConfig", namText(nestedModel("config", 100000)), kConvert,
                    refusedModel("Model file nests arrays and objects deeper than 64 levels")},
        HostileCase{"DeepMetadata", namText(nestedModel("metadata", 100000)), kConvert,
                    refusedModel("Model file nests arrays and objects deeper than 64 levels")},
        HostileCase{"WaveNetOfManyLayers", namText(waveNetOfLayers(4000).dump()), kConvert,
                    refusedModel("WaveNet buffers would take 1000 MB, beyond the limit")},
        HostileCase{"ConvNetOfLongDilations",
                    namText(namModel("ConvNet",
                                     {{"channels", 1},
                                      {"batchnorm", false},
                                      {"activation", "Tanh"},
                                      {"dilations", std::vector<int>(1000, 65536)}},
                                     std::vector<float>(3002, 0.01f))
                                .dump()),
                    kConvert, refusedModel("ConvNet receptive field of 65536001 samples exceeds")},
        HostileCase{"LinearOfMillionsOfTaps", namText(linearModel(2000000).dump()), kConvert,
                    refusedModel("Linear receptive field of 2000000 samples exceeds")},
        HostileCase{
            "LstmAt1e10Hz",
            namText(withRate(namModel("LSTM",
                                      {{"num_layers", 1}, {"input_size", 1}, {"hidden_size", 1}},
                                      std::vector<float>(16, 0.1f)),
                             1e10)
                        .dump()),
            kConvert, rateOutside("1e+10")},
        HostileCase{"Rate0", namText(withRate(linearModel(2), 0).dump()), kConvert,
                    rateOutside("0")},
        HostileCase{"Rate1", namText(withRate(linearModel(2), 1).dump()), kConvert,
                    rateOutside("1")},
        HostileCase{"RateNegative", namText(withRate(linearModel(2), -48000).dump()), kConvert,
                    rateOutside("-48000")},
        // -1 stands for "no rate" only when the file gives none.
        HostileCase{"RateMinusOne", namText(withRate(linearModel(2), -1).dump()), kConvert,
                    rateOutside("-1")},
        HostileCase{"LstmOfHidden1400", namText(lstmText(1400)), kConvert,
                    refusedModel("Model has 7855401 weights, each used for every sample; "
                                 "rendering it would take hours (the limit is 1000000)")},
        HostileCase{"Rate1e12", namText(withRate(linearModel(2), 1e12).dump()), kConvert,
                    rateOutside("1e+12")},
        // Weights near the float limit overflow once the signal gets loud.
        HostileCase{"RendersInfinity",
                    namText(namModel("Linear", {{"receptive_field", 2}, {"bias", true}},
                                     {3e38f, 3e38f, 3e38f})
                                .dump()),
                    kConvert, refusedModel("the model renders samples that are not finite")},
        HostileCase{"ModelIsAFolder",
                    [](const std::string& folder)
                    { std::filesystem::create_directory(folder + "/Amp1.nam"); },
                    kConvert, notRegular("a folder")},
        HostileCase{"ModelIsAPipe",
                    [](const std::string& folder)
                    { ASSERT_EQ(mkfifo((folder + "/Amp1.nam").c_str(), 0600), 0); },
                    kConvert, notRegular("a pipe")},
        HostileCase{"ModelIsDevZero",
                    [](const std::string& folder)
                    { std::filesystem::create_symlink("/dev/zero", folder + "/Amp1.nam"); },
                    kConvert, notRegular("a device")},
        HostileCase{"ModelWithoutVersion",
                    [](const std::string& folder)
                    {
                        json model = linearModel(2);
                        model.erase("version");
                        namText(model.dump())(folder);
                    },
                    kConvert, "(the key \"version\" is missing)"},
        HostileCase{"ModelIsAnArray", namText("[1, 2]"), kConvert,
                    "(the file's top level is a JSON array, not an object)"},
        HostileCase{"TextAfterTheModel", namText(linearModel(2).dump() + "\n}"), kConvert,
                    refusedModel("Model file has text after its JSON value")}),
    [](const auto& info) { return info.param.name; });

namespace
{

// A resumed model (bare weights, in body order) whose forward pass gives zeros,
// so every batch has a finite loss, while its gradients overflow: the input
// convolution is zero, and the GRU's input weights and fir1 are 1e30, so the
// gradient reaching the convolution is far beyond single precision.
void writeFiniteLossInfiniteGradientModel(const std::string& folder)
{
    pair(44100)(folder);
    std::vector<float> body;
    body.insert(body.end(), 256, 1e30f);  // fir1
    body.insert(body.end(), 48, 1e30f);   // GRU input weights
    body.insert(body.end(), 768, 0.01f);  // GRU hidden weights
    body.insert(body.end(), 16, 1.0f);    // ln
    body.insert(body.end(), 256, 0.01f);  // fir2
    body.insert(body.end(), 192, 0.0f);   // cnn
    writeText(folder + "/Amp1.am3", std::string(reinterpret_cast<const char*>(body.data()),
                                                body.size() * sizeof(float)));
}

} // namespace

INSTANTIATE_TEST_SUITE_P(
    Training, HostileInput,
    ::testing::Values(HostileCase{
        "FiniteLossButGradientsNotFinite", writeFiniteLossInfiniteGradientModel, kTrain,
        "error: the gradients are not finite numbers in epoch 1; training stopped."}),
    [](const auto& info) { return info.param.name; });

// A run that cannot write its files ends with -1 and a line that names the
// file and the reason, and leaves the folder's files as they were.
TEST(HostileWrites, FullDiskEndsTheRunWithItsReason)
{
    ScratchFolder scratch;
    const std::string folder = scratch / "Amp1";
    std::filesystem::create_directory(folder);
    const SmallDisk disk(folder);
    if (!disk.mounted)
    {
        GTEST_SKIP() << "cannot mount a small tmpfs here (it needs root and the right to mount)";
    }
    pair(44100)(folder);
    disk.fill();
    // The check render is written by every run that trains.
    EXPECT_EQ(refusalProblem(kProgram, folder + kTrain, folder,
                             "error: cannot write " + folder +
                                 "/Amp1_am3_train.wav: No space left on device"),
              "");
}

TEST(HostileWrites, NamesTooLongForTheFileSystem)
{
    ScratchFolder scratch;
    // "<name>_am3.wav" and "<name>.am3Data" fit in 255 bytes; the loss record,
    // loudness record and check render do not (the render is written by
    // every run, the records only with a saved model).
    const std::string name(245, 'a');
    const std::string folder = scratch / name;
    std::filesystem::create_directory(folder);
    const auto [left, right] = spoiledPair(44100, 0.1f);
    writePair(folder + "/" + name + "_am3.wav", left, right);
    RunOptions options;
    options.joinStandardError = true;
    options.timeoutSeconds = 120;
    const ProgramRun run = runProgram(kProgram, folder + kTrain, options);
    EXPECT_EQ(run.exitCode, 255) << run.output;
    const std::string line =
        "error: cannot write " + folder + "/" + name + "_am3_train.wav: File name too long\n";
    EXPECT_NE(run.output.find(line), std::string::npos) << run.output;
    // Each file is named once, however many epochs try it.
    for (const std::string suffix : {"_am3_train.wav", ".am3lossrec", ".am3loundness"})
    {
        const std::string named = "error: cannot write " + folder + "/" + name + suffix;
        EXPECT_EQ(run.output.find(named), run.output.rfind(named)) << run.output;
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder))
    {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
}
