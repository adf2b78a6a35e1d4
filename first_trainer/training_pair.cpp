#include "first_trainer/training_pair.h"

#include "common/file_naming.h"
#include "audio_file/pair_checks.h"
#include "audio_file/wav_aiff_file.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace morvik
{

TrainingPair loadTrainingPair(const std::string& folder, int32_t delay)
{
    const std::string path = drux::trainFilePath(folder, ".wav");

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

    if (!halvex::pairRateUsable(file.sampleRate) ||
        !halvex::pairLengthUsable(static_cast<int64_t>(shorter), file.sampleRate))
    {
        return {};
    }

    if (file.sampleRate != static_cast<uint32_t>(trainingRate) && !left.empty())
    {
        const double ratio = static_cast<double>(trainingRate) / file.sampleRate;
        auto converted = halvex::resamplePair(left, right, ratio, file.sampleRate);
        if (!converted)
        {
            return {};
        }
        left = std::move(converted->first);
        right = std::move(converted->second);
    }

    const int64_t count = static_cast<int64_t>(std::min(left.size(), right.size()));
    if (!halvex::pairLongEnough(count, delay, frameLength))
    {
        return {};
    }
    const int64_t frames = (count - delay) / frameLength;
    const int64_t total = frames * frameLength;

    TrainingPair pair;
    pair.input.assign(left.begin(), left.begin() + total);
    pair.target.assign(right.begin() + delay, right.begin() + delay + total);
    if (!halvex::pairSamplesFinite(pair.input.data(), pair.target.data(), pair.input.size()))
    {
        return {};
    }
    // The dataset divides each channel by its peak; a silent channel has none.
    if (halvex::allZero(pair.input.data(), pair.input.size()) ||
        halvex::allZero(pair.target.data(), pair.target.size()))
    {
        std::cout << "error: silent channel." << std::endl;
        return {};
    }
    pair.frameCount = static_cast<int32_t>(frames);
    return pair;
}

} // namespace morvik
