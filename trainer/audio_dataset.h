#pragma once

#include <torch/torch.h>

namespace drux
{

// Training examples for libtorch's data API: one per 512-sample block, data
// being the block's input with receptiveField samples of history in front
// (zeros before the start), [1, receptiveField + 512], and target the block's
// 512 target samples, [1, 512]. Both signals are divided by their peaks,
// which the run keeps for its check render and loudness record.
class AudioDataset : public torch::data::datasets::Dataset<AudioDataset>
{
public:
    // input and target hold blockCount x 512 samples, read only here.
    AudioDataset(const float* input, const float* target, int blockCount, int receptiveField,
                 bool useCuda);

    torch::data::Example<> get(size_t index) override;
    torch::optional<size_t> size() const override;

    torch::Tensor inputWindows;
    torch::Tensor targetBlocks;
    int blockCount = 0;
    bool useCuda = false;
    // Largest absolute input and target sample before the division.
    float inputPeak = 1.0f;
    float targetPeak = 1.0f;
};

// The training run's loader over examples: stacked into batches of batchSize,
// in random order.
inline auto makeTrainingLoader(AudioDataset&& examples, int batchSize)
{
    return torch::data::make_data_loader<torch::data::samplers::RandomSampler>(
        std::move(examples).map(torch::data::transforms::Stack<>()),
        torch::data::DataLoaderOptions().batch_size(batchSize));
}

} // namespace drux
