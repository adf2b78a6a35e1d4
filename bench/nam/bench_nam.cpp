// Real-time factor of each NAM model type at a typical size: 48 kHz audio in
// blocks of 64 samples on one core, and the share of that core's arithmetic
// peak the model reaches. Prints figures only; nothing passes or fails.
#include "nam/kernels.h"
#include "nam/model_loader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <sched.h>
#include <sstream>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

using nlohmann::json;

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockLength = 64;
// Ten seconds at 48 kHz is 480000 samples, which is exactly 7500 blocks of 64, so the timing loop
// drops no tail.
constexpr double secondsOfAudio = 10.0;

struct BenchModel
{
    std::string name;
    json file;
    double flopsPerSample; // multiply-adds of the matrix products, counted as 2
};

// The fixed seed gives every model the same weights on every run, so figures from one run to the
// next compare like with like.
std::vector<float> weightsOf(size_t count)
{
    std::mt19937 generator(1);
    std::uniform_real_distribution<float> distribution(-0.2f, 0.2f);
    std::vector<float> weights(count);
    for (float& w : weights)
        w = distribution(generator);
    return weights;
}

// The weight count is worked out by each caller from the same config it passes here, so a change
// to a config must change that count with it.
json namFile(const std::string& architecture, const json& config, size_t weightCount)
{
    return {{"version", "0.5.4"},
            {"architecture", architecture},
            {"config", config},
            {"weights", weightsOf(weightCount)},
            {"sample_rate", sampleRate}};
}

// Each tap has one weight plus a single bias. For example, 1024 taps give 1025 weights and 2048
// flops per sample.
BenchModel linearModel(int taps)
{
    return {"Linear " + std::to_string(taps) + " taps",
            namFile("Linear", {{"receptive_field", taps}, {"bias", true}}, taps + 1), 2.0 * taps};
}

// The count starts with channels weights plus one. Each stage adds 2·in·channels + 4·channels + 1.
// For 16 channels and 10 stages this gives 17 + 97 + 9·577 = 5307 weights and 32 + 96 + 9·1056 =
// 9632 flops per sample.
BenchModel convNetModel(int channels, const std::vector<int>& dilations)
{
    size_t weights = channels + 1;
    double flops = 2.0 * channels;
    for (size_t k = 0; k < dilations.size(); ++k)
    {
        const int in = k == 0 ? 1 : channels;
        weights += 2 * in * channels + 4 * channels + 1;
        flops += 2.0 * 2 * in * channels + 2.0 * channels;
    }
    return {"ConvNet " + std::to_string(channels) + " ch, " + std::to_string(dilations.size()) +
                " stages",
            namFile("ConvNet",
                    {{"channels", channels},
                     {"dilations", dilations},
                     {"batchnorm", true},
                     {"activation", "Tanh"}},
                    weights),
            flops};
}

// The count starts with hidden + 1. Each layer adds a 4·hidden·(in + hidden) matrix plus 6·hidden,
// and only the matrix is counted in flops. lstmModel(1, 16) gives 17 + 1088 + 96 = 1201 weights
// and 32 + 2176 = 2208 flops per sample.
BenchModel lstmModel(int layers, int hidden)
{
    size_t weights = hidden + 1;
    double flops = 2.0 * hidden;
    for (int k = 0; k < layers; ++k)
    {
        const int in = k == 0 ? 1 : hidden;
        weights += 4 * hidden * (in + hidden) + 6 * hidden;
        flops += 2.0 * 4 * hidden * (in + hidden);
    }
    return {"LSTM " + std::to_string(layers) + " x " + std::to_string(hidden),
            namFile("LSTM", {{"num_layers", layers}, {"input_size", 1}, {"hidden_size", hidden}},
                    weights),
            flops};
}

