// MorvikDRUX on input a user can meet: a wrong file picked in a dialog, a model
// file from the internet, a broken recording, a mistyped argument. Every case
// ends with exit code -1 and one line saying what is wrong, writes nothing into
// the folder, stays within a memory limit and ends in time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

#include "common/thread_count.h"
#include "common/train_mode.h"
#include "tests/trainer/trainer_test_helpers.h"
#include "trainer/audio_dataset.h"
#include "trainer/network.h"
#include "trainer/training_pair.h"
#include "trainer/weight_files.h"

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
    const std::string rate = " must be a positive number from 1.2e-38 to 3.4e37.";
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
// AM3 model and bare-weights paths, and a pipe at every other mode's; every
// header no trainer or editor makes at the AM4 model path. The run names the
// file and why, trains nothing and leaves it as it is.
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
        std::vector<NotAModel> shapes;
        for (const NotAModel& shape : notAModelShapes())
        {
            if (place.mode == TrainMode::Am3 || shape.name == "Pipe")
            {
                shapes.push_back(shape);
            }
        }
        if (place.mode == TrainMode::Am4 && !place.bare)
        {
            const std::vector<NotAModel> headers = notAHeaderShapes();
            shapes.insert(shapes.end(), headers.begin(), headers.end());
        }
        for (const NotAModel& shape : shapes)
        {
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
    EXPECT_EQ(refusalProblem(kProgram, folder + GetParam().fields, folder, GetParam().line,
                             GetParam().peakBelowBytes),
              "");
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
        // The channel count is named beside the line that refuses it.
        HostileCase{"MonoAiff",
                    [](const std::string& folder)
                    {
                        const std::string path = folder + "/Amp1_am3.wav";
                        ASSERT_EQ(std::system(("sox -n -t aiff -r 44100 -c 1 -b 16 " + path +
                                               " synth 1 sine 300")
                                                  .c_str()),
                                  0);
                    },
                    kTrain,
                    "error: the file has 1 channel; a training pair has 2 (left the dry signal, "
                    "right the device's output)."},
        HostileCase{"PairIsAPipe",
                    [](const std::string& folder)
                    { ASSERT_EQ(mkfifo((folder + "/Amp1_am3.wav").c_str(), 0644), 0); },
                    kTrain, "ERROR: File doesn't exist or otherwise can't load file"}),
    [](const auto& info) { return info.param.name; });

// Pairs whose samples would take more memory than the run may have (the 1 GB
// data limit of every row): refused from their header, before it is taken, so
// the run's peak stays below half the 800 MB and more that their samples take.
constexpr size_t kBelowTheSamples = size_t{400} << 20;
// Well below what the next row's pair decodes into (244 MB): refused before
// its samples are read.
constexpr size_t kBelowTheDecodedPair = size_t{200} << 20;

INSTANTIATE_TEST_SUITE_P(
    PairMemory, HostileInput,
    ::testing::Values(
        // 300 million frames at 12 MHz would decode into 2.4 GB before the
        // converter refused the rate.
        HostileCase{"SparsePairAt12MHz", sparsePairWav("Amp1_am3.wav", 12000000, 16, 300000000),
                    kTrain,
                    "error: the sample rate of 12000000 Hz is too high to convert to 44100 Hz "
                    "(at most 11289600 Hz).",
                    kBelowTheSamples},
        // 100 million frames at 8000 Hz (3.5 hours) become 551 million samples
        // at 44100 Hz: many gigabytes to convert, cut into windows and render.
        HostileCase{"PairBeyondTheMemory", sparsePairWav("Amp1_am3.wav", 8000, 8, 100000000),
                    kTrain, "error: loading and training this pair takes about ", kBelowTheSamples},
        // 32 million frames at 44100 Hz (12 minutes) decode into 256 MB, well
        // within the limit, but training on them takes over 1 GB: refused
        // from the header too, not ended by an allocation after the start.
        HostileCase{"PairBeyondTheMemoryToTrain",
                    sparsePairWav("Amp1_am3.wav", 44100, 16, 32000000), kTrain,
                    "error: loading and training this pair takes about ", kBelowTheDecodedPair}),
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
        HostileCase{"ConvNetOneWeightShort",
                    namText(namModel("ConvNet",
                                     {{"channels", 2},
                                      {"batchnorm", false},
                                      {"activation", "Tanh"},
                                      {"dilations", std::vector<int>{1, 2, 4}}},
                                     std::vector<float>(28, 0.01f))
                                .dump()),
                    kConvert, "the architecture takes 29 weights; the file holds 28."},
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

// A model (bare weights, in body order) whose forward pass gives zeros, so
// every batch would have a finite loss, while its gradients overflow: the
// input convolution is zero, and the GRU's input weights and fir1 are 1e30, so
// the gradient reaching the convolution is far beyond single precision. No
// training makes such weights: the run refuses to resume from them rather
// than stop on its gradients.
void writeFiniteLossInfiniteGradientModel(const std::string& folder)
{
    pair(44100)(folder);
    std::vector<float> body;
    body.insert(body.end(), 256, 1e30f); // fir1
    body.insert(body.end(), 48, 1e30f);  // GRU input weights
    body.insert(body.end(), 768, 0.01f); // GRU hidden weights
    body.insert(body.end(), 16, 1.0f);   // ln
    body.insert(body.end(), 256, 0.01f); // fir2
    body.insert(body.end(), 192, 0.0f);  // cnn
    writeText(folder + "/Amp1.am3",
              std::string(reinterpret_cast<const char*>(body.data()), body.size() * sizeof(float)));
}

} // namespace

