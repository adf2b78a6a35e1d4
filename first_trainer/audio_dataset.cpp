/*
 * Turns two sample arrays into a libtorch dataset of overlapping input windows and target frames,
 * held whole on the chosen device. make checks the frame count and refuses an all-zero channel,
 * then runs the private constructor. The constructor copies, windows, moves and peak-normalises
 * the data, and get only indexes the prepared tensors.
 */
#include "first_trainer/audio_dataset.h"

#include "audio_file/pair_checks.h"

#include <cstring>

namespace morvik
{

std::optional<AudioDataset> AudioDataset::make(const float* inputSamples,
                                               const float* targetSamples, int32_t frameCount,
                                               bool useCuda, std::string& reason)
{
    // A zero or negative count is refused before any size is computed from it.
    if (frameCount < 1)
    {
        reason = "a dataset needs at least one frame";
        return std::nullopt;
    }
    // The windows together cover exactly the first frameCount frames.
    const size_t samples = static_cast<size_t>(frameCount) * frameLength;
    // Input is checked first, so when both channels are silent the reason names the input.
    for (const auto& [channel, what] :
         {std::pair{inputSamples, "input"}, {targetSamples, "target"}})
    {
        if (halvex::allZero(channel, samples))
        {
            reason = std::string("the ") + what + " channel is silent";
            return std::nullopt;
        }
    }
    return AudioDataset(inputSamples, targetSamples, frameCount, useCuda);
}

AudioDataset::AudioDataset(const float* inputSamples, const float* targetSamples,
                           int32_t frameCount, bool useCuda)
    : frameCount(frameCount), useCuda(useCuda)
{
    torch::Tensor targetHost = torch::zeros({frameCount, 1, frameLength});
    std::memcpy(targetHost.data_ptr<float>(), targetSamples,
                sizeof(float) * static_cast<size_t>(frameCount) * frameLength);

    torch::Tensor inputHost = torch::zeros({frameCount, 1, windowLength});
    float* rows = inputHost.data_ptr<float>();
    // Window 0 has no history before the recording starts: it stays zero.
    std::memcpy(rows + historyLength, inputSamples, sizeof(float) * frameLength);
    // Window k starts historyLength samples before frame k. For k = 1 it copies input samples 196
    // to 1537: the last 573 samples of frame 0, then all of frame 1.
    for (int64_t k = 1; k < frameCount; ++k)
    {
        std::memcpy(rows + k * windowLength, inputSamples + k * frameLength - historyLength,
                    sizeof(float) * windowLength);
    }

    const torch::Device device = useCuda ? torch::Device(torch::kCUDA) : torch::Device(torch::kCPU);
    // Peaks from the extremes: abs() would hold a second copy of the windows.
    input = inputHost.to(device);
    // The larger of max and -min is the absolute peak: with extremes 0.5 and -0.8 every sample is
    // divided by 0.8.
    input /= torch::max(input.max(), input.min().neg());
    target = targetHost.to(device);
    target /= torch::max(target.max(), target.min().neg());
}

torch::data::Example<> AudioDataset::get(size_t index)
{
    // Indexing the first dimension yields an input of shape [1, windowLength] and a target of
    // shape [1, frameLength].
    return {input[static_cast<int64_t>(index)], target[static_cast<int64_t>(index)]};
}

torch::optional<size_t> AudioDataset::size() const
{
    return static_cast<size_t>(frameCount);
}

} // namespace morvik
