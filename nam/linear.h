#pragma once

#include "nam/dsp.h"

#include <Eigen/Dense>
#include <vector>

namespace nam
{

// FIR filter: output[t] = bias + sum_j taps[j] * x[t - j], taps in file order
// (the first tap weighs the current sample).
class Linear : public Buffer
{
public:
    // weights: receptiveField taps, then the bias when hasBias. Any other count
    // throws std::runtime_error.
    Linear(int receptiveField, bool hasBias, const std::vector<float>& weights,
           double expectedSampleRate);
    ~Linear() override = default;

    void processSamples(const float* input, float* output, int numFrames) override;

    // Taps in reverse file order, so a dot product runs forward in time.
    Eigen::VectorXf weights;
    float bias = 0.0f;
};

} // namespace nam
