#pragma once

#include "nam/dsp.h"
#include "nam/weight_reader.h"

#include <Eigen/Dense>
#include <vector>

namespace nam
{
namespace lstm
{

// One LSTM cell, I inputs, H hidden units, gates in the order input, forget,
// cell candidate, output. weights: 4H rows of I + H values, row by row; then
// 4H biases, H initial hidden values, H initial cell values.
class LSTMCell
{
public:
    LSTMCell(int inputSize, int hiddenSize, WeightReader& reader);

    // One time step on inputSize values; fastGates takes the fast tanh and
    // the sigmoid built from it for the gates.
    void process(const float* input, bool fastGates);
    Eigen::VectorXf hiddenState() const;
    // The hidden state without a copy.
    const float* hiddenData() const;

    Eigen::MatrixXf weights;
    Eigen::VectorXf bias;
    Eigen::VectorXf inputAndHidden;
    Eigen::VectorXf gateInputs;
    Eigen::VectorXf cellState;

private:
    int inputSize;
    int hiddenSize;
};

// Stacked LSTM cells run sample by sample, then a linear head.
class LSTM : public DSP
{
public:
    // Throws std::runtime_error when the weights are too few, when the first
    // cell would take other than one input, or for zero-width cells.
    // fastGates: every step uses the fast tanh approximations.
    LSTM(int numLayers, int inputSize, int hiddenSize, const std::vector<float>& weights,
         double expectedSampleRate, bool fastGates = false);
    ~LSTM() override = default;

    void processSamples(const float* input, float* output, int numFrames) override;
    // Half a second at the model's rate, at least 1.
    int warmUpSampleCount() override;

    float processSample(float x);

    Eigen::VectorXf headWeights;
    float headBias = 0.0f;
    std::vector<LSTMCell> cells;
    Eigen::VectorXf input;
    bool fastGates = false;
};

} // namespace lstm
} // namespace nam
