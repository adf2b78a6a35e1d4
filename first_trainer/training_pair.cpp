#include "first_trainer/training_pair.h"

#include "trainer/audio_file/pair_checks.h"
#include "trainer/audio_file/path_helpers.h"
#include "trainer/audio_file/wav_aiff_file.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace morvik
{

namespace
{

// Best-quality sinc conversion of one channel; false on any converter error.
bool resampleChannel(const std::vector<float>& in, double ratio, std::vector<float>& out)
{
    const auto capacity = static_cast<long>(static_cast<double>(in.size()) * ratio + 10.0);
    out.assign(static_cast<size_t>(capacity), 0.0f);
    SRC_DATA data{};
    data.data_in = in.data();
    data.input_frames = static_cast<long>(in.size());
    data.data_out = out.data();
    data.output_frames = capacity;
    data.src_ratio = ratio;
    if (src_simple(&data, SRC_SINC_BEST_QUALITY, 1) != 0)
    {
        return false;
    }
    out.resize(static_cast<size_t>(data.output_frames_gen));
    return true;
}

bool allZero(const std::vector<float>& samples)
{
    return std::all_of(samples.begin(), samples.end(), [](float s) { return s == 0.0f; });
}

} // namespace

TrainingPair loadTrainingPair(const std::string& folder, int32_t delay)
{
    const std::string name = halvex::lastPathComponent(folder);
    const std::string path = halvex::appendPathSeparator(folder) + name + ".wav";

    halvex::WavAiffFile file;
    if (!file.loadFromFile(path))
    {
        std::cout << "error:" << folder << std::endl;
        return {};
    }
    file.printFileInfo();
    if (file.samples.size() != 2)
    {
        std::cout << "error: numChannels." << std::endl;
        return {};
    }
    if (delay < 0)
    {
        std::cout << "error: delay." << std::endl;
        return {};
    }

    std::vector<float> left = std::move(file.samples[0]);
    std::vector<float> right = std::move(file.samples[1]);
    // The writer keeps channels equally long; never rely on it when reading.
    const size_t shorter = std::min(left.size(), right.size());
    left.resize(shorter);
    right.resize(shorter);

    if (file.sampleRate < halvex::kMinimumPairRate)
    {
        std::cout << "error: the sample rate of " << file.sampleRate << " Hz is below "
                  << halvex::kMinimumPairRate << " Hz." << std::endl;
        return {};
    }

    if (file.sampleRate != static_cast<uint32_t>(trainingRate) && !left.empty())
    {
        const double ratio =
            file.sampleRate == 0 ? 0.0 : static_cast<double>(trainingRate) / file.sampleRate;
        std::vector<float> convertedLeft;
        std::vector<float> convertedRight;
        // An impossible ratio is refused before sizing the output buffer by it.
        if (file.sampleRate == 0 || !src_is_valid_ratio(ratio) ||
            !resampleChannel(left, ratio, convertedLeft) ||
            !resampleChannel(right, ratio, convertedRight))
        {
            std::cout << "src_simple failed." << std::endl;
            return {};
        }
        left = std::move(convertedLeft);
        right = std::move(convertedRight);
    }

    const int64_t count = static_cast<int64_t>(std::min(left.size(), right.size()));
    const int64_t frames = (count - delay) / frameLength;
    if (frames < 1)
    {
        return {};
    }
    const int64_t total = frames * frameLength;

    TrainingPair pair;
    pair.input.assign(left.begin(), left.begin() + total);
    pair.target.assign(right.begin() + delay, right.begin() + delay + total);
    if (!halvex::allFinite(pair.input.data(), pair.input.size()) ||
        !halvex::allFinite(pair.target.data(), pair.target.size()))
    {
        std::cout << "error: the training pair holds samples that are not finite numbers."
                  << std::endl;
        return {};
    }
    // The dataset divides each channel by its peak; a silent channel has none.
    if (allZero(pair.input) || allZero(pair.target))
    {
        std::cout << "error: silent channel." << std::endl;
        return {};
    }
    pair.frameCount = static_cast<int32_t>(frames);
    return pair;
}

} // namespace morvik
