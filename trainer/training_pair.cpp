#include "trainer/training_pair.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "audio_file/pair_checks.h"
#include "audio_file/wav_aiff_file.h"

namespace drux
{

TrainingPair loadTrainingPair(const halvex::RunFiles& files, int delay)
{
    TrainingPair report;
    report.summary = "FilePath  : " + files.stem + "\n";
    const auto refuse = [&report](const std::string& reason)
    {
        report.error = reason + "\n";
        return std::move(report);
    };
    halvex::WavAiffFile file;
    std::string error;
    if (!file.loadFromFile(files.pair))
    {
        return refuse((file.error.empty() ? "" : file.error + "\n") + "error:" + files.directory);
    }
    report.summary += file.fileInfo();
    if (file.samples.size() != 2)
    {
        return refuse("error: numChannels.");
    }

    if (!halvex::pairRateUsable(file.sampleRate, error) ||
        !halvex::pairLengthUsable(file.frameCount(), file.sampleRate, error))
    {
        return refuse(error);
    }

    const std::vector<float>* left = &file.samples[0];
    const std::vector<float>* right = &file.samples[1];
    std::vector<float> convertedLeft;
    std::vector<float> convertedRight;
    if (file.sampleRate != static_cast<uint32_t>(kTrainingRate) && file.frameCount() > 0)
    {
        // The ratio is taken in single precision, as this trainer always has.
        const double ratio = static_cast<double>(static_cast<float>(kTrainingRate) /
                                                 static_cast<float>(file.sampleRate));
        auto converted =
            halvex::resamplePair(file.samples[0], file.samples[1], ratio, file.sampleRate, error);
        if (!converted)
        {
            return refuse(error);
        }
        convertedLeft = std::move(converted->first);
        convertedRight = std::move(converted->second);
        left = &convertedLeft;
        right = &convertedRight;
    }

    // A delay that leaves less than one block is no usable pair.
    const int64_t length = static_cast<int64_t>(std::min(left->size(), right->size()));
    if (delay < 0)
    {
        return refuse("error: the delay of " + std::to_string(delay) + " samples is negative.");
    }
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
    pair.input.reset(new float[static_cast<size_t>(n)]);
    pair.target.reset(new float[static_cast<size_t>(n)]);
    std::copy(left->begin(), left->begin() + n, pair.input.get());
    std::copy(right->begin() + delay, right->begin() + delay + n, pair.target.get());

    if (!halvex::pairSamplesFinite(pair.input.get(), pair.target.get(), static_cast<size_t>(n),
                                   error))
    {
        return refuse(error);
    }

    // A silent channel has no peak to normalise by and would train on NaN.
    if (halvex::allZero(pair.input.get(), static_cast<size_t>(n)))
    {
        return refuse("error: the input channel (left) is silent.");
    }
    if (halvex::allZero(pair.target.get(), static_cast<size_t>(n)))
    {
        return refuse("error: the target channel (right) is silent.");
    }
    pair.blockCount = n / kBlockSize;
    pair.summary = std::move(report.summary);
    return pair;
}

} // namespace drux
