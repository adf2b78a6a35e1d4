#include "trainer/training_pair.h"

#include <algorithm>
#include <iostream>
#include <limits>
#include <vector>

#include "audio_file/pair_checks.h"
#include "audio_file/wav_aiff_file.h"

namespace drux
{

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

    if (!halvex::pairRateUsable(file.sampleRate) ||
        !halvex::pairLengthUsable(file.frameCount(), file.sampleRate))
    {
        return {};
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
            halvex::resamplePair(file.samples[0], file.samples[1], ratio, file.sampleRate);
        if (!converted)
        {
            return {};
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
        std::cout << "error: the delay of " << delay << " samples is negative." << std::endl;
        return {};
    }
    if (!halvex::pairLongEnough(length, delay, kBlockSize))
    {
        return {};
    }
    const int64_t available = length - delay;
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

    if (!halvex::pairSamplesFinite(pair.input.get(), pair.target.get(), static_cast<size_t>(n)))
    {
        return {};
    }

    // A silent channel has no peak to normalise by and would train on NaN.
    if (halvex::allZero(pair.input.get(), static_cast<size_t>(n)))
    {
        std::cout << "error: the input channel (left) is silent." << std::endl;
        return {};
    }
    if (halvex::allZero(pair.target.get(), static_cast<size_t>(n)))
    {
        std::cout << "error: the target channel (right) is silent." << std::endl;
        return {};
    }
    pair.blockCount = n / kBlockSize;
    return pair;
}

} // namespace drux
