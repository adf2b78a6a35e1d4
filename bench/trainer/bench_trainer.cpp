// Training benchmark: runs a few epochs of each model kind exactly as the
// training run does (AudioDataset mapped with Stack, the stateless loader
// with RandomSampler, AdamW, selectLoss, zero_grad/backward/step, loss.item)
// on a fixed synthetic pair as long as a real capture, on each thread count
// asked for, and prints milliseconds per epoch and training windows per
// second. Figures only; nothing here passes or fails.

#include <torch/torch.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/trainer/bench_pair.h"
#include "common/train_mode.h"
#include "trainer/cpu_training.h"
#include "trainer/kernel_threads.h"
#include "trainer/losses.h"
#include "trainer/network.h"

namespace
{

constexpr int kBatchSize = 256;
constexpr int kDefaultEpochs = 5;
constexpr double kLearningRate = 0.001;

// Defaults for the flags parseOptions reads; modes start with all four kinds, and --modes replaces
// the list.
struct Options
{
    std::vector<int> threads; // empty: the trainer's own choice
    int epochs = kDefaultEpochs;
    // Windows per epoch; the default is a capture's worth.
    int blocks = bench::kCaptureBlocks;
    bool fine = false;
    std::vector<halvex::TrainMode> modes{halvex::TrainMode::Am3, halvex::TrainMode::Am4,
                                         halvex::TrainMode::Ir1024, halvex::TrainMode::Ir2048};
};

// Epoch times in milliseconds: median and fastest over the timed epochs.
struct Figures
{
    double medianMs = 0.0;
    double minMs = 0.0;
};

void usage()
{
    std::cerr << "usage: bench_trainer [--threads N[,N...]] [--epochs N] [--blocks N] [--fine]\n"
                 "                     [--modes am3,am4,ir1024,ir2048]\n";
}

// Names must match exactly in lower case; anything else yields nullopt, which makes parseOptions
// fail.
std::optional<halvex::TrainMode> modeFromName(const std::string& name)
{
    if (name == "am3")
        return halvex::TrainMode::Am3;
    if (name == "am4")
        return halvex::TrainMode::Am4;
    if (name == "ir1024")
        return halvex::TrainMode::Ir1024;
    if (name == "ir2048")
        return halvex::TrainMode::Ir2048;
    return std::nullopt;
}

// Returns false on an unknown flag, a flag missing its value, a thread count below 1, an unknown
// mode name or an empty mode list; --epochs and --blocks are raised to at least 1 instead of
// refused.
bool parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--fine")
        {
            options.fine = true;
        }
        else if (arg == "--threads" && hasValue)
        {
            std::stringstream list(argv[++i]);
            std::string count;
            while (std::getline(list, count, ','))
            {
                // atoi gives 0 for text that is not a number, so such an entry is refused here.
                const int threads = std::atoi(count.c_str());
                if (threads < 1)
                {
                    return false;
                }
                options.threads.push_back(threads);
            }
        }
        else if (arg == "--epochs" && hasValue)
        {
            options.epochs = std::max(1, std::atoi(argv[++i]));
        }
        else if (arg == "--blocks" && hasValue)
        {
            options.blocks = std::max(1, std::atoi(argv[++i]));
        }
        else if (arg == "--modes" && hasValue)
        {
            // Cleared first, so --modes replaces the defaults; given twice, the last list wins.
            options.modes.clear();
            std::stringstream list(argv[++i]);
            std::string name;
            while (std::getline(list, name, ','))
            {
                const std::optional<halvex::TrainMode> mode = modeFromName(name);
                if (!mode)
                {
                    return false;
                }
                options.modes.push_back(*mode);
            }
        }
        else
        {
            return false;
        }
    }
    // An empty --modes value leaves no mode to run.
    return !options.modes.empty();
}

