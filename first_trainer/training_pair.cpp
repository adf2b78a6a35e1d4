#include "first_trainer/training_pair.h"

#include "audio_file/pair_checks.h"
#include "audio_file/pair_file.h"
#include "audio_file/pair_memory.h"
#include "audio_file/wav_aiff_file.h"
#include "common/file_naming.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

namespace morvik
{

namespace
{

// Bytes one window of a batch takes while it trains (activations, saved
// states and gradients); measured with bench/trainer/pair_memory.
constexpr int64_t trainingBytesPerWindow = 820 * 1024;

// What the program's own work (the network, the optimiser, the converter's
// state, the heap's slack) may add to the figures below.
constexpr int64_t runMargin = 64 * 1024 * 1024;

TrainingPair loadPair(const std::string& folder, int32_t delay, int32_t batchSize,
                      TrainingPair& report);

// This trainer's line for a silent channel, then which one it is.
std::string silentChannelLines(const char* channel)
{
    return std::string("error: silent channel.\nerror: the ") + channel + " holds only zeros.";
}

} // namespace

int64_t runMemoryBytes(const halvex::AudioHeader& header, int32_t batchSize)
{
    constexpr int64_t floatBytes = 4;
    const int64_t samples = halvex::samplesAtTrainingRate(header.frames, header.sampleRate);
    const int64_t frames = samples / frameLength;
    const int64_t pair = 2 * floatBytes * samples;
    // The examples: the target frames and the overlapping input windows.
    const int64_t examples = floatBytes * frames * (frameLength + windowLength);
    const int64_t batch = std::min<int64_t>(std::max(batchSize, 1), std::max<int64_t>(frames, 1)) *
                          trainingBytesPerWindow;
    return runMargin + std::max(halvex::pairLoadBytes(header.frames, header.sampleRate),
                                pair + examples + batch);
}

TrainingPair loadTrainingPair(const std::string& folder, int32_t delay, int32_t batchSize)
{
    return halvex::loadGuardingMemory(TrainingPair{}, [&](TrainingPair& report)
                                      { return loadPair(folder, delay, batchSize, report); });
}

namespace
{

// report holds what is printed so far: the format block.
TrainingPair loadPair(const std::string& folder, int32_t delay, int32_t batchSize,
                      TrainingPair& report)
{
    const std::string path = halvex::trainFilePath(folder, ".wav");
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
        refusal = "error: delay.";
        return delay >= 0;
    };
    const auto memoryNeeded = [batchSize](const halvex::AudioHeader& header)
    { return runMemoryBytes(header, batchSize); };
    switch (halvex::loadPairFile(file, path, report.summary, error, delayUsable, memoryNeeded))
    {
    case halvex::PairLoad::unreadable:
        return refuse((error.empty() ? "" : error + "\n") + "error:" + folder);
    case halvex::PairLoad::refused:
        return refuse(error);
    case halvex::PairLoad::loaded:
        break;
    }

    std::vector<float> left = std::move(file.samples[0]);
    std::vector<float> right = std::move(file.samples[1]);
    // Found before the conversion, which takes minutes on a long pair.
    if (const char* silent = halvex::silentPairChannel(left.data(), right.data(), left.size()))
    {
        return refuse(silentChannelLines(silent));
    }

    if (file.sampleRate != static_cast<uint32_t>(trainingRate) && !left.empty())
    {
        const double ratio = static_cast<double>(trainingRate) / file.sampleRate;
        if (!halvex::resamplePair(left, right, ratio, file.sampleRate, error))
        {
            return refuse(error);
        }
    }

    const int64_t count = static_cast<int64_t>(std::min(left.size(), right.size()));
    if (!halvex::pairLongEnough(count, delay, frameLength, error))
    {
        return refuse(error);
    }
    const int64_t frames = (count - delay) / frameLength;
    const int64_t total = frames * frameLength;

    halvex::alignPair(left, right, delay, total);
    TrainingPair pair;
    pair.input = std::move(left);
    pair.target = std::move(right);
    if (!halvex::pairSamplesFinite(pair.input.data(), pair.target.data(), pair.input.size(), error))
    {
        return refuse(error);
    }
    // The dataset divides each channel by its peak; a silent channel has none.
    if (const char* silent =
            halvex::silentPairChannel(pair.input.data(), pair.target.data(), pair.input.size()))
    {
        return refuse(silentChannelLines(silent));
    }
    pair.frameCount = static_cast<int32_t>(frames);
    pair.summary =
        std::move(report.summary) +
        halvex::quietChannelWarnings(pair.input.data(), pair.target.data(), pair.input.size());
    return pair;
}

} // namespace

} // namespace morvik
