#pragma once

#include "nam/activations.h"
#include "nam/dilated_conv.h"
#include "nam/dsp.h"
#include "nam/weight_reader.h"

#include <Eigen/Dense>
#include <string>
#include <vector>

namespace nam
{
namespace convnet
{

// Batch normalisation folded into a per-channel scale and offset.
class FoldedBatchNorm
{
public:
    FoldedBatchNorm() = default;
    // Takes C running means, C running variances, C weights, C biases, one epsilon.
    FoldedBatchNorm(WeightReader& reader, int channels);
    // Columns [first, end) become x * scale + offset.
    void process(Eigen::MatrixXf& values, long first, long end) const;

    Eigen::VectorXf scale;
    Eigen::VectorXf offset;
};

// Kernel-2 dilated convolution, optional folded batch norm, activation.
class ConvNetStage
{
public:
    // Throws std::runtime_error when the activation name is unknown.
    void setUp(int inChannels, int outChannels, int dilation, bool batchnorm,
               const std::string& activationName, WeightReader& reader);
    // Output columns c ... c+n-1 from the input around the same columns.
    void process(const Eigen::MatrixXf& input, Eigen::MatrixXf& output, long c, long n) const;

    DilatedConv conv;
    FoldedBatchNorm batchNorm;
    bool hasBatchNorm = false;
    activations::Activation* activation = nullptr;
};

// Channels to one output sample.
struct ConvNetHead
{
    Eigen::VectorXf weights;
    float bias = 0.0f;
};

// Stack of dilated kernel-2 convolutions and a linear head. Each stage's input
// matrix is as wide as the input history and keeps that stage's history.
class ConvNet : public Buffer
{
public:
    // weights per stage: 2 x in x C taps, then C biases or 4C + 1 batch-norm
    // values; then C head weights and the head bias. Throws std::runtime_error
    // for a wrong count, an unknown activation, empty or negative dilations.
    ConvNet(int channels, const std::vector<int>& dilations, bool batchnorm,
            const std::string& activationName, const std::vector<float>& weights,
            double expectedSampleRate);
    ~ConvNet() override = default;

    void processSamples(const float* input, float* output, int numFrames) override;
    int warmUpSampleCount() override;
    void appendInput(const float* input, int numFrames) override;
    void rewindHistory() override;

    std::vector<ConvNetStage> stages;
    std::vector<Eigen::MatrixXf> stageValues;
    std::vector<float> blockOutput;
    ConvNetHead head;
    int warmUpCount = 0;

    // The longest history a stage may ask for; larger dilations are refused
    // rather than sizing gigabytes of buffers.
    static constexpr int maxDilation = 65536;
};

} // namespace convnet
} // namespace nam
