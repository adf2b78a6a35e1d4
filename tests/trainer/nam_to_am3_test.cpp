// NAM-to-AM3: the pair written from a .nam model, and every way it can fail.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sys/resource.h>

#include <nlohmann/json.hpp>

#include "common/file_naming.h"
#include "nam/model_loader.h"
#include "tests/trainer/trainer_test_helpers.h"
#include "trainer/builtin_signals.h"
#include "trainer/nam_to_am3.h"

using namespace drux;
using nlohmann::json;

namespace
{

// Path of the trainer executable, built from the HALVEX_TRAINER_DIR definition; only the full-run
// test starts it.
const std::string kProgram = std::string(HALVEX_TRAINER_DIR) + "/MorvikDRUX";

// Deterministic weights in [-scale, scale]: (i * 7919) % 101 runs over 0..100, and /50 - 1 maps
// that to [-1, 1]. For i = 1, 7919 % 101 = 41 gives 0.3 * (41/50 - 1) = -0.054.
std::vector<float> ramp(size_t count, float scale)
{
    std::vector<float> values(count);
    for (size_t i = 0; i < count; ++i)
    {
        values[i] = scale * (static_cast<float>((i * 7919) % 101) / 50.0f - 1.0f);
    }
    return values;
}

// Builds a .nam document from an architecture, its config and a weight count. The sample_rate key
// is written only for a positive rate, so a negative rate exercises the missing-rate path.
json model(const std::string& architecture, const json& config, size_t weights, double rate)
{
    json file = {{"version", "0.5.2"},
                 {"architecture", architecture},
                 {"config", config},
                 {"weights", ramp(weights, 0.3f)}};
    if (rate > 0)
    {
        file["sample_rate"] = rate;
    }
    return file;
}

// Models of each architecture, small enough to render the built-in signal fast.
json linearModel(double rate)
{
    // Eight taps plus a bias make 9 weights. The rendering check later reads taps[8] as the bias
    // and taps[j] as the gain on the sample j steps back.
    return model("Linear", {{"receptive_field", 8}, {"bias", true}}, 9, rate);
}

json convNetModel(double rate)
{
    // Two channels, dilations 1 and 2: 6 + 10 stage values and 3 head values.
    return model("ConvNet",
                 {{"channels", 2}, {"batchnorm", false}, {"dilations", {1, 2}}, {"activation", "Tanh"}},
                 19, rate);
}

json lstmModel(double rate)
{
    // One cell, H = 3: 12 x 4 + 12 + 6 values, then 4 head values.
    return model("LSTM", {{"num_layers", 1}, {"input_size", 1}, {"hidden_size", 3}}, 70, rate);
}

json waveNetModel(double rate)
{
    const json layer = {{"head_bias", false}, {"gated", false}, {"activation", "Tanh"},
                        {"dilations", {1, 2}}, {"kernel_size", 2},  {"channels", 2},
                        {"head_size", 1},      {"condition_size", 1}, {"input_size", 1}};
    // Weights are counted by asking the library: it names the size it wants.
    json file = model("WaveNet", {{"layers", {layer}}, {"head_scale", 0.02}}, 0, rate);
    // Each count is tried by writing the model and loading it. A load that throws moves on to the
    // next count, and the first count that loads is kept.
    for (size_t count = 1; count < 400; ++count)
    {
        file["weights"] = ramp(count, 0.3f);
        try
        {
            // A fresh scratch folder per try, removed when the try block ends.
            ScratchFolder probe;
            std::ofstream(probe / "p.nam") << file.dump();
            nam::loadNamModel(probe / "p.nam");
            return file;
        }
        catch (const std::exception&)
        {
        }
    }
    throw std::runtime_error("no WaveNet weight count found");
}

// A scratch folder with a Tone subfolder. The model, the pair and the run files are all named from
// that subfolder's path through trainFilePath and runFiles.
struct Folder
{
    ScratchFolder scratch;
    std::string path = scratch / "Tone";
    Folder()
    {
        std::filesystem::create_directory(path);
    }
    void writeModel(const json& file) const
    {
        std::ofstream(halvex::trainFilePath(path, ".nam")) << file.dump();
    }
    std::string pair() const
    {
        return halvex::trainFilePath(path, "_am3.wav");
    }
    halvex::RunFiles files() const
    {
        return halvex::runFiles(path, halvex::TrainMode::NamToAm3);
    }
    bool onlyModelInside() const
    {
        // True when the folder holds one entry, which after writeModel is the model itself: no
        // pair and no leftover file.
        return namesIn(path).size() == 1;
    }
};

struct PairCase
{
    const char* name;
    // Also compared by address with linearModel, to choose the hand-written reference.
    json (*make)(double);
    double rate;      // < 0: no sample rate in the file
    int expectedRate; // what the pair is written at
    int signalId;
};

class NamPairTest : public ::testing::TestWithParam<PairCase>
{
};

// The 46-byte header of a stereo float pair, field by field.
std::string expectedHeader(uint32_t frames, uint32_t rate)
{
    std::string h;
    auto put = [&h](uint32_t value, int width) {
        for (int i = 0; i < width; ++i)
        {
            h.push_back(static_cast<char>(value >> (8 * i)));
        }
    };
    h += "RIFF";
    // The RIFF size is the file size minus 8: 46 + 8 * frames - 8.
    put(8 * frames + 38, 4);
    h += "WAVEfmt ";
    // An 18-byte fmt chunk whose last two bytes are the zero extension size written below.
    put(18, 4);
    put(3, 2);
    put(2, 2);
    put(rate, 4);
    // Byte rate and block alignment count 8 bytes per frame: two channels of 4-byte floats.
    put(rate * 8, 4);
    put(8, 2);
    put(32, 2);
    put(0, 2);
    h += "data";
    put(8 * frames, 4);
    return h;
}

} // namespace