INSTANTIATE_TEST_SUITE_P(
    Training, HostileInput,
    ::testing::Values(HostileCase{
        "FiniteLossButGradientsNotFinite", writeFiniteLossInfiniteGradientModel, kTrain,
        "/Amp1.am3: it holds a weight of 1e+30, beyond the 10000 in size that no trained model "
        "reaches; it is left as it is (move it away to train afresh)."}),
    [](const auto& info) { return info.param.name; });

namespace
{

// The pair's target turned upside down: the folder's model, which renders it
// the right way up, gives a loss of about 4 there, and the next run's first
// steps better it, so that run saves.
void invertTarget(const std::string& pair)
{
    const auto [left, right] = spoiledPair(44100, 0.1f);
    std::vector<float> inverted(right.size());
    std::transform(right.begin(), right.end(), inverted.begin(), [](float x) { return -x; });
    writePair(pair, left, inverted);
}

} // namespace

// Files a user arranged in a trained folder: a model (or every file of the run)
// linked from another disk, read-only files. The next run resumes through the
// link and saves through it, keeps every link a link and every file's
// permission bits. The impulse-response kinds save at their first epoch and
// write every kind of file a run writes.
class HostileSaves : public ::testing::TestWithParam<ArrangedFilesCase>
{
};

TEST_P(HostileSaves, KeepLinksAndPermissions)
{
    ScratchFolder scratch;
    const std::string folder = scratch / "Amp1";
    std::filesystem::create_directory(folder);
    const auto [left, right] = spoiledPair(44100, 0.1f);
    writePair(folder + "/Amp1_ir1024.wav", left, right);
    EXPECT_EQ(arrangedFilesProblem(kProgram, folder, "?16?2?0?0.001?2", "?16?2?0?0.001?2",
                                   GetParam(), [&] { invertTarget(folder + "/Amp1_ir1024.wav"); }),
              "");
}

INSTANTIATE_TEST_SUITE_P(
    ArrangedFiles, HostileSaves,
    ::testing::Values(ArrangedFilesCase{"ModelLinkedFromAnotherDisk", {".ir1024"}, {}},
                      ArrangedFilesCase{"EveryFileLinked",
                                        {".ir1024", ".ir1024lossrec", ".ir1024loundness",
                                         "_ir1024_train.wav", "_impulse1024.wav"},
                                        {}},
                      ArrangedFilesCase{"ReadOnlyFiles", {}, {".ir1024", "_impulse1024.wav"}},
                      ArrangedFilesCase{"ReadOnlyModelBehindALink", {".ir1024"}, {".ir1024"}}),
    [](const auto& info) { return info.param.name; });

namespace
{

// How a trained folder holds its model.
enum class Kept
{
    Model,        // the model file
    InvertedPair, // the model file, the pair's target turned upside down
    BareWeights,  // only the bare weights file (.am3, .am4), no records
};

// A folder a good run of mode left: its pair, its model, the model's loss
// and loudness records and, for an impulse response, its impulse WAV. The
// model is a network as built whose last stage is scaled so that it renders
// the pair's target at half its scale: a loss of 0.25 with either loss, which
// a run saves at. With the target turned upside down the fine-tuning loss,
// which compares magnitude spectra, stays 0.25 while the basic loss is 2.25.
// A hostile run must leave all of these as they are.
std::function<void(const std::string&)> trainedFolder(halvex::TrainMode mode,
                                                      Kept kept = Kept::Model)
{
    return [mode, kept](const std::string& folder)
    {
        const halvex::RunFiles files = halvex::runFiles(folder, mode);
        constexpr int kBlocks = 86; // one second
        std::vector<float> dry(kBlocks * drux::kBlockSize);
        for (size_t i = 0; i < dry.size(); ++i)
        {
            dry[i] = 0.5f * std::sin(0.013f * static_cast<float>(i * i % 7919));
        }
        torch::manual_seed(3);
        drux::RNN model(false, mode);
        torch::NoGradGuard noGradients;
        const drux::AudioDataset windows(dry.data(), dry.data(), kBlocks, model.receptiveField,
                                         false);
        torch::Tensor output = model.forward(windows.inputWindows);
        // The output is linear in the last stage's weights.
        const float scale = 0.5f / output.abs().max().item<float>();
        (model.hasGru() ? model.fir2 : model.fir1)->weight.mul_(scale);
        output = (output * (kept == Kept::InvertedPair ? -scale : scale)).contiguous();
        writePair(files.pair, dry,
                  std::vector<float>(output.data_ptr<float>(),
                                     output.data_ptr<float>() + output.numel()));
        if (kept == Kept::BareWeights)
        {
            writeFile(files.bareWeights, drux::encodeBody(model));
            return;
        }
        ASSERT_TRUE(
            drux::saveWeights(model, halvex::freshAmpParameters(mode, files.name), files.model));
        writeText(files.lossRecord, "loss : 0.25");
        writeText(files.loudness, "source loundness : 0.5");
        if (!files.minimumPhase.empty())
        {
            writeText(files.minimumPhase, "the impulse of the folder's model");
        }
    };
}

// A Linear .nam whose weights are all zero: it renders silence.
void writeSilentNam(const std::string& folder)
{
    namText(
        namModel("Linear", {{"receptive_field", 4}, {"bias", true}}, std::vector<float>(5, 0.0f))
            .dump())(folder);
}

const std::string kNoModel = "no model saved: ";

} // namespace

