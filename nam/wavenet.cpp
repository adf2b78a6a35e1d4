/*
 * Builds and runs a WaveNet audio model from per-group parameters and a flat weight array. The
 * constructor checks sizes and limits, then counts the weights it needs before allocating
 * anything. It then builds the layer groups and reads weights group by group, ending with the head
 * scale. Each block, processSamples uses the input as the one-row condition and runs the groups in
 * series. Each group's layer output feeds the next group, and each group's head output becomes the
 * next group's head input; row 0 of the last head output, times headScale, is the result. Layers
 * write into column-major history matrices at the group's blockStart, which advances by every
 * block and is rewound, with the needed past copied along, when the next block would not fit.
 */
#include "nam/wavenet.h"

#include "nam/model_limits.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace nam
{
namespace wavenet
{
namespace
{

// Counts of values and columns from file sizes saturate far above anything a
// real weight array holds, so absurd sizes compare as "too many" instead of wrapping.
constexpr long long countLimit = 1LL << 60;

// Callers pass values no larger than countLimit, so a + b stays below 2^61 and cannot wrap before
// the clamp. Sizes are checked non-negative before any of these helpers sees them.
long long saturatedAdd(long long a, long long b)
{
    return std::min(countLimit, a + b);
}

long long saturatedMul(long long a, long long b)
{
    long long product = 0;
    // __builtin_mul_overflow catches a product that wraps a long long. Anything above countLimit
    // is clamped as well, so every result can still be passed safely to saturatedAdd.
    if (__builtin_mul_overflow(a, b, &product) || product > countLimit)
        return countLimit;
    return product;
}

// Gating doubles the conv's outputs. The terms are: the conv's out x channels x kernel weights and
// out biases, the bias-free condition mix, then the channels x channels residual conv and its
// biases. Example: 16 channels, kernel 3, condition 1, not gated gives 768 + 16 + 16 + 256 + 16 =
// 1072.
long long layerWeightCount(long long conditionSize, long long channels, long long kernelSize,
                           bool gated)
{
    const long long out = gated ? 2 * channels : channels;
    long long count = saturatedMul(saturatedMul(out, channels), kernelSize);
    count = saturatedAdd(count, out);
    count = saturatedAdd(count, saturatedMul(out, conditionSize));
    count = saturatedAdd(count, saturatedMul(channels, channels));
    return saturatedAdd(count, channels);
}

// Each layer with dilation d widens the field by (kernelSize - 1) x d. Example: kernel 3 with
// dilations {1, 2, 4} gives 1 + 2 + 4 + 8 = 15 samples.
long long groupReceptiveField(const WaveNetLayerGroupParams& p)
{
    long long field = 1;
    for (int d : p.dilations)
        field = saturatedAdd(field, saturatedMul(p.kernelSize - 1LL, d));
    return field;
}

// Input projection (no bias), every layer, then the head projection and its optional bias: the
// same order WaveNetLayerGroup::setWeights reads them.
long long groupWeightCount(const WaveNetLayerGroupParams& p)
{
    long long count = saturatedMul(p.channels, p.inputSize);
    const long long layer = layerWeightCount(p.conditionSize, p.channels, p.kernelSize, p.gated);
    count = saturatedAdd(count, saturatedMul(layer, static_cast<long long>(p.dilations.size())));
    count = saturatedAdd(count, saturatedMul(p.headSize, p.channels));
    return saturatedAdd(count, p.headBias ? p.headSize : 0);
}

void refuse(size_t group, const std::string& what)
{
    throw std::runtime_error("WaveNet layer group " + std::to_string(group) + ": " + what);
}

// Sizes the model would otherwise use unchecked. The model feeds one input
// sample and one condition row; each group feeds the next its channels.
void checkSizes(const std::vector<WaveNetLayerGroupParams>& groups)
{
    if (groups.empty())
        throw std::runtime_error("WaveNet needs at least one layer group");
    for (size_t i = 0; i < groups.size(); ++i)
    {
        const WaveNetLayerGroupParams& p = groups[i];
        // Group i adds its layers' activations into the previous group's head output, so its
        // channel count must equal that head size.
        if (i > 0 && p.channels != groups[i - 1].headSize)
            throw std::runtime_error("channels of layer " + std::to_string(i) + " (" +
                                     std::to_string(p.channels) +
                                     ") doesn't match head_size of preceding layer (" +
                                     std::to_string(groups[i - 1].headSize) + "!\n");
        if (p.channels < 0 || p.headSize < 0)
            refuse(i, "channels and head_size must not be negative");
        if (p.kernelSize < 1)
            refuse(i, "kernel_size must be at least 1");
        if (p.dilations.empty())
            refuse(i, "dilations must not be empty");
        for (int d : p.dilations)
            if (d < 0)
                refuse(i, "dilations must not be negative");
        // Only a one-row condition is supported, matching the single row setConditionInput fills.
        if (p.conditionSize != 1)
            refuse(i, "condition_size must be 1, got " + std::to_string(p.conditionSize));
        // Group 0 projects the one-row input; later groups project the previous group's layer
        // output, which has that group's channel count.
        const int feed = i == 0 ? 1 : groups[i - 1].channels;
        if (p.inputSize != feed)
            refuse(i, "input_size must be " + std::to_string(feed) + ", got " +
                          std::to_string(p.inputSize));
        if (activations::findActivation(p.activation) == nullptr)
            refuse(i, "unknown activation \"" + p.activation + "\"");
    }
    // processSamples reads row 0 of the last head output, so that output needs at least one row.
    if (groups.back().headSize < 1)
        refuse(groups.size() - 1, "head_size of the last group must be at least 1");
}

// Each layer keeps a channels x (field + historyLength - 1) history matrix.
void checkLimits(const std::vector<WaveNetLayerGroupParams>& groups)
{
    // Groups chain, so the model's field adds each group's field minus the one current sample they
    // share. The byte estimate counts 4-byte floats. Example: 10 layers of 16 channels with field
    // 15 give 4 x 10 x 16 x 65550, about 42 MB.
    long long field = 1;
    double bytes = 0.0;
    for (const WaveNetLayerGroupParams& p : groups)
    {
        const long long groupField = groupReceptiveField(p);
        field = saturatedAdd(field, groupField - 1);
        bytes += 4.0 * static_cast<double>(p.dilations.size()) * p.channels *
                 static_cast<double>(groupField + WaveNetLayerGroup::historyLength - 1);
    }
    checkModelSize("WaveNet", field, bytes);
}

} // namespace

PointwiseConv::PointwiseConv(int inChannels, int outChannels, bool withBias)
    : weights(Eigen::MatrixXf::Zero(outChannels, inChannels)), hasBias(withBias)
{
    if (withBias)
        bias = Eigen::VectorXf::Zero(outChannels);
}

void PointwiseConv::setWeights(WeightReader& reader)
{
    // Fills weights(r, c) in row order whatever Eigen's storage order is, so the array is read row
    // by row, with biases after the matrix.
    for (Eigen::Index r = 0; r < weights.rows(); ++r)
        for (Eigen::Index c = 0; c < weights.cols(); ++c)
            weights(r, c) = reader.next();
    if (hasBias)
        for (Eigen::Index r = 0; r < bias.size(); ++r)
            bias(r) = reader.next();
}

kernels::GemmTerm PointwiseConv::term(const float* input, int inputStride) const
{
    return {weights.data(), static_cast<int>(weights.rows()), input, inputStride,
            static_cast<int>(weights.cols())};
}

const float* PointwiseConv::biasData() const
{
    return hasBias ? bias.data() : nullptr;
}

WaveNetLayer::WaveNetLayer(int conditionSize, int channels, int kernelSize, int dilation,
                           const std::string& activationName, bool isGated)
    : conditionMix(conditionSize, isGated ? 2 * channels : channels, false),
      residualConv(channels, channels, true), gated(isGated)
{
    // When gated, the conv produces twice the channels: one half for the activation, the other for
    // the sigmoid gate.
    conv.setSize(channels, isGated ? 2 * channels : channels, kernelSize, true, dilation);
    activation = activations::findActivation(activationName);
    if (activation == nullptr)
        throw std::runtime_error("Unknown activation \"" + activationName + "\"");
    // "Sigmoid" is never re-pointed, so looking it up once equals looking it up per column.
    gateActivation = activations::findActivation("Sigmoid");
    // Holds one GEMM term per tap plus one for the condition mix; process refills them on every
    // call.
    terms.resize(static_cast<size_t>(kernelSize) + 1);
}

void WaveNetLayer::setWeights(WeightReader& reader)
{
    conv.setWeights(reader);
    conditionMix.setWeights(reader);
    residualConv.setWeights(reader);
}

void WaveNetLayer::resizeForBlock(int blockLength)
{
    const Eigen::Index rows = conv.outChannels();
    // Reallocates only when the shape changes, and a new matrix starts zeroed.
    if (preActivation.rows() != rows || preActivation.cols() != blockLength)
        preActivation = Eigen::MatrixXf::Zero(rows, blockLength);
}

int WaveNetLayer::historyLength() const
{
    // The number of columns before s that the taps reach. Example: kernel 3 with dilation 4 reads
    // back 8 columns.
    return (conv.kernelSize() - 1) * conv.dilation;
}

long long WaveNetLayer::weightCount() const
{
    // Takes the condition size and channel count from the built matrices, so the result agrees
    // with groupWeightCount for the same parameters.
    return layerWeightCount(conditionMix.weights.cols(), residualConv.weights.rows(),
                            conv.kernelSize(), gated);
}

void WaveNetLayer::process(const Eigen::MatrixXf& input, long s, const Eigen::MatrixXf& condition,
                           Eigen::MatrixXf& headInputs, Eigen::MatrixXf& output, long o, int n)
{
    const int channels = static_cast<int>(input.rows());
    const int rows = conv.outChannels();
    const int taps = conv.kernelSize();
    for (int k = 0; k < taps; ++k)
    {
        // Tap k reads column s - d x (taps - 1 - k), and the last tap reads column s itself.
        // Example: 3 taps, dilation 4, s 14 reads columns 6, 10 and 14. Column-major storage puts
        // column c at data + c x channels, so s must be at least historyLength().
        const long column = s + static_cast<long>(conv.dilation) * (k - (taps - 1));
        terms[k] = {conv.weights[k].data(), rows, input.data() + column * channels, channels,
                    channels};
    }
    terms[taps] = conditionMix.term(condition.data(), static_cast<int>(condition.rows()));
    // All taps and the condition mix go into one gemm over n columns, with the conv bias, filling
    // rows x n pre-activations.
    kernels::gemm(preActivation.data(), rows, rows, n, terms.data(), taps + 1, conv.bias.data(),
                  nullptr, 0);

    if (gated)
    {
        // Per column, the first channels rows take the layer's activation and the next channels
        // rows take the sigmoid; gatedProduct then runs over all n columns.
        for (int t = 0; t < n; ++t)
        {
            float* column = preActivation.col(t).data();
            activation->apply(column, channels);
            gateActivation->apply(column + channels, channels);
        }
        kernels::gatedProduct(preActivation.data(), channels, n);
    }
    else
    {
        activation->apply(preActivation);
    }

    // Only the first channels rows of each column, stepping rows floats between columns, go into
    // the head sum.
    kernels::addBlock(headInputs.data(), static_cast<int>(headInputs.rows()), preActivation.data(),
                      rows, channels, n);
    // The residual conv reads those same first channels rows. The layer's own input columns from s
    // are passed to gemm with it, and n columns are written starting at column o of output.
    const kernels::GemmTerm residual = residualConv.term(preActivation.data(), rows);
    kernels::gemm(output.data() + o * output.rows(), static_cast<int>(output.rows()), channels, n,
                  &residual, 1, residualConv.biasData(), input.data() + s * channels, channels);
}

WaveNetLayerGroup::WaveNetLayerGroup(const WaveNetLayerGroupParams& p)
    : inputProjection(p.inputSize, p.channels, false),
      headProjection(p.channels, p.headSize, p.headBias), fieldLength(groupReceptiveField(p))
{
    layers.reserve(p.dilations.size());
    for (int d : p.dilations)
        layers.emplace_back(p.conditionSize, p.channels, p.kernelSize, d, p.activation, p.gated);
    // A field this long refuses every block (resizeForBlock), so it gets no histories.
    const long long columns = fieldLength <= historyLength ? fieldLength + historyLength - 1 : 0;
    layerHistories.reserve(layers.size());
    for (size_t j = 0; j < layers.size(); ++j)
        layerHistories.push_back(Eigen::MatrixXf::Zero(p.channels, columns));
    blockStart = static_cast<int>(std::min<long long>(fieldLength - 1, columns));
}

void WaveNetLayerGroup::setWeights(WeightReader& reader)
{
    inputProjection.setWeights(reader);
    for (WaveNetLayer& layer : layers)
        layer.setWeights(reader);
    headProjection.setWeights(reader);
}

void WaveNetLayerGroup::resizeForBlock(int blockLength)
{
    // Requires field + blockLength <= historyLength, so that after a rewind to field - 1 the block
    // still fits in the history. Example: field 15 allows blocks of up to 65521 samples.
    if (fieldLength > historyLength - blockLength)
        throw std::runtime_error("Asked to accept a buffer of " + std::to_string(blockLength) +
                                 " samples, but the buffer is too short (" +
                                 std::to_string(historyLength) +
                                 ") to get out of the recptive field (" +
                                 std::to_string(fieldLength) + "); copy errors could occur!\n");
    for (WaveNetLayer& layer : layers)
        layer.resizeForBlock(blockLength);
}

void WaveNetLayerGroup::rewindLayerHistories()
{
    // For each layer, copies the e columns just before blockStart to the columns just before field
    // - 1, then restarts there, so each layer keeps exactly the past its taps read. memmove is
    // used because both ranges lie in one matrix.
    const long destinationEnd = static_cast<long>(fieldLength) - 1;
    for (size_t j = 0; j < layers.size(); ++j)
    {
        const long e = layers[j].historyLength();
        Eigen::MatrixXf& history = layerHistories[j];
        const long rows = history.rows();
        // A kernel of 1 or a dilation of 0 needs no past, and a zero-channel history has nothing
        // to move.
        if (e > 0 && rows > 0)
            std::memmove(history.data() + (destinationEnd - e) * rows,
                         history.data() + (blockStart - e) * rows, sizeof(float) * e * rows);
    }
    blockStart = static_cast<int>(destinationEnd);
}

void WaveNetLayerGroup::process(const Eigen::MatrixXf& layerInputs,
                                const Eigen::MatrixXf& condition, Eigen::MatrixXf& headInputs,
                                Eigen::MatrixXf& layerOutputs, Eigen::MatrixXf& headOutputs, int n)
{
    Eigen::MatrixXf& first = layerHistories[0];
    const kernels::GemmTerm projection =
        inputProjection.term(layerInputs.data(), static_cast<int>(layerInputs.rows()));
    // The input projection writes n columns at blockStart of the first history. Each layer then
    // reads its own history and writes the next one at the same columns; the last layer writes
    // layerOutputs from column 0.
    kernels::gemm(first.data() + static_cast<long>(blockStart) * first.rows(),
                  static_cast<int>(first.rows()), static_cast<int>(first.rows()), n, &projection, 1,
                  nullptr, nullptr, 0);
    for (size_t j = 0; j < layers.size(); ++j)
    {
        const bool last = j + 1 == layers.size();
        layers[j].process(layerHistories[j], blockStart, condition, headInputs,
                          last ? layerOutputs : layerHistories[j + 1], last ? 0 : blockStart, n);
    }
    const kernels::GemmTerm head =
        headProjection.term(headInputs.data(), static_cast<int>(headInputs.rows()));
    // Turns the head sum built up by the layers into this group's head output, using headBias when
    // there is one.
    kernels::gemm(headOutputs.data(), static_cast<int>(headOutputs.rows()),
                  static_cast<int>(headOutputs.rows()), n, &head, 1, headProjection.biasData(),
                  nullptr, 0);
}

long long WaveNetLayerGroup::weightCount() const
{
    // Counts from the built sizes; when there is no head bias, the empty bias vector adds zero.
    long long count = inputProjection.weights.size();
    for (const WaveNetLayer& layer : layers)
        count += layer.weightCount();
    return count + headProjection.weights.size() + headProjection.bias.size();
}

long long WaveNetLayerGroup::receptiveField() const
{
    return fieldLength;
}

WaveNet::WaveNet(const std::vector<WaveNetLayerGroupParams>& params, float scale, bool withHead,
                 const std::vector<float>& weights, double expectedSampleRate)
    : DSP(expectedSampleRate), headScale(scale)
{
    if (withHead)
        throw std::runtime_error("Head not implemented!");
    // Sizes are checked before limits, so checkLimits only sees non-negative values.
    checkSizes(params);
    checkLimits(params);

    // Count before building anything, so no buffer is sized from a file whose
    // weights cannot fill it and nothing is read past the array.
    long long needed = 1;
    for (const WaveNetLayerGroupParams& p : params)
        needed = saturatedAdd(needed, groupWeightCount(p));
    const long long provided = static_cast<long long>(weights.size());
    if (needed > provided)
        throw std::runtime_error("Weight mismatch: provided " + std::to_string(provided) +
                                 " weights, but the model expects more.");
    if (needed < provided)
        throw std::runtime_error("Weight mismatch: assigned " + std::to_string(needed) +
                                 " weights, but " + std::to_string(provided) + " were provided.");

    long long warmUpTotal = 1;
    for (size_t i = 0; i < params.size(); ++i)
    {
        layerGroups.emplace_back(params[i]);
        // Outputs start with zero columns until shapeForBlock sizes them. headSums gets one extra
        // first entry with group 0's channel count, so group i reads headSums[i] and writes
        // headSums[i + 1].
        groupOutputs.emplace_back(params[i].channels, 0);
        if (i == 0)
            headSums.emplace_back(params[0].channels, 0);
        headSums.emplace_back(params[i].headSize, 0);
        // Follows the same chain as checkLimits: 1 plus each group's field minus 1, clamped to int
        // below.
        warmUpTotal = saturatedAdd(warmUpTotal, layerGroups.back().receptiveField() - 1);
    }
    WeightReader reader(weights);
    setWeights(reader);
    warmUpCount =
        static_cast<int>(std::min<long long>(warmUpTotal, std::numeric_limits<int>::max()));
}

void WaveNet::setWeights(WeightReader& reader)
{
    for (WaveNetLayerGroup& group : layerGroups)
        group.setWeights(reader);
    // The head scale is the final value; it is why needed starts at 1.
    headScale = reader.next();
}

int WaveNet::warmUpSampleCount()
{
    return warmUpCount;
}

int WaveNet::conditionChannelCount()
{
    return 1;
}

void WaveNet::setConditionInput(const float* input, int numFrames)
{
    for (int t = 0; t < numFrames; ++t)
        condition(0, t) = input[t];
}

void WaveNet::shapeForBlock(int blockLength)
{
    // The first call always reshapes, because numFrames is positive and shapedBlockLength starts
    // at 0. If a group throws, the stored length is not updated, so the next call tries again.
    if (blockLength == shapedBlockLength)
        return;
    condition.resize(1, blockLength);
    for (Eigen::MatrixXf& m : headSums)
        m.resize(m.rows(), blockLength);
    for (Eigen::MatrixXf& m : groupOutputs)
        m.resize(m.rows(), blockLength);
    for (WaveNetLayerGroup& group : layerGroups)
        group.resizeForBlock(blockLength);
    shapedBlockLength = blockLength;
}

void WaveNet::processSamples(const float* input, float* output, int numFrames)
{
    if (numFrames <= 0)
        return;
    shapeForBlock(numFrames);
    for (WaveNetLayerGroup& group : layerGroups)
        if (group.blockStart + static_cast<long long>(numFrames) > group.layerHistories[0].cols())
            group.rewindLayerHistories();
    setConditionInput(input, numFrames);
    // Group 0's layers add into headSums[0], so it must start each block at zero; later head sums
    // are written by the head projections.
    headSums[0].setZero();
    for (size_t i = 0; i < layerGroups.size(); ++i)
        layerGroups[i].process(i == 0 ? condition : groupOutputs[i - 1], condition, headSums[i],
                               groupOutputs[i], headSums[i + 1], numFrames);
    const Eigen::MatrixXf& last = headSums.back();
    for (int t = 0; t < numFrames; ++t)
        output[t] = headScale * last(0, t);
    // Advancing only now makes this block the past that the next block's taps read.
    for (WaveNetLayerGroup& group : layerGroups)
        group.blockStart += numFrames;
}

} // namespace wavenet
} // namespace nam
