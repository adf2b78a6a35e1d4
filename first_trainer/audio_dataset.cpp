#include "first_trainer/audio_dataset.h"

#include <cstring>

namespace morvik
{

namespace
{

torch::Tensor normaliseByPeak(const torch::Tensor& tensor, const char* what)
{
    const torch::Tensor peak = tensor.abs().max();
    if (peak.item<float>() == 0.0f)
    {
        throw DatasetError(std::string("the ") + what + " channel is silent");
    }
    return tensor / peak;
}

} // namespace

AudioDataset::AudioDataset(const float* inputSamples, const float* targetSamples,
                           int32_t frameCount, bool useCuda)
    : frameCount(frameCount), useCuda(useCuda)
{
    if (frameCount < 1)
    {
        throw DatasetError("a dataset needs at least one frame");
    }
    torch::Tensor targetHost = torch::zeros({frameCount, 1, frameLength});
    std::memcpy(targetHost.data_ptr<float>(), targetSamples,
                sizeof(float) * static_cast<size_t>(frameCount) * frameLength);

    torch::Tensor inputHost = torch::zeros({frameCount, 1, windowLength});
    float* rows = inputHost.data_ptr<float>();
    // Window 0 has no history before the recording starts: it stays zero.
    std::memcpy(rows + historyLength, inputSamples, sizeof(float) * frameLength);
    for (int64_t k = 1; k < frameCount; ++k)
    {
        std::memcpy(rows + k * windowLength, inputSamples + k * frameLength - historyLength,
                    sizeof(float) * windowLength);
    }

    const torch::Device device = useCuda ? torch::Device(torch::kCUDA) : torch::Device(torch::kCPU);
    input = normaliseByPeak(inputHost.to(device), "input");
    target = normaliseByPeak(targetHost.to(device), "target");
}

torch::data::Example<> AudioDataset::get(size_t index)
{
    return {input[static_cast<int64_t>(index)], target[static_cast<int64_t>(index)]};
}

torch::optional<size_t> AudioDataset::size() const
{
    return static_cast<size_t>(frameCount);
}

} // namespace morvik