// Runs that make nothing worth keeping: a learning rate that makes the
// weights diverge, whether the epoch skips its later batches (batch 64: two
// batches of the one-second pair) or has one batch whose step goes unmeasured
// (batch 128), and a .nam that renders silence. The folder's model, its
// records and impulse stay as they were, no pair made is left behind (a pair
// found is kept), and the last line says why no model was saved.
INSTANTIATE_TEST_SUITE_P(
    FolderKept, HostileInput,
    ::testing::Values(
        HostileCase{"DivergingIr1024", trainedFolder(halvex::TrainMode::Ir1024), "?64?2?0?3.4e37?2",
                    kNoModel + "a batch of epoch 1 gave a loss or gradient that is not a finite "
                               "number, so its weights were not saved; "},
        HostileCase{"DivergingIr1024InOneBatch", trainedFolder(halvex::TrainMode::Ir1024),
                    "?128?2?0?3.4e37?2", kNoModel + "the weights after epoch 1 give a loss of "},
        HostileCase{"DivergingAm3", trainedFolder(halvex::TrainMode::Am3), "?64?2?0?3.4e37?0",
                    kNoModel + "a batch of epoch 1 gave a loss or gradient that is not a finite "
                               "number, so its weights were not saved; "},
        HostileCase{"DivergingAm3InOneBatch", trainedFolder(halvex::TrainMode::Am3),
                    "?128?2?0?3.4e37?0", kNoModel + "the weights after epoch 1 "},
        HostileCase{"NamRendersSilence", writeSilentNam, kConvert,
                    "error: the target channel (right) is silent."},
        // A pair already there is the user's (maybe a recording): refused, it stays.
        HostileCase{"FoundPairIsSilent",
                    [](const std::string& folder)
                    {
                        namText(linearModel(2).dump())(folder);
                        const auto [left, right] = spoiledPair(44100, 0.0f);
                        writePair(folder + "/Amp1_am3.wav", left,
                                  std::vector<float>(right.size(), 0.0f));
                    },
                    kConvert, "error: the target channel (right) is silent."}),
    [](const auto& info) { return info.param.name; });

namespace
{

// A run on a trained folder whose every epoch is one batch (the batch is
// above the pair's windows, as for any pair under 12 s at the default 1024),
// at a rate that makes the weights diverge while they stay finite numbers.
// The epoch's loss is taken before its one step, so it is the folder's
// model's loss; the weights after the step are far worse. fields lack the
// mode.
struct DivergingRun
{
    std::string name;
    halvex::TrainMode mode;
    std::string fields;
    std::string line;
    Kept kept = Kept::Model;
};

void PrintTo(const DivergingRun& run, std::ostream* out)
{
    *out << run.name;
}

class OneBatchAnEpoch : public ::testing::TestWithParam<DivergingRun>
{
};

} // namespace

// The folder's model, its records and impulse stay byte for byte as they
// were, with their type, owner and permissions; only the check render, which
// every run writes, is new. The last line says why no model was saved.
TEST_P(OneBatchAnEpoch, KeepsTheFoldersModel)
{
    const DivergingRun& run = GetParam();
    ScratchFolder scratch;
    const std::string folder = scratch / "Amp1";
    std::filesystem::create_directory(folder);
    ASSERT_NO_FATAL_FAILURE(trainedFolder(run.mode, run.kept)(folder));
    const std::string render =
        std::filesystem::path(halvex::runFiles(folder, run.mode).render).filename().string();
    EXPECT_EQ(keptFolderProblem(
                  kProgram, folder + run.fields + "?" + std::to_string(static_cast<int>(run.mode)),
                  folder, run.line, {render}),
              "");
}

