#include "first_trainer/training_pair.h"

#include "audio_file/pair_checks.h"
#include "audio_file/wav_aiff_file.h"
#include "common/file_naming.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace morvik
{

TrainingPair loadTrainingPair(const std::string& folder, int32_t delay)
{
    const std::string path = halvex::trainFilePath(folder, ".wav");
    TrainingPair report;
    const auto refuse = [&report](const std::string& reason)
    {
        report.error = reason + "\n";
        return std::move(report);
    };

    halvex::WavAiffFile file;
    std::string error;
    if (!file.loadFromFile(path))
    {
        return refuse((file.error.empty() ? "" : file.error + "\n") + "error:" + folder);
    }
    report.summary = file.fileInfo();
    if (file.samples.size() != 2)
    {
        return refuse("error: numChannels.");
    }
    if (delay < 0)
    {
        return refuse("error: delay.");
    }

    std::vector<float> left = std::move(file.samples[0]);
    std::vector<float> right = std::move(file.samples[1]);
    // The writer keeps channels equally long; never rely on it when reading.
    const size_t shorter = std::min(left.size(), right.size());
    left.resize(shorter);
    right.resize(shorter);

    if (!halvex::pairRateUsable(file.sampleRate, error) ||
        !halvex::pairLengthUsable(static_cast<int64_t>(shorter), file.sampleRate, error))
    {
        return refuse(error);
    }

    if (file.sampleRate != static_cast<uint32_t>(trainingRate) && !left.empty())
    {
        const double ratio = static_cast<double>(trainingRate) / file.sampleRate;
        auto converted = halvex::resamplePair(left, right, ratio, file.sampleRate, error);
        if (!converted)
        {
            return refuse(error);
        }
        left = std::move(converted->first);
        right = std::move(converted->second);
    }

    const int64_t count = static_cast<int64_t>(std::min(left.size(), right.size()));
    if (!halvex::pairLongEnough(count, delay, frameLength, error))
    {
        return refuse(error);
    }
    const int64_t frames = (count - delay) / frameLength;
    const int64_t total = frames * frameLength;

    TrainingPair pair;
    pair.input.assign(left.begin(), left.begin() + total);
    pair.target.assign(right.begin() + delay, right.begin() + delay + total);
    if (!halvex::pairSamplesFinite(pair.input.data(), pair.target.data(), pair.input.size(), error))
    {
        return refuse(error);
    }
    // The dataset divides each channel by its peak; a silent channel has none.
    if (halvex::allZero(pair.input.data(), pair.input.size()) ||
        halvex::allZero(pair.target.data(), pair.target.size()))
    {
        return refuse("error: silent channel.");
    }
    pair.frameCount = static_cast<int32_t>(frames);
    pair.summary = std::move(report.summary);
    return pair;
}

} // namespace morvik