TEST_P(NamPairTest, WritesTheSignalAndTheModelsRendering)
{
    const PairCase& c = GetParam();
    Folder folder;
    folder.writeModel(c.make(c.rate));

    StdoutCapture capture;
    ASSERT_EQ(preprocessNamToAm3(folder.files()), 0);
    const std::string text = capture.text();
    // The no-rate message appears exactly when the model lacks sample_rate; the WaveNetNoRate case
    // expects the pair at 48000 then.
    EXPECT_EQ(text.find("Samplerate area no config\n") != std::string::npos, c.rate < 0);
    // Progress ends with 99% and 100% separated by a carriage return, followed by a finish line.
    EXPECT_NE(text.find("preprocess -  99%\rpreprocess - 100%\npreprocess finished...\n"),
              std::string::npos);

    const auto signal = findTrainingSignal(c.signalId);
    ASSERT_TRUE(signal);
    // Samples are 4-byte floats, and the count is rounded down to whole 64-sample blocks: 2474816
    // = 38669 * 64 for the default signal, twice that for the 96 kHz one.
    const size_t frames = signal->size / 4 / 64 * 64;
    EXPECT_EQ(frames, c.signalId == kSignalDefault ? 2474816u : 4949632u);

    const std::string bytes = fileText(folder.pair());
    // 46 header bytes plus one 8-byte stereo float frame per sample.
    ASSERT_EQ(bytes.size(), 46 + 8 * frames);
    EXPECT_EQ(bytes.substr(0, 46), expectedHeader(static_cast<uint32_t>(frames),
                                                  static_cast<uint32_t>(c.expectedRate)));

    // The expected rendering: a Linear model's filter written out by hand; for
    // the others the library's rendering with the fast tanh (the library itself
    // is checked against libtorch's layers), from the state 64 zeros leave.
    const bool linear = c.make == linearModel;
    const std::vector<float> taps = ramp(9, 0.3f);
    auto reference =
        nam::loadNamModel(halvex::trainFilePath(folder.path, ".nam"), /*fastTanh=*/true);
    // The reference runs at the model's own expected rate in 64-sample blocks, the block size the
    // comparison loop uses.
    reference->setHostFormat(reference->expectedSampleRate, 64);
    std::vector<float> in(64, 0.0f), out(64);
    reference->processSamples(in.data(), out.data(), 64);
    const float* dry = reinterpret_cast<const float*>(signal->bytes);
    const float* written = reinterpret_cast<const float*>(bytes.data() + 46);
    for (size_t block = 0; block < frames / 64; ++block)
    {
        std::memcpy(in.data(), dry + block * 64, 64 * sizeof(float));
        reference->processSamples(in.data(), out.data(), 64);
        for (size_t i = 0; i < 64; ++i)
        {
            const size_t t = block * 64 + i;
            // The left channel must equal the dry signal bit for bit.
            ASSERT_EQ(written[2 * t], dry[t]) << t;
            if (linear)
            {
                // Bias plus the eight taps, leaving out taps that reach before time 0. The sum is
                // accumulated in double, hence a 1e-5 tolerance rather than equality.
                double expected = taps[8];
                for (size_t j = 0; j < 8 && j <= t; ++j)
                {
                    expected += static_cast<double>(taps[j]) * dry[t - j];
                }
                ASSERT_NEAR(written[2 * t + 1], expected, 1e-5) << t;
            }
            else
            {
                // Other architectures must match the library's fast-tanh rendering exactly, block
                // for block.
                ASSERT_EQ(written[2 * t + 1], out[i]) << t;
            }
        }
    }
}