// Two groups of 16 and 8 channels, kernel 3, dilations 1 ... 512 twice, heads 8 and 1.
BenchModel waveNetModel()
{
    // Ten dilations from 1 to 512, repeated twice, make 20 layers per group.
    std::vector<int> dilations;
    for (int repeat = 0; repeat < 2; ++repeat)
        for (int d = 1; d <= 512; d *= 2)
            dilations.push_back(d);
    struct Group
    {
        int in, channels, head;
        bool headBias;
    };
    const Group groups[] = {{1, 16, 8, false}, {16, 8, 1, true}};
    json layers = json::array();
    size_t weights = 1;
    double flops = 0.0;
    const int kernel = 3;
    for (const Group& g : groups)
    {
        layers.push_back({{"input_size", g.in},
                          {"condition_size", 1},
                          {"head_size", g.head},
                          {"channels", g.channels},
                          {"kernel_size", kernel},
                          {"dilations", dilations},
                          {"activation", "Tanh"},
                          {"gated", false},
                          {"head_bias", g.headBias}});
        const size_t c = g.channels;
        // For c = 16 one layer holds 768 + 16 + 16 + 256 + 16 = 1072 weights; for c = 8 it holds
        // 280.
        const size_t layer = c * c * kernel + c + c + c * c + c;
        // Worked through, the first group adds 16 + 20·1072 + 128 = 21584 weights and the second
        // adds 128 + 20·280 + 8 + 1 = 5737. Together with the starting 1 this makes 27322.
        weights += c * g.in + dilations.size() * layer + g.head * c + (g.headBias ? g.head : 0);
        flops += 2.0 * c * g.in + 2.0 * g.head * c +
                 dilations.size() * 2.0 * (c * c * kernel + c + c * c);
    }
    return {
        "WaveNet 16+8 ch, 2 x 20 layers",
        namFile("WaveNet", {{"layers", layers}, {"head", nullptr}, {"head_scale", 0.1}}, weights),
        flops};
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Best of three runs over secondsOfAudio of noise: seconds of processing.
double timeModel(const BenchModel& bench, bool fastTanh)
{
    // The JSON is serialised and read back through a stream, so the model is built by the same
    // loader path a file on disk takes.
    std::istringstream stream(bench.file.dump());
    nam::NamModelRecord record;
    std::unique_ptr<nam::DSP> model = nam::readNamModelStream(stream, record, fastTanh);
    model->setHostFormat(sampleRate, blockLength);
    const size_t total = static_cast<size_t>(secondsOfAudio * sampleRate);
    // The output holds one block only and is overwritten on every call. Its contents are never
    // read.
    std::vector<float> input(total), output(blockLength);
    std::mt19937 generator(2);
    std::uniform_real_distribution<float> distribution(-0.5f, 0.5f);
    for (float& v : input)
        v = distribution(generator);
    // Keeping the fastest of three runs discards runs slowed by interruptions.
    double best = 1e30;
    for (int run = 0; run < 3; ++run)
    {
        const auto start = std::chrono::steady_clock::now();
        // The condition i + blockLength <= total skips any partial final block.
        for (size_t i = 0; i + blockLength <= total; i += blockLength)
            model->processSamples(input.data() + i, output.data(), blockLength);
        best = std::min(best, secondsSince(start));
    }
    return best;
}

#if defined(__x86_64__)
// Independent fused multiply-add chains, enough to fill every FMA pipe.
__attribute__((target("avx2,fma"))) double fmaPeakAvx2(long iterations)
{
    // Since m is just below 1 and a is small, each chain settles toward a / (1 − m) = 0.1, so no
    // value overflows during the loop.
    __m256 acc[12];
    for (int j = 0; j < 12; ++j)
        acc[j] = _mm256_set1_ps(0.001f * j);
    const __m256 m = _mm256_set1_ps(0.999999f), a = _mm256_set1_ps(1e-7f);
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < iterations; ++i)
        for (int j = 0; j < 12; ++j)
            acc[j] = _mm256_fmadd_ps(acc[j], m, a);
    const double seconds = secondsSince(start);
    float sink = 0;
    for (int j = 0; j < 12; ++j)
        sink += _mm256_cvtss_f32(acc[j]);
    // Printing depends on the accumulators, which gives the loop an observable result and keeps it
    // from being removed. The comparison value is never reached in practice, so nothing appears.
    std::fprintf(stderr, "%s", sink == 12345.0f ? "." : "");
    // Iterations × 12 chains × 8 float lanes × 2 operations per fused multiply-add. With 20000000
    // iterations that is 3.84e9 flops.
    return iterations * 12.0 * 8 * 2 / seconds;
}

