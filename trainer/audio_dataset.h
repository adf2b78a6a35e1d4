#pragma once

#include <torch/torch.h>

namespace drux
{

// Largest absolute input and target sample of the pair the last dataset was
// built from; 1.0 until then. Process-wide, read by the check render.
extern float inputPeak;
extern float targetPeak;

// Training examples for libtorch's data API: one per 512-sample block, data
// being the block's input with receptiveField samples of history in front
// (zeros before the start), [1, receptiveField + 512], and target the block's
// 512 target samples, [1, 512]. Both signals are divided by their peaks.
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
};

} // namespace drux
