#pragma once

#include "first_trainer/training_pair.h"

#include <torch/torch.h>

#include <optional>
#include <string>

namespace morvik
{

// Training examples of one pair on the training device: example k is the
// input window [1, 1342] (573 samples of history, zeros before the start,
// then frame k) and the target frame [1, 769]. Each tensor is divided by its
// own peak. Reads frameCount x 769 samples of each array.
class AudioDataset : public torch::data::datasets::Dataset<AudioDataset>
{
public:
    // Nothing, with reason set, when there is no frame or a channel is all
    // zeros (it has no peak to divide by).
    static std::optional<AudioDataset> make(const float* inputSamples, const float* targetSamples,
                                            int32_t frameCount, bool useCuda, std::string& reason);

    torch::data::Example<> get(size_t index) override;
    torch::optional<size_t> size() const override;

    torch::Tensor input;
    torch::Tensor target;
    int32_t frameCount = 0;
    bool useCuda = false;

private:
    AudioDataset(const float* inputSamples, const float* targetSamples, int32_t frameCount,
                 bool useCuda);
};

} // namespace morvik
