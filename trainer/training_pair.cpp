#include "trainer/training_pair.h"

#include <algorithm>
#include <iostream>
#include <limits>
#include <optional>
#include <vector>

#include <samplerate.h>

#include "trainer/audio_file/pair_checks.h"
#include "trainer/audio_file/wav_aiff_file.h"

namespace drux
{

namespace
{

// One channel brought to 44100 Hz with the best sinc converter; nothing on
// failure. Buffers are sized in 64-bit arithmetic.
std::optional<std::vector<float>> resampleTo44100(const std::vector<float>& channel,
                                                  uint32_t rate)
{
    const float ratio = 44100.0f / static_cast<float>(rate);
    // libsamplerate refuses ratios beyond 256 either way; checking first keeps
    // a bogus rate from sizing a huge output buffer.
    if (rate == 0 || ratio > 256.0f || ratio < 1.0f / 256.0f)
    {
        return std::nullopt;
    }
    const auto frames = static_cast<long>(channel.size());
    const auto capacity =
        static_cast<long>(static_cast<double>(frames) * 44100.0 / static_cast<double>(rate) + 10.0);
    std::vector<float> in(channel);
    std::vector<float> out(static_cast<size_t>(capacity));

    SRC_DATA data{};
    data.data_in = in.data();
    data.input_frames = frames;
    data.data_out = out.data();
    data.output_frames = capacity;
    data.src_ratio = static_cast<double>(ratio);
    if (src_simple(&data, SRC_SINC_BEST_QUALITY, 1) != 0)
    {
        return std::nullopt;
    }
    out.resize(static_cast<size_t>(data.output_frames_gen));
    return out;
}

bool allZero(const float* samples, int count)
{
    return std::all_of(samples, samples + count, [](float x) { return x == 0.0f; });
}

} // namespace

TrainingPair loadTrainingPair(const RunFiles& files, int delay)
{
    std::cout << "FilePath  : " << files.stem << std::endl;

    halvex::WavAiffFile file;
    if (!file.loadFromFile(files.pair))
    {
        std::cout << "error:" << files.directory << std::endl;
        return {};
    }
    file.printFileInfo();
    if (file.samples.size() != 2)
    {
        std::cout << "error: numChannels." << std::endl;
        return {};
    }

    if (file.sampleRate < halvex::kMinimumPairRate)
    {
        std::cout << "error: the sample rate of " << file.sampleRate << " Hz is below "
                  << halvex::kMinimumPairRate << " Hz." << std::endl;
        return {};
    }

    const std::vector<float>* left = &file.samples[0];
    const std::vector<float>* right = &file.samples[1];
    std::vector<float> convertedLeft;
    std::vector<float> convertedRight;
    if (file.sampleRate != static_cast<uint32_t>(kTrainingRate))
    {
        auto l = resampleTo44100(file.samples[0], file.sampleRate);
        auto r = l ? resampleTo44100(file.samples[1], file.sampleRate) : std::nullopt;
        if (!l || !r)
        {
            std::cout << "src_simple failed." << std::endl;
            return {};
        }
        convertedLeft = std::move(*l);
        convertedRight = std::move(*r);
        left = &convertedLeft;
        right = &convertedRight;
    }

    // A delay that leaves less than one block is no usable pair.
    const int64_t available =
        static_cast<int64_t>(std::min(left->size(), right->size())) - static_cast<int64_t>(delay);
    if (delay < 0 || available < kBlockSize)
    {
        return {};
    }
    const int64_t samples = available - available % kBlockSize;
    if (samples > std::numeric_limits<int>::max())
    {
        std::cout << "error: the training pair is longer than "
                  << std::numeric_limits<int>::max() / kTrainingRate << " seconds." << std::endl;
        return {};
    }
    const int n = static_cast<int>(samples);

    TrainingPair pair;
    pair.input.reset(new float[static_cast<size_t>(n)]);
    pair.target.reset(new float[static_cast<size_t>(n)]);
    std::copy(left->begin(), left->begin() + n, pair.input.get());
    std::copy(right->begin() + delay, right->begin() + delay + n, pair.target.get());

    if (!halvex::allFinite(pair.input.get(), static_cast<size_t>(n)) ||
        !halvex::allFinite(pair.target.get(), static_cast<size_t>(n)))
    {
        std::cout << "error: the training pair holds samples that are not finite numbers."
                  << std::endl;
        return {};
    }

    // A silent channel has no peak to normalise by and would train on NaN.
    if (allZero(pair.input.get(), n))
    {
        std::cout << "error: the input channel (left) is silent." << std::endl;
        return {};
    }
    if (allZero(pair.target.get(), n))
    {
        std::cout << "error: the target channel (right) is silent." << std::endl;
        return {};
    }
    pair.blockCount = n / kBlockSize;
    return pair;
}

} // namespace drux