INSTANTIATE_TEST_SUITE_P(
    FolderKept, OneBatchAnEpoch,
    ::testing::Values(
        DivergingRun{"Am3", halvex::TrainMode::Am3, "?100000?3?0?1",
                     kNoModel + "the weights after epoch 1 give a loss of "},
        DivergingRun{"Am4", halvex::TrainMode::Am4, "?100000?3?0?1",
                     kNoModel + "the weights after epoch 1 give a loss of "},
        DivergingRun{"Ir1024", halvex::TrainMode::Ir1024, "?100000?3?0?1",
                     kNoModel + "the weights after epoch 1 give a loss of "},
        DivergingRun{"Ir2048", halvex::TrainMode::Ir2048, "?100000?3?0?1",
                     kNoModel + "the weights after epoch 1 give a loss of "},
        // Epochs 1 and 2 hold their save back; the first fine-tuning epoch
        // (3) makes one due whatever its loss, and its weights are measured
        // against the folder's model on that loss.
        DivergingRun{"Am3DivergedBeforeTheSwitch", halvex::TrainMode::Am3, "?100000?3?0?0.02",
                     ", above the 0.25 of the model the folder holds; "},
        // Bare weights are the folder's model too.
        DivergingRun{"Am3BareWeights", halvex::TrainMode::Am3, "?100000?3?0?0.02",
                     ", above the 0.25 of the model the folder holds", Kept::BareWeights},
        DivergingRun{"Am4BareWeights", halvex::TrainMode::Am4, "?100000?3?0?0.03",
                     ", above the 0.25 of the model the folder holds", Kept::BareWeights}),
    [](const auto& info) { return info.param.name; });

namespace
{

// The loss of the model a folder holds over its whole pair in one batch, with
// the basic or the fine-tuning loss: a copy of the folder resumed for one
// epoch (three for the fine-tuning loss, which the third trains with) at a
// rate too small to move a weight prints it as that epoch's loss. NaN when
// the run prints none.
float scoreOf(const std::string& folder, halvex::TrainMode mode, bool fineLoss)
{
    ScratchFolder scratch;
    const std::string copy = scratch / std::filesystem::path(folder).filename().string();
    std::filesystem::copy(folder, copy, std::filesystem::copy_options::recursive);
    const ProgramRun run = runProgram(kProgram,
                                      copy + "?100000?" + (fineLoss ? "3" : "1") + "?0?1.2e-38?" +
                                          std::to_string(static_cast<int>(mode)),
                                      trainerOptions());
    const std::string label = fineLoss ? "FineTuning" : "BasicTuning";
    const size_t at = run.output.rfind(label);
    return at == std::string::npos ? std::nanf("")
                                   : std::stof(run.output.substr(at + label.size()));
}

// The progress lines of a run's output, one an epoch.
std::vector<std::string> progressLines(const std::string& output)
{
    std::vector<std::string> lines;
    std::istringstream text(output);
    std::string line;
    while (std::getline(text, line, '\r'))
    {
        if (line.find("Tuning") != std::string::npos)
        {
            lines.push_back(line);
        }
    }
    return lines;
}

} // namespace

// At the phase switch the folder's model is measured with the fine-tuning
// loss, as the weights to be saved are. Its target upside down, the folder's
// model gives 0.25 with that loss and 2.25 with the basic loss. The first
// epoch's step makes the basic loss a little lower, and is saved; the phase
// switch's weights are better than that save on the fine-tuning loss but
// worse than the model the run started from, and are not saved.
TEST(SaveRule, TheFolderModelIsMeasuredWithTheSwitchsLoss)
{
    ScratchFolder scratch;
    const std::string folder = scratch / "Amp1";
    std::filesystem::create_directory(folder);
    ASSERT_NO_FATAL_FAILURE(trainedFolder(halvex::TrainMode::Am3, Kept::InvertedPair)(folder));
    const ProgramRun run = runProgram(kProgram, folder + "?100000?3?0?0.02?0", trainerOptions());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::vector<std::string> lines = progressLines(run.output);
    ASSERT_EQ(lines.size(), 3u) << run.output;
    EXPECT_NE(lines[0].find("config saved"), std::string::npos) << run.output;
    EXPECT_NE(lines[2].find("FineTuning"), std::string::npos) << run.output;
    EXPECT_EQ(lines[2].find("config saved"), std::string::npos) << run.output;
}

// A run at a rate of 10 into an empty folder saves no model worse than the
// untrained network it started from: about silence (a loss of 1) for the
// amplifier kinds, a little worse for an impulse response of random taps. An
// untrained network's loss hardly differs from one random start to another,
// so another fresh folder's tells it.
class RateOfTen : public ::testing::TestWithParam<halvex::TrainMode>
{
};

