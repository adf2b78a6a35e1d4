#pragma once

#include "first_trainer/training_pair.h"

#include <torch/torch.h>

#include <stdexcept>

namespace morvik
{

// Thrown when a dataset cannot be normalised because a channel is silent.
class DatasetError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Training examples of one pair on the training device: example k is the
// input window [1, 1342] (573 samples of history, zeros before the start,
// then frame k) and the target frame [1, 769]. Each tensor is divided by its
// own peak. Needs frameCount x 769 samples in each array and a channel that
// is not all zeros (DatasetError otherwise).
class AudioDataset : public torch::data::datasets::Dataset<AudioDataset>
{
public:
    AudioDataset(const float* inputSamples, const float* targetSamples, int32_t frameCount,
                 bool useCuda);

    torch::data::Example<> get(size_t index) override;
    torch::optional<size_t> size() const override;

    torch::Tensor input;
    torch::Tensor target;
    int32_t frameCount = 0;
    bool useCuda = false;
};

} // namespace morvik
