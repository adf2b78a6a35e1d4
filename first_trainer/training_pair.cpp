#include "first_trainer/training_pair.h"

#include "audio_file/pair_checks.h"
#include "audio_file/pair_file.h"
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
    // The channel count, the delay's sign, the rate and the length are read
    // from the header and refused before memory is taken for the samples.
    const auto delayUsable = [delay](std::string& refusal)
    {
        refusal = "error: delay.";
        return delay >= 0;
    };
    switch (halvex::loadPairFile(file, path, report.summary, error, delayUsable))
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
    if (halvex::allZero(pair.input.data(), pair.input.size()) ||
        halvex::allZero(pair.target.data(), pair.target.size()))
    {
        return refuse("error: silent channel.");
    }
    pair.frameCount = static_cast<int32_t>(frames);
    pair.summary =
        std::move(report.summary) +
        halvex::quietChannelWarnings(pair.input.data(), pair.target.data(), pair.input.size());
    return pair;
}

} // namespace morvik