// Takes its argument by value to sort a copy; the caller always passes at least one value, since
// epochs is at least 1. For {4, 1, 3, 2} it returns (2 + 3) / 2 = 2.5.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// One warm-up epoch, then options.epochs timed ones, each exactly one epoch
// of the training run's loop.
Figures benchMode(const drux::TrainingPair& pair, halvex::TrainMode mode, int phaseCounter,
                  const Options& options)
{
    // Same seed for each mode and phase, so runs start from identical weights.
    torch::manual_seed(1);
    drux::RNN network(false, mode);
    torch::optim::AdamW optimizer(network.parameters(), torch::optim::AdamWOptions(kLearningRate));
    auto loader = bench::makeBenchLoader(pair, network.receptiveField, kBatchSize);

    std::vector<double> epochMs;
    float lastMean = 0.0f;
    // epoch runs from 0 to options.epochs inclusive: pass 0 warms up and is dropped, leaving
    // options.epochs timed passes.
    for (int epoch = 0; epoch <= options.epochs; ++epoch)
    {
        const auto started = std::chrono::steady_clock::now();
        float sum = 0.0f;
        int batches = 0;
        for (auto& batch : *loader)
        {
            auto output = network.forward(batch.data);
            // phaseCounter is passed through from main, 0 for the basic phase and 2 for the fine
            // one.
            auto loss = drux::selectLoss(output, batch.target, phaseCounter, mode);
            optimizer.zero_grad();
            loss.backward();
            optimizer.step();
            // Reading the loss back each batch is part of every timed epoch.
            sum += loss.item<float>();
            ++batches;
        }
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - started;
        // Only the last epoch's mean is kept, for the finiteness check below.
        lastMean = sum / static_cast<float>(batches);
        if (epoch > 0)
        {
            epochMs.push_back(took.count());
        }
    }
    // A non-finite loss only warns; the figures are still returned and printed.
    if (!std::isfinite(lastMean))
    {
        std::cerr << "warning: " << halvex::modeFacts(mode).name << " loss is not finite"
                  << std::endl;
    }
    return {median(epochMs), *std::min_element(epochMs.begin(), epochMs.end())};
}

void printRow(const std::string& mode, const std::string& phase, int threads,
              const Figures& figures, int blocks)
{
    // Each block is one window, so 1000 blocks with a 2500 ms median epoch give 400 windows/s; the
    // last column is the time for kCaptureBlocks windows at that rate.
    const double windowsPerSecond = blocks / (figures.medianMs / 1000.0);
    std::printf("%-8s %-6s %7d %12.1f %12.1f %12.0f %18.0f\n", mode.c_str(), phase.c_str(),
                threads, figures.medianMs, figures.minMs, windowsPerSecond,
                bench::kCaptureBlocks / windowsPerSecond * 1000.0);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, options))
    {
        usage();
        return 2;
    }
    // The trainer's own set-up: every core unless told otherwise.
    drux::prepareCpuTraining();
    if (options.threads.empty())
    {
        options.threads.push_back(drux::trainingThreads());
    }

    // Built once and shared by every thread count and mode.
    const drux::TrainingPair pair = bench::makeBenchPair(options.blocks);

    std::printf("cores: %u\n", std::thread::hardware_concurrency());
    // Audio seconds: blocks times kBlockSize samples over kTrainingRate.
    std::printf("windows per epoch: %d (%.1f s of audio), batch %d, %d timed epochs after 1 "
                "warm-up, median and fastest\n",
                options.blocks, options.blocks * drux::kBlockSize / double(drux::kTrainingRate),
                kBatchSize, options.epochs);
    std::printf("%-8s %-6s %7s %12s %12s %12s %18s\n", "mode", "phase", "threads", "ms/epoch",
                "fastest ms", "windows/s", "ms/capture epoch");
    for (const int threads : options.threads)
    {
        // Applies to every mode run below until the next thread count.
        drux::setKernelThreads(threads);
        for (const halvex::TrainMode mode : options.modes)
        {
            const std::string name = halvex::modeFacts(mode).name;
            printRow(name, "basic", threads, benchMode(pair, mode, 0, options), options.blocks);
            // The fine phase runs only with --fine and only for amplifier modes, not
            // impulse-response ones.
            const bool amplifier = !halvex::modeFacts(mode).impulseResponse;
            if (options.fine && amplifier)
            {
                printRow(name, "fine", threads, benchMode(pair, mode, 2, options),
                         options.blocks);
            }
        }
    }
    std::printf("ms/capture epoch: one epoch over the %d windows of a 2,474,817-sample capture\n",
                bench::kCaptureBlocks);
    return 0;
}
