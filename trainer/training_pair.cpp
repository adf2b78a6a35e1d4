#include "trainer/training_pair.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "audio_file/pair_checks.h"
#include "audio_file/pair_file.h"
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
    // The channel count, the delay's sign, the rate and the length are read
    // from the header and refused before memory is taken for the samples.
    const auto delayUsable = [delay](std::string& refusal)
    {
        refusal = "error: the delay of " + std::to_string(delay) + " samples is negative.";
        return delay >= 0;
    };
    std::string format;
    const halvex::PairLoad load =
        halvex::loadPairFile(file, files.pair, format, error, delayUsable);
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
    if (halvex::allZero(pair.input.data(), static_cast<size_t>(n)))
    {
        return refuse("error: the input channel (left) is silent.");
    }
    if (halvex::allZero(pair.target.data(), static_cast<size_t>(n)))
    {
        return refuse("error: the target channel (right) is silent.");
    }
    pair.blockCount = n / kBlockSize;
    pair.summary =
        std::move(report.summary) +
        halvex::quietChannelWarnings(pair.input.data(), pair.target.data(), static_cast<size_t>(n));
    return pair;
}

} // namespace drux
