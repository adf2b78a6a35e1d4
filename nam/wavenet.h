#pragma once

#include "nam/activations.h"
#include "nam/dilated_conv.h"
#include "nam/dsp.h"
#include "nam/kernels.h"
#include "nam/weight_reader.h"

#include <Eigen/Dense>
#include <string>
#include <vector>

namespace nam
{
namespace wavenet
{

// Kernel-1 convolution: weights (out x in) times the input, plus an optional bias.
class PointwiseConv
{
public:
    PointwiseConv() = default;
    PointwiseConv(int inChannels, int outChannels, bool hasBias);
    // Takes the matrix row by row, then out biases when there is a bias.
    void setWeights(WeightReader& reader);
    // The GEMM term for weights x (columns of input from its data pointer on).
    kernels::GemmTerm term(const float* input, int inputStride) const;
    const float* biasData() const;

    Eigen::MatrixXf weights;
    Eigen::VectorXf bias;
    bool hasBias = false;
};

// One "layers" entry of a .nam file.
struct WaveNetLayerGroupParams
{
    int inputSize = 0;
    int conditionSize = 0;
    int headSize = 0;
    int channels = 0;
    int kernelSize = 0;
    std::vector<int> dilations;
    std::string activation;
    bool gated = false;
    bool headBias = false;
};

// Dilated convolution plus condition mix, (gated) activation, residual output;
// adds its activations to the group's head sum.
class WaveNetLayer
{
public:
    // Throws std::runtime_error for an unknown activation name.
    WaveNetLayer(int conditionSize, int channels, int kernelSize, int dilation,
                 const std::string& activationName, bool gated);
    void setWeights(WeightReader& reader);
    void resizeForBlock(int blockLength);
    // Reads input columns s ... s+n-1 (and the history before them), writes
    // output columns o ... o+n-1, adds into headInputs.
    void process(const Eigen::MatrixXf& input, long s, const Eigen::MatrixXf& condition,
                 Eigen::MatrixXf& headInputs, Eigen::MatrixXf& output, long o, int n);
    // Columns of history this layer reads in front of the block.
    int historyLength() const;
    // Values setWeights takes.
    long long weightCount() const;

    convnet::DilatedConv conv;
    PointwiseConv conditionMix;
    PointwiseConv residualConv;
    Eigen::MatrixXf preActivation;
    activations::Activation* activation = nullptr;
    bool gated = false;

private:
    activations::Activation* gateActivation = nullptr;
    std::vector<kernels::GemmTerm> terms;
};

// A stack of layers sharing one channel count, with input and head projections.
class WaveNetLayerGroup
{
public:
    explicit WaveNetLayerGroup(const WaveNetLayerGroupParams& params);
    void setWeights(WeightReader& reader);
    // Throws std::runtime_error when the histories cannot hold a block this long.
    void resizeForBlock(int blockLength);
    void rewindLayerHistories();
    void process(const Eigen::MatrixXf& layerInputs, const Eigen::MatrixXf& condition,
                 Eigen::MatrixXf& headInputs, Eigen::MatrixXf& layerOutputs,
                 Eigen::MatrixXf& headOutputs, int n);
    long long weightCount() const;
    long long receptiveField() const;

    int blockStart = 0;
    PointwiseConv inputProjection;
    std::vector<Eigen::MatrixXf> layerHistories;
    std::vector<WaveNetLayer> layers;
    PointwiseConv headProjection;

    // Columns of each history beyond the receptive field.
    static constexpr long long historyLength = 65536;

private:
    long long fieldLength = 1;
};

// Layer groups in series; the last group's head output times headScale is the output.
class WaveNet : public DSP
{
public:
    // Throws std::runtime_error for a non-null head, inconsistent sizes, a
    // weight count that does not match, or an unknown activation.
    WaveNet(const std::vector<WaveNetLayerGroupParams>& layerGroupParams, float headScale,
            bool withHead, const std::vector<float>& weights, double expectedSampleRate);
    ~WaveNet() override = default;

    void processSamples(const float* input, float* output, int numFrames) override;
    int warmUpSampleCount() override;
    virtual int conditionChannelCount();
    virtual void setConditionInput(const float* input, int numFrames);

    void shapeForBlock(int blockLength);
    void setWeights(WeightReader& reader);

    int shapedBlockLength = 0;
    std::vector<WaveNetLayerGroup> layerGroups;
    std::vector<Eigen::MatrixXf> groupOutputs;
    Eigen::MatrixXf condition;
    std::vector<Eigen::MatrixXf> headSums;
    float headScale = 0.0f;
    int warmUpCount = 0;
};

} // namespace wavenet
} // namespace nam
