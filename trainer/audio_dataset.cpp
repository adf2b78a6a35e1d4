#include "trainer/audio_dataset.h"

#include "trainer/training_pair.h"

#include <algorithm>

namespace drux
{

namespace
{

// Moves t to the training device, records its absolute peak and divides by it.
// The peak comes from the extremes and the division is in place: abs() and a
// divided copy held the windows, the largest thing a run keeps, three times.
torch::Tensor normalised(torch::Tensor t, bool useCuda, float& peak)
{
    t = t.to(useCuda ? torch::kCUDA : torch::kCPU);
    peak = std::max(t.max().item<float>(), -t.min().item<float>());
    return t.div_(peak);
}

} // namespace

AudioDataset::AudioDataset(const float* input, const float* target, int blockCount_,
                           int receptiveField, bool useCuda_)
    : blockCount(blockCount_), useCuda(useCuda_)
{
    const int64_t samples = static_cast<int64_t>(blockCount) * kBlockSize;
    const auto floats = torch::TensorOptions().dtype(torch::kFloat32);

    targetBlocks = torch::from_blob(const_cast<float*>(target), {blockCount, 1, kBlockSize}, floats)
                       .clone();

    // Windows overlap by receptiveField samples: slide a window of
    // receptiveField + 512 in steps of 512 over the input with zeros in front.
    auto padded = torch::zeros({receptiveField + samples}, floats);
    padded.narrow(0, receptiveField, samples)
        .copy_(torch::from_blob(const_cast<float*>(input), {samples}, floats));
    inputWindows =
        padded.unfold(0, receptiveField + kBlockSize, kBlockSize).contiguous().unsqueeze(1);

    inputWindows = normalised(inputWindows, useCuda, inputPeak);
    targetBlocks = normalised(targetBlocks, useCuda, targetPeak);
}

torch::data::Example<> AudioDataset::get(size_t index)
{
    const auto i = static_cast<int64_t>(index);
    return {inputWindows[i], targetBlocks[i]};
}

torch::optional<size_t> AudioDataset::size() const
{
    return static_cast<size_t>(blockCount);
}

} // namespace drux