TEST_P(RateOfTen, SavesNoModelWorseThanTheUntrainedNetwork)
{
    const halvex::TrainMode mode = GetParam();
    ScratchFolder scratch;
    const auto [dry, wet] = quietStretchPair(QuietStretch::SweepAboveTheCutOff, 1.0f,
                                             !halvex::modeFacts(mode).impulseResponse);
    const std::string folder = scratch / "Amp1";
    const std::string untrained = scratch / "Untrained/Amp1";
    for (const std::string& each : {folder, untrained})
    {
        std::filesystem::create_directories(each);
        writePair(halvex::runFiles(each, mode).pair, dry, wet);
    }
    const halvex::RunFiles files = halvex::runFiles(folder, mode);
    const ProgramRun run =
        runProgram(kProgram, folder + "?32?52?0?10?" + std::to_string(static_cast<int>(mode)),
                   trainerOptions());
    ASSERT_TRUE(run.exitCode == 0 || run.exitCode == 255) << run.output;
    if (!std::filesystem::exists(files.model))
    {
        EXPECT_NE(run.output.find("no model saved: "), std::string::npos) << run.output;
        return;
    }
    const float bound = 1.1f * std::max(1.0f, scoreOf(untrained, mode, false));
    const std::string record = fileText(files.lossRecord);
    ASSERT_EQ(record.rfind("loss : ", 0), 0u) << record;
    EXPECT_LT(std::stof(record.substr(7)), bound) << run.output;
    EXPECT_LT(scoreOf(folder, mode, false), bound) << run.output;
}

INSTANTIATE_TEST_SUITE_P(EmptyFolder, RateOfTen,
                         ::testing::Values(halvex::TrainMode::Am3, halvex::TrainMode::Am4,
                                           halvex::TrainMode::Ir1024),
                         [](const auto& info)
                         { return "mode" + std::to_string(static_cast<int>(info.param)); });

// Saves of a run on a trained folder cannot climb from one to the next: at a
// rate where the weights wander, the model the folder keeps is no worse than
// the one the run found (0.25 with either loss), measured alike.
TEST(SaveRule, SavesDoNotClimbFromTheFoldersModel)
{
    ScratchFolder scratch;
    const std::string folder = scratch / "Amp1";
    std::filesystem::create_directory(folder);
    ASSERT_NO_FATAL_FAILURE(trainedFolder(halvex::TrainMode::Am3)(folder));
    const ProgramRun run = runProgram(kProgram, folder + "?100000?52?0?0.1?0", trainerOptions());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const float basic = scoreOf(folder, halvex::TrainMode::Am3, false);
    const float fine = scoreOf(folder, halvex::TrainMode::Am3, true);
    EXPECT_TRUE(basic <= 0.2501f || fine <= 0.2501f)
        << "basic " << basic << ", fine " << fine << "\n"
        << run.output;
}

// A loss record behind a link into a folder nothing may be written in: the
// save of the model and its records is not made, so the folder's model and
// records stay the three that go together, and the run says why.
TEST(SaveRule, ARecordThatCannotBeWrittenKeepsTheModel)
{
    ScratchFolder scratch;
    const std::string folder = scratch / "Amp1";
    const std::string locked = scratch / "locked";
    std::filesystem::create_directory(folder);
    std::filesystem::create_directory(locked);
    ASSERT_NO_FATAL_FAILURE(trainedFolder(halvex::TrainMode::Am3)(folder));
    const halvex::RunFiles files = halvex::runFiles(folder, halvex::TrainMode::Am3);
    std::filesystem::rename(files.lossRecord, locked + "/Amp1.am3lossrec");
    std::filesystem::create_symlink(locked + "/Amp1.am3lossrec", files.lossRecord);
    std::map<std::string, std::string> before = treeState(scratch.path);
    if (runProgramArgs({"chattr", "+i", locked}).exitCode != 0)
    {
        GTEST_SKIP()
            << "cannot make a folder immutable here (chattr needs root and ext4 or the like)";
    }
    const ProgramRun run = runProgram(kProgram, folder + "?64?3?0?0.0001?0", trainerOptions());
    runProgramArgs({"chattr", "-i", locked});
    EXPECT_EQ(run.exitCode, 255) << run.output;
    EXPECT_NE(
        run.output.find("error: cannot write " + files.lossRecord + ": Operation not permitted\n"),
        std::string::npos)
        << run.output;
    const std::string last = "no model saved: " + files.model + " was not replaced, as " +
                             files.lossRecord + " saved with it could not be written; " +
                             files.model + " stays as it was\n";
    ASSERT_GE(run.output.size(), last.size());
    EXPECT_EQ(run.output.substr(run.output.size() - last.size()), last) << run.output;
    std::map<std::string, std::string> after = treeState(scratch.path);
    before.erase("/Amp1/Amp1_am3_train.wav");
    after.erase("/Amp1/Amp1_am3_train.wav");
    EXPECT_EQ(treeChanges(before, after), "");
}

