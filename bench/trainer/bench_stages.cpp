// Where the time of one training batch goes: each stage of the AM3 and AM4
// networks, the losses, the optimiser step and the batch assembly, timed
// alone at batch 256 with the shapes of training, forward and backward, on
// each thread count asked for. Prints the fastest of a number of
// repetitions (the least disturbed by other work on the machine) in
// milliseconds. Figures only; nothing here passes or fails.

#include <torch/torch.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/trainer/bench_pair.h"
#include "common/train_mode.h"
#include "trainer/cpu_training.h"
#include "trainer/elementwise_stages.h"
#include "trainer/fir_filter.h"
#include "trainer/fused_gru.h"
#include "trainer/kernel_threads.h"
#include "trainer/losses.h"
#include "trainer/network.h"

namespace
{

// The batch size every stage input below is shaped with.
constexpr int kBatch = 256;

// Runs work once untimed, then repeats times, and returns the shortest run in milliseconds; with
// repeats 1 that is a single timed run after the warm-up.
double fastestMs(int repeats, const std::function<void()>& work)
{
    work(); // warm-up
    double best = 1e300;
    for (int i = 0; i < repeats; ++i)
    {
        const auto started = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - started;
        best = std::min(best, took.count());
    }
    return best;
}

// Both in milliseconds; stages timed only forward report backwardMs as 0.
struct StageTimes
{
    double forwardMs;
    double backwardMs;
};

// Runs stage on a fresh leaf input of the given shape (requiring a gradient
// when the network needs one there), then back-propagates a random output
// gradient; times each half.
StageTimes timeStage(const std::vector<int64_t>& shape, bool inputGradient, int repeats,
                     const std::function<torch::Tensor(const torch::Tensor&)>& stage)
{
    const torch::Tensor input = torch::randn(shape).requires_grad_(inputGradient);
    torch::Tensor output;
    const double forwardMs = fastestMs(repeats, [&] { output = stage(input); });
    // A random upstream gradient of the output's shape, drawn once and reused so each backward
    // pass gets the same work.
    const torch::Tensor outputGradient = torch::randn(output.sizes());
    double backwardMs = 1e300;
    // Forward runs again on each pass because backward frees the graph it walks; pass 0 only warms
    // up, so repeats + 1 passes give repeats timed backward runs.
    for (int i = 0; i <= repeats; ++i)
    {
        output = stage(input);
        const auto started = std::chrono::steady_clock::now();
        output.backward(outputGradient);
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - started;
        if (i > 0)
        {
            backwardMs = std::min(backwardMs, took.count());
        }
    }
    return {forwardMs, backwardMs};
}

void printStage(const std::string& name, int threads, const StageTimes& t)
{
    std::printf("%-34s %7d %10.2f %10.2f\n", name.c_str(), threads, t.forwardMs, t.backwardMs);
    std::fflush(stdout);
}

// Times each stage of one network in the order its forward pass runs them, narrowing length by
// taps - 1 after each FIR filter so every stage sees the shape it gets in training: for example, a
// 1000-sample window through a 64-tap filter leaves 937.
void benchNetwork(halvex::TrainMode mode, int threads, int repeats)
{
    // Same seed on every call, so each thread count and mode starts from the same weights.
    torch::manual_seed(1);
    drux::RNN network(false, mode);
    const std::string prefix = std::string(halvex::modeFacts(mode).name) + " ";
    // A window holds the receptive field plus one block.
    const int64_t window = network.receptiveField + drux::kBlockSize;
    int64_t length = window;
    if (network.hasInputConvolution())
    {
        const int64_t channels = network.cnn->weight.size(0);
        const int64_t taps = network.cnn->weight.size(2);
        printStage(prefix + "cnn (" + std::to_string(channels) + " x " + std::to_string(taps) +
                       " taps)",
                   threads,
                   timeStage({kBatch, 1, length}, false, repeats,
                             [&](const torch::Tensor& x)
                             { return drux::firFilter(x, network.cnn->weight); }));
        length -= taps - 1;
        // Three channels in, with a gradient, since the product sits after the trainable
        // convolution.
        printStage(prefix + "c0 * c1 + c2", threads,
                   timeStage({kBatch, 3, length}, true, repeats,
                             [](const torch::Tensor& c) { return drux::channelProductSum(c); }));
    }
    const int64_t taps1 = network.fir1->weight.size(2);
    // The input needs a gradient only when a trainable stage precedes fir1; without the input
    // convolution it is raw audio.
    printStage(prefix + "fir1 (" + std::to_string(taps1) + " taps)", threads,
               timeStage({kBatch, 1, length}, network.hasInputConvolution(), repeats,
                         [&](const torch::Tensor& x)
                         { return drux::firFilter(x, network.fir1->weight); }));
    length -= taps1 - 1;
    if (network.hasInputConvolution())
    {
        printStage(prefix + "asinh", threads,
                   timeStage({kBatch, 1, length}, true, repeats,
                             [](const torch::Tensor& x)
                             { return drux::inverseHyperbolicSine(x); }));
    }
    // Batch-first shape (batch, steps, one feature); the zero hidden state is built inside the
    // timed lambda, so its allocation counts in the forward time.
    printStage(prefix + "GRU and read-out", threads,
               timeStage({kBatch, length, 1}, true, repeats,
                         [&](const torch::Tensor& x)
                         {
                             const auto h = torch::zeros({1, kBatch, drux::kFusedGruHidden});
                             return network.recurrent(x, h).first;
                         }));
    const int64_t taps2 = network.fir2->weight.size(2);
    printStage(prefix + "fir2 (" + std::to_string(taps2) + " taps)", threads,
               timeStage({kBatch, 1, length}, true, repeats,
                         [&](const torch::Tensor& x)
                         { return drux::firFilter(x, network.fir2->weight); }));
}

void benchLossesAndStep(const drux::TrainingPair& pair, int threads, int repeats)
{
    const torch::Tensor target = torch::randn({kBatch, 1, drux::kBlockSize});
    printStage("basic loss", threads,
               timeStage({kBatch, 1, drux::kBlockSize}, true, repeats,
                         [&](const torch::Tensor& y) { return drux::basicLoss(y, target); }));
    printStage("fine loss", threads,
               timeStage({kBatch, 1, drux::kBlockSize}, true, repeats,
                         [&](const torch::Tensor& y) { return drux::fineLoss(y, target); }));

    // Only the AM3 parameters are stepped; the step is timed for that mode alone.
    drux::RNN network(false, halvex::TrainMode::Am3);
    torch::optim::AdamW optimizer(network.parameters(), torch::optim::AdamWOptions(0.001));
    for (auto& parameter : network.parameters())
    {
        // Random gradients give step something to apply without a forward pass; every repeat
        // reuses them, moving the weights further each time.
        parameter.mutable_grad() = torch::randn(parameter.sizes());
    }
    const double stepMs = fastestMs(repeats, [&] { optimizer.step(); });
    // No backward half, so 0 fills that column.
    printStage("AdamW step (AM3)", threads, {stepMs, 0.0});

    // Built by the same helper bench_trainer uses, so assembly is timed as the training loop meets
    // it.
    auto loader = bench::makeBenchLoader(pair, network.receptiveField, kBatch);
    double assembly = 1e300;
    // Two passes over the loader; the gap between consecutive batches, with nothing done in
    // between, is the time to assemble one.
    for (int i = 0; i < 2; ++i)
    {
        auto started = std::chrono::steady_clock::now();
        for (auto& batch : *loader)
        {
            const std::chrono::duration<double, std::milli> took =
                std::chrono::steady_clock::now() - started;
            // A last batch short of kBatch is left out so every kept time is for a full batch; the
            // first gap of each pass also includes starting the pass.
            if (batch.data.size(0) == kBatch)
            {
                assembly = std::min(assembly, took.count());
            }
            started = std::chrono::steady_clock::now();
        }
    }
    printStage("batch assembly (loader, Stack)", threads, {assembly, 0.0});
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> threadCounts;
    int repeats = 10;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // An option with no value after it falls through to the usage branch.
        if (arg == "--threads" && i + 1 < argc)
        {
            // A comma list such as 1,4,8; each entry below 1 or not a number becomes 1.
            std::stringstream list(argv[++i]);
            std::string count;
            while (std::getline(list, count, ','))
            {
                threadCounts.push_back(std::max(1, std::atoi(count.c_str())));
            }
        }
        else if (arg == "--repeats" && i + 1 < argc)
        {
            repeats = std::max(1, std::atoi(argv[++i]));
        }
        else
        {
            std::fprintf(stderr, "usage: bench_stages [--threads N[,N...]] [--repeats N]\n");
            return 2;
        }
    }
    // Runs before trainingThreads supplies the default count.
    drux::prepareCpuTraining();
    if (threadCounts.empty())
    {
        threadCounts.push_back(drux::trainingThreads());
    }
    // Built once at capture length and shared by every thread count; only the assembly timing
    // reads it.
    const drux::TrainingPair pair = bench::makeBenchPair(bench::kCaptureBlocks);
    std::printf("batch %d, fastest of %d repetitions, ms\n", kBatch, repeats);
    std::printf("%-34s %7s %10s %10s\n", "stage", "threads", "forward", "backward");
    for (const int threads : threadCounts)
    {
        // Every stage below runs at this kernel thread count, and each row prints it.
        drux::setKernelThreads(threads);
        benchNetwork(halvex::TrainMode::Am3, threads, repeats);
        benchNetwork(halvex::TrainMode::Am4, threads, repeats);
        benchLossesAndStep(pair, threads, repeats);
    }
    return 0;
}