// The 96 kHz models take the 96 kHz built-in signal; test names come from PairCase::name.
INSTANTIATE_TEST_SUITE_P(
    Models, NamPairTest,
    ::testing::Values(PairCase{"Linear44100", linearModel, 44100, 44100, kSignalDefault},
                      PairCase{"ConvNet48000", convNetModel, 48000, 48000, kSignalDefault},
                      PairCase{"Lstm96000", lstmModel, 96000, 96000, kSignal96k},
                      PairCase{"WaveNetNoRate", waveNetModel, -1, 48000, kSignalDefault},
                      PairCase{"Linear96000", linearModel, 96000, 96000, kSignal96k}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NamToAm3, FailuresLeaveNoPair)
{
    {
        Folder folder;
        StdoutCapture capture;
        // No model in the folder gives -1 and exactly one message naming the missing .nam path.
        EXPECT_EQ(preprocessNamToAm3(folder.files()), -1);
        EXPECT_EQ(capture.text(), halvex::trainFilePath(folder.path, ".nam") + " do not exsit!\n");
    }
    // Refused models: one line naming the file and the reason.
    for (const json& refused :
         {json{{"version", "0.6.0"}, {"architecture", "Linear"}, {"weights", {1.0}}},
          [] {
              // A Linear model with a tenth weight, between an unsupported version without config
              // and an unknown architecture.
              json f = linearModel(48000);
              f["weights"].push_back(0.5);
              return f;
          }(),
          json{{"version", "0.5.0"}, {"architecture", "Transformer"}, {"config", json::object()},
               {"weights", json::array()}}})
    {
        Folder folder;
        folder.writeModel(refused);
        StdoutCapture capture;
        EXPECT_EQ(preprocessNamToAm3(folder.files()), -1) << refused.dump();
        const std::string text = capture.text();
        // rfind at position 0 checks that the text starts with the path and the fixed wording,
        // leaving the reason free.
        EXPECT_EQ(text.rfind(halvex::trainFilePath(folder.path, ".nam") + " cannot be used: ", 0),
                  0u)
            << text;
        // One newline means the refusal is a single line and no progress is printed.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        EXPECT_TRUE(folder.onlyModelInside());
    }
}

TEST(NamToAm3, AnExistingPairIsKept)
{
    Folder folder;
    folder.writeModel(linearModel(48000));
    // A pair already present is not overwritten: the call returns 0, prints a notice and leaves
    // the contents unchanged.
    std::ofstream(folder.pair()) << "recorded earlier";
    StdoutCapture capture;
    EXPECT_EQ(preprocessNamToAm3(folder.files()), 0);
    EXPECT_EQ(capture.text(), folder.pair() + " already exsit!\n");
    EXPECT_EQ(fileText(folder.pair()), "recorded earlier");
}

// A pair that cannot be written completely (here: the file-size limit) is
// reported and never appears half-written under its name.
TEST(NamToAm3, AnUnwritablePairIsReportedAndLeavesNothing)
{
    Folder folder;
    folder.writeModel(linearModel(44100));
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // SIGXFSZ is ignored, so exceeding the limit makes the write fail instead of ending the test
    // process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // A 1 MiB soft limit, far below the 46 + 8 * 2474816 bytes the pair needs.
    small.rlim_cur = 1 << 20;
    setrlimit(RLIMIT_FSIZE, &small);

    // stderr is captured for the failure line; stdout is captured and released inside the inner
    // scope.
    testing::internal::CaptureStderr();
    int status;
    {
        StdoutCapture capture;
        status = preprocessNamToAm3(folder.files());
    }
    const std::string errors = testing::internal::GetCapturedStderr();
    // The old limit and handler are restored before any check, so later writes in this process are
    // not limited.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(status, -1);
    EXPECT_EQ(errors, "Fail to gen training file!\n");
    EXPECT_TRUE(folder.onlyModelInside());
}

// The whole run: the pair is made, then trained as an AM3 capture (small
// batches and a brisk rate, so three epochs learn enough to save).
TEST(NamToAm3, TheRunTrainsOnThePair)
{
    Folder folder;
    folder.writeModel(linearModel(44100));
    // The arguments follow the folder path, separated by '?'. The run prints its mode and
    // preprocess progress, and reports that .am3Data did not exist before it was written.
    const ProgramRun run = runProgram(kProgram, folder.path + "?256?3?0?0.03?4");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("Model     : NAM_TO_AM3\npreprocess - "), std::string::npos);
    EXPECT_NE(run.output.find("preprocess finished...\nFilePath  : "), std::string::npos);
    EXPECT_NE(run.output.find("Num Samples Per Channel: 2474816\n"), std::string::npos);
    EXPECT_NE(run.output.find("no exist " + halvex::trainFilePath(folder.path, ".am3Data")),
              std::string::npos);
    // 46 + 8 * 2474816 = 19798574, the pair for the default signal at full length.
    EXPECT_EQ(std::filesystem::file_size(folder.pair()), 19798574u);
    // The .am3Data size is fixed for this model and these arguments; the loudness and train WAV
    // files only need to exist.
    EXPECT_EQ(std::filesystem::file_size(halvex::trainFilePath(folder.path, ".am3Data")), 6204u);
    EXPECT_TRUE(std::filesystem::exists(halvex::trainFilePath(folder.path, ".am3loundness")));
    EXPECT_TRUE(std::filesystem::exists(halvex::trainFilePath(folder.path, "_am3_train.wav")));
}