// What the run reads by the name it is given: a pair it cannot open is named
// with what stands there instead, a folder must have a name of its own, and a
// learning rate must move the single-precision weights.
namespace
{

// A usable pair at the name a folder "Amp1/." or "Amp1/.." would give it.
std::function<void(const std::string&)> dotPair(const std::string& name)
{
    return [name](const std::string& folder)
    {
        const auto [left, right] = spoiledPair(44100, 0.1f);
        writePair(folder + name, left, right);
    };
}

std::vector<HostileCase> namedInputCases()
{
    std::vector<HostileCase> cases = unopenablePairCases("Amp1_am3.wav", kTrain);
    const std::string rate = " must be a positive number from 1.2e-38 to 3.4e37.";
    const std::string dot = "\", not in a name for the training files; give the folder by its own "
                            "name.";
    const std::vector<HostileCase> rows = {
        {"FolderEndingInDot", dotPair("/._ir1024.wav"), "/.?64?2?0?0.001?2",
         "/.\" ends in \"." + dot},
        {"FolderEndingInDotAndSeparator", dotPair("/._ir1024.wav"), "/./?64?2?0?0.001?2",
         "/./\" ends in \"." + dot},
        {"FolderEndingInDotDot", dotPair("/../.._ir1024.wav"), "/..?64?2?0?0.001?2",
         "/..\" ends in \".." + dot},
        {"ZeroRate", pair(44100), "?64?2?0?0?0", "error: LRate \"0\"" + rate},
        {"RateZeroInSinglePrecision", pair(44100), "?64?2?0?1e-300?0",
         "error: LRate \"1e-300\"" + rate},
        {"RateSubnormalInSinglePrecision", pair(44100), "?64?2?0?1e-46?0",
         "error: LRate \"1e-46\"" + rate},
        {"RateBelowTheDoubles", pair(44100), "?64?2?0?1e-400?0",
         "error: LRate \"1e-400\" is out of range."},
    };
    cases.insert(cases.end(), rows.begin(), rows.end());
    // The resume check names the shapes the previous-model rows do not make.
    for (const Unopenable& shape : unopenableShapes())
    {
        if (shape.name.rfind("Link", 0) == 0 && shape.name != "LinkToDevZero")
        {
            cases.push_back({shape.name + "AtAm3Data",
                             [make = shape.make](const std::string& folder)
                             {
                                 pair(44100)(folder);
                                 make(folder + "/Amp1.am3Data");
                             },
                             kTrain, "/Amp1.am3Data: " + shape.reason + "; it is left as it is"});
        }
    }
    return cases;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(NamedInputs, HostileInput, ::testing::ValuesIn(namedInputCases()),
                         [](const auto& info) { return info.param.name; });

TEST(HostileNamedInputs, EmptyFolderFieldIsRefused)
{
    ScratchFolder scratch;
    EXPECT_EQ(refusalProblem(kProgram, kTrain, scratch.path,
                             "error: the folder field is empty; give the folder that holds the "
                             "pair."),
              "");
}

// Root reads any file; the run is held to the permissions by other means.
TEST(HostileNamedInputs, UnreadablePairNamesThePermission)
{
    ScratchFolder scratch;
    const std::string program = permissionBoundProgram(kProgram, scratch.path);
    if (program.empty())
    {
        GTEST_SKIP() << "root cannot drop the capabilities that pass over file permissions here";
    }
    const std::string folder = scratch / "Amp1";
    std::filesystem::create_directory(folder);
    pair(44100)(folder);
    std::filesystem::permissions(folder + "/Amp1_am3.wav", std::filesystem::perms::none);
    EXPECT_EQ(refusalProblem(program, folder + kTrain, folder,
                             "error: cannot read " + folder + "/Amp1_am3.wav: Permission denied."),
              "");
}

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

namespace
{

// A file of the run that cannot be written as it stands: something that is no
// regular file in its place or behind its link, a name too long for the file
// system. The run is refused with one line before it reads the pair, and
// every file of the folder and every link's target stays as it was.
struct UnwritableCase
{
    std::string name;
    std::string folderName;
    std::function<void(const std::string& folder)> prepare;
    std::string fields;
    std::function<std::string(const std::string& folder)> line;
    bool needsRoot = false;
};

void PrintTo(const UnwritableCase& c, std::ostream* out)
{
    *out << c.name;
}

class UnwritableFiles : public ::testing::TestWithParam<UnwritableCase>
{
};

std::string fieldsFor(halvex::TrainMode mode)
{
    return "?64?2?0?0.001?" + std::to_string(static_cast<int>(mode));
}

// A folder a mode's run trains in; the conversion's holds only the .nam.
void startingFolder(halvex::TrainMode mode, const std::string& folder)
{
    if (mode == halvex::TrainMode::NamToAm3)
    {
        writeText(halvex::runFiles(folder, mode).sourceModel, linearModel(2).dump());
        return;
    }
    trainedFolder(mode)(folder);
}

std::vector<UnwritableCase> unwritableCases()
{
    using halvex::TrainMode;
    enum class Shape
    {
        Pipe,
        Folder,
        LinkToPipe,
        LinkToFolder,
        LinkToDevice, // a node made as /dev/null is
    };
    const struct
    {
        TrainMode mode;
        const char* suffix;
        Shape shape;
    } rows[] = {
        {TrainMode::Am3, ".am3lossrec", Shape::LinkToDevice},
        {TrainMode::Am3, ".am3loundness", Shape::LinkToPipe},
        {TrainMode::Am3, "_am3_train.wav", Shape::Pipe},
        {TrainMode::Am4, ".am4lossrec", Shape::LinkToDevice},
        {TrainMode::Am4, ".am4loundness", Shape::Pipe},
        {TrainMode::Ir1024, "_impulse1024.wav", Shape::LinkToDevice},
        {TrainMode::Ir1024, "_ir1024_train.wav", Shape::LinkToFolder},
        {TrainMode::Ir2048, "_impulse2048.wav", Shape::Pipe},
        {TrainMode::Ir2048, ".ir2048lossrec", Shape::Folder},
        {TrainMode::NamToAm3, "_am3_train.wav", Shape::LinkToPipe},
    };
    std::vector<UnwritableCase> cases;
    for (const auto& row : rows)
    {
        const Shape shape = row.shape;
        const bool linked = shape == Shape::LinkToPipe || shape == Shape::LinkToFolder ||
                            shape == Shape::LinkToDevice;
        const std::string kind = shape == Shape::LinkToDevice ? "a device"
                                 : shape == Shape::Folder || shape == Shape::LinkToFolder
                                     ? "a folder"
                                     : "a pipe";
        const std::string file = std::string("/Amp1") + row.suffix;
        const std::string names[] = {"Pipe", "Folder", "LinkToPipe", "LinkToFolder",
                                     "LinkToDevice"};
        const TrainMode mode = row.mode;
        cases.push_back({names[static_cast<int>(shape)] + "At" + row.suffix + "In" +
                             halvex::modeFacts(mode).name,
                         "Amp1",
                         [mode, shape, linked, file](const std::string& folder)
                         {
                             startingFolder(mode, folder);
                             const std::string path = folder + file;
                             std::filesystem::remove(path);
                             const std::string store = folder + "/../Store";
                             std::filesystem::create_directories(store);
                             const std::string made = linked ? store + "/node" : path;
                             if (shape == Shape::Pipe || shape == Shape::LinkToPipe)
                             {
                                 ASSERT_EQ(mkfifo(made.c_str(), 0644), 0);
                             }
                             else if (shape == Shape::LinkToDevice)
                             {
                                 ASSERT_EQ(mknod(made.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
                             }
                             else
                             {
                                 std::filesystem::create_directory(made);
                             }
                             if (linked)
                             {
                                 std::filesystem::create_symlink(made, path);
                             }
                         },
                         fieldsFor(mode),
                         [file, linked, kind](const std::string& folder)
                         {
                             return "error: cannot write " + folder + file + ": it is " +
                                    (linked ? "a link to " + folder + "/../Store/node, which is "
                                            : "") +
                                    kind + ", not a regular file.";
                         },
                         shape == Shape::LinkToDevice});
    }
    // A folder name that leaves room for the pair and the .nam, but not for
    // the longest name of the run, the check render's.
    for (const TrainMode mode : {TrainMode::Am3, TrainMode::Ir1024, TrainMode::NamToAm3})
    {
        const halvex::ModeFacts& facts = halvex::modeFacts(mode);
        const std::string name(NAME_MAX - std::strlen(facts.pairSuffix), 'a');
        const std::string pairSuffix = facts.pairSuffix;
        const std::string renderSuffix = facts.renderSuffix;
        cases.push_back({std::string("NamesTooLongIn") + facts.name, name,
                         [mode, pairSuffix](const std::string& folder)
                         {
                             if (mode == TrainMode::NamToAm3)
                             {
                                 startingFolder(mode, folder);
                                 return;
                             }
                             const auto [left, right] = spoiledPair(44100, 0.1f);
                             writePair(halvex::runFiles(folder, mode).pair, left, right);
                         },
                         fieldsFor(mode),
                         [name, renderSuffix](const std::string& folder) {
                             return "error: cannot write " + folder + "/" + name + renderSuffix +
                                    ": File name too long.";
                         }});
    }
    // Test names take letters, digits and underscores only.
    for (UnwritableCase& c : cases)
    {
        std::replace_if(
            c.name.begin(), c.name.end(), [](char k) { return std::isalnum(k) == 0; }, '_');
    }
    return cases;
}

} // namespace

TEST_P(UnwritableFiles, RefusedBeforeThePairIsRead)
{
    const UnwritableCase& c = GetParam();
    if (c.needsRoot && geteuid() != 0)
    {
        GTEST_SKIP() << "making a device node needs root";
    }
    ScratchFolder scratch;
    const std::string folder = scratch / c.folderName;
    std::filesystem::create_directory(folder);
    c.prepare(folder);
    const auto before = treeState(scratch.path);
    EXPECT_EQ(refusalProblem(kProgram, folder + c.fields, folder, c.line(folder)), "");
    EXPECT_EQ(treeChanges(before, treeState(scratch.path)), "");
}

INSTANTIATE_TEST_SUITE_P(WrittenFiles, UnwritableFiles, ::testing::ValuesIn(unwritableCases()),
                         [](const auto& info) { return info.param.name; });

// A conversion whose pair is a link to nothing (as to a disk not mounted)
// renders the pair where the link leads; refused, that file goes and the link
// stays as it was.
TEST(HostileConversion, RefusedPairBehindALinkLeavesNothing)
{
    ScratchFolder scratch;
    const std::string folder = scratch / "Amp1";
    const std::string store = scratch / "Store";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(store);
    writeSilentNam(folder);
    std::filesystem::create_symlink(store + "/Amp1_am3.wav", folder + "/Amp1_am3.wav");
    const auto before = treeState(scratch.path);
    EXPECT_EQ(refusalProblem(kProgram, folder + kConvert, folder,
                             "error: the target channel (right) is silent."),
              "");
    EXPECT_EQ(treeChanges(before, treeState(scratch.path)), "");
}

// A run as root that saves over another user's files (the model behind a
// link) leaves each new file that user's, with the bits of the one it
// replaced, so the user can still replace it.
TEST(HostileSavesAsRoot, ReplacedFilesKeepTheirOwners)
{
    if (geteuid() != 0)
    {
        GTEST_SKIP() << "giving files to another user needs root";
    }
    ScratchFolder scratch;
    const std::string folder = scratch / "Amp1";
    const std::string store = scratch / "Store";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(store);
    const auto [left, right] = spoiledPair(44100, 0.1f);
    writePair(folder + "/Amp1_ir1024.wav", left, right);
    const RunOptions options = trainerOptions();
    const ProgramRun first = runProgram(kProgram, folder + "?16?2?0?0.001?2", options);
    ASSERT_EQ(first.exitCode, 0) << first.output;
    std::filesystem::rename(folder + "/Amp1.ir1024", store + "/Amp1.ir1024");
    std::filesystem::create_symlink(store + "/Amp1.ir1024", folder + "/Amp1.ir1024");
    std::map<std::string, ino_t> inodes;
    for (const std::string& where : {folder, store})
    {
        for (const std::string& name : namesIn(where))
        {
            const std::string path = where + "/" + name;
            struct stat status = {};
            ASSERT_EQ(lstat(path.c_str(), &status), 0);
            if (S_ISREG(status.st_mode) && name != "Amp1_ir1024.wav")
            {
                ASSERT_EQ(chown(path.c_str(), 1000, 1000), 0);
                chmod(path.c_str(), 0640);
                inodes[path] = status.st_ino;
            }
        }
    }
    ASSERT_EQ(inodes.size(), 5u);
    invertTarget(folder + "/Amp1_ir1024.wav");
    const ProgramRun second = runProgram(kProgram, folder + "?16?2?0?0.001?2", options);
    ASSERT_EQ(second.exitCode, 0) << second.output;
    for (const auto& [path, inode] : inodes)
    {
        struct stat status = {};
        ASSERT_EQ(stat(path.c_str(), &status), 0) << path;
        EXPECT_NE(status.st_ino, inode) << path << " was not replaced";
        EXPECT_EQ(status.st_uid, 1000u) << path;
        EXPECT_EQ(status.st_gid, 1000u) << path;
        EXPECT_EQ(status.st_mode & 07777, 0640u) << path;
    }
    EXPECT_TRUE(std::filesystem::is_symlink(folder + "/Amp1.ir1024"));
}

namespace
{

// A thread count far beyond the machine, in either variable libtorch and
// OpenMP read it from: once took gigabytes of thread stacks and ended the run.
class ThreadCountBeyondTheMachine : public ::testing::TestWithParam<const char*>
{
};

} // namespace

TEST_P(ThreadCountBeyondTheMachine, IsCutWithOneWarningAndTheRunTrains)
{
    ScratchFolder scratch;
    const std::string folder = scratch / "Amp1";
    std::filesystem::create_directory(folder);
    pair(44100)(folder);
    const std::string variable = GetParam();
    const std::string most =
        std::to_string(halvex::mostThreads(std::thread::hardware_concurrency()));
    EXPECT_EQ(finishProblem(kProgram, folder + kTrain, {variable, "100000"},
                            "warning: " + variable +
                                "=100000 is more threads than this machine can use; the run "
                                "takes " +
                                most + "."),
              "");
    EXPECT_TRUE(std::filesystem::exists(folder + "/Amp1_am3_train.wav"));
}

INSTANTIATE_TEST_SUITE_P(Variables, ThreadCountBeyondTheMachine,
                         ::testing::Values("OMP_NUM_THREADS", "MKL_NUM_THREADS"),
                         [](const auto& info) { return std::string(info.param); });
