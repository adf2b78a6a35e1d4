/*
 * Builds and runs a stack of kernel-2 dilated convolutions, ending in a linear head that gives one
 * output sample per input sample. The constructor validates the dilations and the model size, and
 * checks the flat weight count before reading anything. Each ConvNetStage then takes its taps and
 * its biases or folded batch norm from one shared WeightReader, and the head comes last. During
 * processing, appendInput grows the Buffer history and reshapes stageValues to match, and
 * processSamples fills the columns from inputOffset through every stage and then the head.
 * rewindHistory moves each stage's last dilation columns back before Buffer rewinds its own.
 */
#include "nam/convnet.h"

#include "nam/model_limits.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace nam
{
namespace convnet
{
namespace
{

// The input history is as long as the largest dilation; every stage keeps a
// channels x history matrix of its own.
int checkedReceptiveField(int channels, const std::vector<int>& dilations)
{
    if (channels < 0)
        throw std::runtime_error("ConvNet channels must not be negative");
    if (dilations.empty())
        throw std::runtime_error("ConvNet needs at least one dilation");
    for (int d : dilations)
        if (d < 0 || d > ConvNet::maxDilation)
            throw std::runtime_error("ConvNet dilation " + std::to_string(d) +
                                     " is outside 0 ... " + std::to_string(ConvNet::maxDilation));
    // history is the largest single dilation, the furthest back any one stage reads; field is one
    // plus the sum of all dilations, the reach of the whole stack. Dilations 1, 2, 4 give history
    // 4 and field 8.
    const int history = *std::max_element(dilations.begin(), dilations.end());
    long long field = 1;
    for (int d : dilations)
        field += d;
    // rows counts the one input row plus channels rows per stage; times 4 bytes per float and the
    // buffer length Buffer::inputBufferLength gives for this history, it estimates the stage
    // matrices' size.
    const double rows = 1.0 + static_cast<double>(dilations.size()) * channels;
    checkModelSize("ConvNet", field, 4.0 * rows * Buffer::inputBufferLength(history, 512));
    return history;
}

// Values the constructor will take, counted before anything is read.
long long expectedWeightCount(int channels, const std::vector<int>& dilations, bool batchnorm)
{
    long long total = 0;
    for (size_t k = 0; k < dilations.size(); ++k)
    {
        const long long in = k == 0 ? 1 : channels;
        // Per stage: 2 taps x in x C, then C biases, or 4C batch-norm values plus one epsilon.
        // With C = 2, dilations 1, 2 and no batch norm, stage one takes 6, stage two 10 and the
        // head 3, for 19 in all.
        total += 2 * in * channels + (batchnorm ? 4LL * channels + 1 : channels);
    }
    return total + channels + 1;
}

} // namespace

FoldedBatchNorm::FoldedBatchNorm(WeightReader& reader, int channels)
{
    Eigen::VectorXf mean(channels), variance(channels), weight(channels), bias(channels);
    for (int c = 0; c < channels; ++c)
        mean(c) = reader.next();
    for (int c = 0; c < channels; ++c)
        variance(c) = reader.next();
    for (int c = 0; c < channels; ++c)
        weight(c) = reader.next();
    for (int c = 0; c < channels; ++c)
        bias(c) = reader.next();
    const float epsilon = reader.next();
    scale.resize(channels);
    offset.resize(channels);
    for (int c = 0; c < channels; ++c)
    {
        // (x - mean) * weight / sqrt(variance + epsilon) + bias equals x * scale + offset with
        // offset = bias - scale * mean, so processing costs one multiply-add per value.
        scale(c) = weight(c) / std::sqrt(epsilon + variance(c));
        offset(c) = bias(c) - scale(c) * mean(c);
    }
}

void FoldedBatchNorm::process(Eigen::MatrixXf& values, long first, long end) const
{
    for (long t = first; t < end; ++t)
        values.col(t) = values.col(t).cwiseProduct(scale) + offset;
}

void ConvNetStage::setUp(int inChannels, int outChannels, int dilation, bool batchnorm,
                         const std::string& activationName, WeightReader& reader)
{
    // The fourth argument is true only without batch norm, which matches expectedWeightCount
    // counting C biases in that case and 4C + 1 batch-norm values otherwise.
    conv.setSize(inChannels, outChannels, 2, !batchnorm, dilation);
    conv.setWeights(reader);
    hasBatchNorm = batchnorm;
    if (batchnorm)
        batchNorm = FoldedBatchNorm(reader, outChannels);
    activation = activations::findActivation(activationName);
    if (activation == nullptr)
        throw std::runtime_error("Unknown activation \"" + activationName + "\"");
}

void ConvNetStage::process(const Eigen::MatrixXf& input, Eigen::MatrixXf& output, long c,
                           long n) const
{
    conv.process(input, output, c, n, c);
    // Batch norm and activation touch only columns c ... c+n-1, the ones just computed, so history
    // columns are never transformed a second time.
    if (hasBatchNorm)
        batchNorm.process(output, c, c + n);
    activation->apply(output, c, n);
}

ConvNet::ConvNet(int channels, const std::vector<int>& dilations, bool batchnorm,
                 const std::string& activationName, const std::vector<float>& weights,
                 double expectedSampleRate)
    : Buffer(checkedReceptiveField(channels, dilations), expectedSampleRate)
{
    const long long needed = expectedWeightCount(channels, dilations, batchnorm);
    // Counting first means a wrong file throws before any value is read.
    if (needed != static_cast<long long>(weights.size()))
        throw std::runtime_error("Didn't touch all the weights when initializing ConvNet\n"
                                 "the architecture takes " +
                                 std::to_string(needed) + " weights; the file holds " +
                                 std::to_string(weights.size()) + ".");
    WeightReader reader(weights);
    stages.resize(dilations.size());
    for (size_t k = 0; k < dilations.size(); ++k)
        stages[k].setUp(k == 0 ? 1 : channels, channels, dilations[k], batchnorm, activationName,
                        reader);
    stageValues.resize(stages.size() + 1);
    head.weights.resize(channels);
    for (int c = 0; c < channels; ++c)
        head.weights(c) = reader.next();
    head.bias = reader.next();
    // The same sum as the field in checkedReceptiveField: one plus every dilation.
    warmUpCount = 1;
    for (int d : dilations)
        warmUpCount += d;
}

int ConvNet::warmUpSampleCount()
{
    return warmUpCount;
}

void ConvNet::appendInput(const float* input, int numFrames)
{
    Buffer::appendInput(input, numFrames);
    const Eigen::Index length = static_cast<Eigen::Index>(inputBuffer.size());
    auto shape = [length](Eigen::MatrixXf& m, Eigen::Index rows)
    {
        // Reallocating zeroes the matrix, so a stage's history is cleared whenever the input
        // buffer length changes and kept otherwise.
        if (m.rows() != rows || m.cols() != length)
            m = Eigen::MatrixXf::Zero(rows, length);
    };
    shape(stageValues[0], 1);
    for (size_t k = 0; k < stages.size(); ++k)
        shape(stageValues[k + 1], stages[k].conv.outChannels());
}

void ConvNet::rewindHistory()
{
    for (size_t k = 0; k < stages.size(); ++k)
    {
        const int d = stages[k].conv.dilation;
        Eigen::MatrixXf& values = stageValues[k];
        // A stage with no dilation keeps no history, and is skipped like one whose matrix is
        // narrower than inputOffset.
        if (d <= 0 || values.cols() < inputOffset)
            continue;
        // Columns are contiguous; with small blocks the ranges can overlap.
        const Eigen::Index rows = values.rows();
        float* data = values.data();
        // The d columns just before inputOffset move to just before column receptiveField, keeping
        // the latest history a dilation-d tap needs at the front of the matrix.
        std::memmove(data + (receptiveField - d) * rows, data + (inputOffset - d) * rows,
                     sizeof(float) * d * rows);
    }
    Buffer::rewindHistory();
}

void ConvNet::processSamples(const float* input, float* output, int numFrames)
{
    if (numFrames <= 0)
        return;
    appendInput(input, numFrames);
    const long c = inputOffset;
    // Only the new columns of stage 0 are filled from the buffer; its older columns hold what
    // earlier blocks copied or the rewind moved.
    std::copy(inputBuffer.begin() + c, inputBuffer.begin() + c + numFrames,
              stageValues[0].data() + c);
    for (size_t k = 0; k < stages.size(); ++k)
        stages[k].process(stageValues[k], stageValues[k + 1], c, numFrames);
    blockOutput.resize(static_cast<size_t>(numFrames));
    const Eigen::MatrixXf& last = stageValues.back();
    for (int i = 0; i < numFrames; ++i)
    {
        float sum = 0.0f;
        // A net with no channels has an empty head, so its output is the bias alone.
        if (head.weights.size() > 0)
            sum = head.weights.dot(last.col(c + i));
        blockOutput[i] = head.bias + sum;
        output[i] = blockOutput[i];
    }
    // Advanced only after all stages and the head, so every stage in this block worked on the same
    // columns c ... c+numFrames-1.
    inputOffset += numFrames;
}

} // namespace convnet
} // namespace nam
