#include "trainer/training_pair.h"

#include <algorithm>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "audio_file/pair_checks.h"
#include "audio_file/pair_file.h"
#include "audio_file/pair_memory.h"
#include "audio_file/wav_aiff_file.h"

namespace drux
{

namespace
{

// Bytes one window of a batch takes while it trains (activations, saved
// states and gradients), by mode; and bytes per sample of the pair at 44100 Hz
// while it trains: the pair, its target blocks and overlapping input windows
// (the input cut into them first), and what the heap keeps around them. Both
// measured with bench/trainer/pair_memory and rounded up.
struct TrainingBytes
{
    int64_t perWindow;
    int64_t perSample;
};

TrainingBytes trainingBytes(halvex::TrainMode mode)
{
    switch (halvex::modeFacts(mode).trainedAs)
    {
    case halvex::TrainMode::Am4:
        return {120 * 1024, 28};
    case halvex::TrainMode::Ir1024:
        return {32 * 1024, 28};
    case halvex::TrainMode::Ir2048:
        return {32 * 1024, 36};
    default:
        return {112 * 1024, 32};
    }
}

// What the program's own work (the network, the optimiser, the converter's
// state) may add to the figures below.
constexpr int64_t kRunMargin = 64 * 1024 * 1024;

TrainingPair loadPair(const halvex::RunFiles& files, int delay, halvex::TrainMode mode,
                      int batchSize, TrainingPair& report);

} // namespace

int64_t runMemoryBytes(const halvex::AudioHeader& header, halvex::TrainMode mode, int batchSize)
{
    const int64_t samples = halvex::samplesAtTrainingRate(header.frames, header.sampleRate);
    const int64_t blocks = samples / kBlockSize;
    const TrainingBytes bytes = trainingBytes(mode);
    const int64_t batch =
        std::min<int64_t>(std::max(batchSize, 1), std::max<int64_t>(blocks, 1)) * bytes.perWindow;
    // The check render afterwards (the pair, both rendered channels and their
    // WAV image: 24 bytes per sample) stays below training in every mode.
    return kRunMargin + std::max(halvex::pairLoadBytes(header.frames, header.sampleRate),
                                 bytes.perSample * samples + batch);
}

TrainingPair loadTrainingPair(const halvex::RunFiles& files, int delay, halvex::TrainMode mode,
                              int batchSize)
{
    TrainingPair report;
    report.summary = "FilePath  : " + files.stem + "\n";
    return halvex::loadGuardingMemory(std::move(report), [&](TrainingPair& loading)
                                      { return loadPair(files, delay, mode, batchSize, loading); });
}

namespace
{

// report holds what is printed so far: the FilePath line, then the format.
TrainingPair loadPair(const halvex::RunFiles& files, int delay, halvex::TrainMode mode,
                      int batchSize, TrainingPair& report)
{
    const auto refuse = [&report](const std::string& reason)
    {
        report.error = reason + "\n";
        return std::move(report);
    };
    halvex::WavAiffFile file;
    std::string error;
    // The channel count, the delay's sign, the rate and the length are read
    // from the header and refused before memory is taken for the samples.
    const auto delayUsable = [delay](std::string& refusal)
    {
        refusal = "error: the delay of " + std::to_string(delay) + " samples is negative.";
        return delay >= 0;
    };
    const auto memoryNeeded = [mode, batchSize](const halvex::AudioHeader& header)
    { return runMemoryBytes(header, mode, batchSize); };
    std::string format;
    const halvex::PairLoad load =
        halvex::loadPairFile(file, files.pair, format, error, delayUsable, memoryNeeded);
    report.summary += format;
    if (load == halvex::PairLoad::unreadable)
    {
        return refuse((error.empty() ? "" : error + "\n") + "error:" + files.directory);
    }
    if (load == halvex::PairLoad::refused)
    {
        return refuse(error);
    }

    std::vector<float> left = std::move(file.samples[0]);
    std::vector<float> right = std::move(file.samples[1]);
    // Found before the conversion, which takes minutes on a long pair.
    if (const char* silent = halvex::silentPairChannel(left.data(), right.data(), left.size()))
    {
        return refuse(std::string("error: the ") + silent + " is silent.");
    }
    if (file.sampleRate != static_cast<uint32_t>(kTrainingRate) && !left.empty())
    {
        // The ratio is taken in single precision, as this trainer always has.
        const double ratio = static_cast<double>(static_cast<float>(kTrainingRate) /
                                                 static_cast<float>(file.sampleRate));
        if (!halvex::resamplePair(left, right, ratio, file.sampleRate, error))
        {
            return refuse(error);
        }
    }

    // A delay that leaves less than one block is no usable pair.
    const int64_t length = static_cast<int64_t>(std::min(left.size(), right.size()));
    if (!halvex::pairLongEnough(length, delay, kBlockSize, error))
    {
        return refuse(error);
    }
    const int64_t available = length - delay;
    const int64_t samples = available - available % kBlockSize;
    if (samples > std::numeric_limits<int>::max())
    {
        return refuse("error: the training pair is longer than " +
                      std::to_string(std::numeric_limits<int>::max() / kTrainingRate) +
                      " seconds.");
    }
    const int n = static_cast<int>(samples);

    TrainingPair pair;
    halvex::alignPair(left, right, delay, n);
    pair.input = std::move(left);
    pair.target = std::move(right);

    if (!halvex::pairSamplesFinite(pair.input.data(), pair.target.data(), static_cast<size_t>(n),
                                   error))
    {
        return refuse(error);
    }

    // A silent channel has no peak to normalise by and would train on NaN.
    if (const char* silent = halvex::silentPairChannel(pair.input.data(), pair.target.data(),
                                                       static_cast<size_t>(n)))
    {
        return refuse(std::string("error: the ") + silent + " is silent.");
    }
    pair.blockCount = n / kBlockSize;
    pair.summary =
        std::move(report.summary) +
        halvex::quietChannelWarnings(pair.input.data(), pair.target.data(), static_cast<size_t>(n));
    return pair;
}

} // namespace

} // namespace drux
