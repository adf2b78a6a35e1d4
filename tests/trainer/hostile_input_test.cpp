// MorvikDRUX on input a user can meet: a wrong file picked in a dialog, a model
// file from the internet, a broken recording, a mistyped argument. Every case
// ends with exit code -1 and one line saying what is wrong, writes nothing into
// the folder, stays within a memory limit and ends in time.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "tests/trainer/trainer_test_helpers.h"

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

class HostileInput : public ::testing::TestWithParam<HostileCase>
{
};

const std::string kTrain = "?64?2?0?0.001?0";
const std::string kConvert = "?64?2?0?0.001?4";
const std::string kNotFinite =
    "error: the training pair holds samples that are not finite numbers.";

std::string refusedModel(const std::string& why)
{
    return "Amp1.nam cannot be used: " + why;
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
    Arguments, HostileInput,
    ::testing::Values(
        HostileCase{"NegativeRate", pair(44100), "?64?2?0?-0.001?0",
                    "error: LRate \"-0.001\" must be a positive number (at most 3.4e38)."},
        HostileCase{"RateBeyondFloat", pair(44100), "?64?2?0?1e39?0",
                    "error: LRate \"1e39\" must be a positive number (at most 3.4e38)."},
        HostileCase{"InfiniteRate", pair(44100), "?64?2?0?inf?0",
                    "error: LRate \"inf\" is not a finite number."}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Pairs, HostileInput,
    ::testing::Values(HostileCase{"PairIsAFolder",
                                  [](const std::string& folder)
                                  { std::filesystem::create_directory(folder + "/Amp1_am3.wav"); },
                                  kTrain, "ERROR: File doesn't exist or otherwise can't load file"},
                      HostileCase{"NanSample", pair(44100, std::nanf("")), kTrain, kNotFinite},
                      HostileCase{"InfiniteSample", pair(48000, -INFINITY), kTrain, kNotFinite},
                      HostileCase{"Rate173", pair(173), kTrain,
                                  "error: the sample rate of 173 Hz is below 8000 Hz."},
                      // A resumed model whose weights are NaN trains to a NaN loss.
                      HostileCase{"NanWeightsResumed",
                                  [](const std::string& folder)
                                  {
                                      pair(44100)(folder);
                                      const std::vector<float> nan(1536, std::nanf(""));
                                      writeText(
                                          folder + "/Amp1.am3",
                                          std::string(reinterpret_cast<const char*>(nan.data()),
                                                      nan.size() * sizeof(float)));
                                  },
                                  "?64?2?0?0.001?0", "nan in epoch 1; training stopped."}),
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
                    kConvert, refusedModel("[json.exception.parse_error")}),
    [](const auto& info) { return info.param.name; });