__attribute__((target("avx512f"))) double fmaPeakAvx512(long iterations)
{
    __m512 acc[16];
    for (int j = 0; j < 16; ++j)
        acc[j] = _mm512_set1_ps(0.001f * j);
    const __m512 m = _mm512_set1_ps(0.999999f), a = _mm512_set1_ps(1e-7f);
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < iterations; ++i)
        for (int j = 0; j < 16; ++j)
            acc[j] = _mm512_fmadd_ps(acc[j], m, a);
    const double seconds = secondsSince(start);
    float sink = 0;
    for (int j = 0; j < 16; ++j)
    {
        // Stored rather than reduced: GCC 12's reduction intrinsic reads an
        // uninitialised register half and warns about it.
        alignas(64) float lanes[16];
        _mm512_store_ps(lanes, acc[j]);
        sink += lanes[0];
    }
    std::fprintf(stderr, "%s", sink == 12345.0f ? "." : "");
    // The same count as the AVX2 version, with 16 chains of 16 lanes each.
    return iterations * 16.0 * 16 * 2 / seconds;
}
#endif

struct Peak
{
    double flops = 0.0;
    std::string unit = "scalar";
};

// The core's float peak, measured on its widest vector unit.
Peak measurePeak()
{
    Peak peak;
#if defined(__x86_64__)
    // __builtin_cpu_init must run before __builtin_cpu_supports is queried.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
    {
        double best = 0;
        for (int i = 0; i < 3; ++i)
            best = std::max(best, fmaPeakAvx2(20000000));
        peak = {best, "avx2+fma"};
    }
    if (__builtin_cpu_supports("avx512f"))
    {
        double best = 0;
        for (int i = 0; i < 3; ++i)
            best = std::max(best, fmaPeakAvx512(20000000));
        // The AVX-512 figure replaces the AVX2 one only when it measures higher.
        if (best > peak.flops)
            peak = {best, "avx512f"};
    }
#endif
    // On other processors, or without AVX2 and FMA, flops stays 0, and main then prints 0 for the
    // share of peak.
    return peak;
}

} // namespace

// Optional argument: the kernel set to run ("avx512f", "avx2+fma", "generic");
// the best one the processor has by default.
int main(int argc, char** argv)
{
    // An unknown or unsupported kernel set ends the program with status 1 before anything is
    // measured.
    if (argc > 1 && !nam::kernels::useInstructionSet(argv[1]))
    {
        std::fprintf(stderr, "kernel set %s is not available here\n", argv[1]);
        return 1;
    }

    // One core: the real-time factor is per core.
    cpu_set_t one;
    CPU_ZERO(&one);
    // The process is tied to whichever core the thread is on at this moment. Both the peak and the
    // models are then measured on that core.
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);

    const Peak peak = measurePeak();
    std::printf("kernels: %s; core peak measured on %s: %.1f GFLOP/s\n",
                nam::kernels::instructionSet(), peak.unit.c_str(), peak.flops / 1e9);
    std::printf("48 kHz, blocks of %d, %.0f s of audio, best of 3\n\n", blockLength,
                secondsOfAudio);
    std::printf("%-34s %-6s %12s %10s %12s\n", "model", "tanh", "real-time x", "GFLOP/s",
                "share of peak");

    std::vector<int> convDilations;
    for (int d = 1; d <= 512; d *= 2)
        convDilations.push_back(d);
    const std::vector<BenchModel> models = {linearModel(1024), convNetModel(16, convDilations),
                                            lstmModel(1, 16), lstmModel(2, 8), waveNetModel()};
    // Each model is timed twice, once with exact tanh and once with the fast approximation, since
    // the mode is passed to the loader.
    for (const char* mode : {"exact", "fast"})
    {
        for (const BenchModel& bench : models)
        {
            const double seconds = timeModel(bench, std::string(mode) == "fast");
            // This repeats the timing loop's block rounding, giving 7500 × 64 = 480000 samples.
            const double samples = static_cast<double>(
                static_cast<size_t>(secondsOfAudio * sampleRate) / blockLength * blockLength);
            // For example, the Linear model does 2048 × 480000 flops in the measured seconds.
            const double flopRate = bench.flopsPerSample * samples / seconds;
            // The real-time factor is seconds of audio per second of processing. If 10 s of audio
            // took 0.05 s, the column shows 200.0.
            std::printf("%-34s %-6s %12.1f %10.2f %11.1f%%\n", bench.name.c_str(), mode,
                        samples / sampleRate / seconds, flopRate / 1e9,
                        peak.flops > 0 ? 100.0 * flopRate / peak.flops : 0.0);
        }
    }
    return 0;
}
