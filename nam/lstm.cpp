/*
 * Runs a stack of LSTM cells one sample at a time: the first cell gets the sample and each later
 * cell gets the hidden state of the one below. A linear head then reads the top cell's hidden
 * state. Each cell keeps its input and hidden state in one vector, so a single gemm against its 4h
 * x (in + h) matrix gives all the gate inputs. The constructor checks the weight count before
 * reading anything, then the cells and the head consume the array in order through one
 * WeightReader.
 */
#include "nam/lstm.h"

#include "nam/activations.h"
#include "nam/kernels.h"

#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>

namespace nam
{
namespace lstm
{
namespace
{

inline float sigmoid(float v)
{
    return 1.0f / (1.0f + std::exp(-v));
}

inline float fastSigmoid(float v)
{
    // Uses sigmoid(v) = (tanh(v/2) + 1) / 2, so the fast path shares the fast tanh approximation.
    return (activations::fastTanh(0.5f * v) + 1.0f) * 0.5f;
}

long long cellWeightCount(long long in, long long hidden)
{
    // Counts the gate matrix, the gate bias, then the initial hidden and cell states. With input 1
    // and hidden 8 this is 288 + 32 + 16 = 336 values.
    return 4 * hidden * (in + hidden) + 4 * hidden + 2 * hidden;
}

} // namespace

LSTMCell::LSTMCell(int inputSize, int hiddenSize, WeightReader& reader)
    : inputSize(inputSize), hiddenSize(hiddenSize)
{
    const int rows = 4 * hiddenSize;
    const int columns = inputSize + hiddenSize;
    weights.resize(rows, columns);
    // Values are read row by row from the file. Eigen stores the matrix column-major with column
    // stride rows, which is what the GemmTerm passes as lda.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            weights(r, c) = reader.next();
    bias.resize(rows);
    for (int r = 0; r < rows; ++r)
        bias(r) = reader.next();
    inputAndHidden = Eigen::VectorXf::Zero(columns);
    for (int j = 0; j < hiddenSize; ++j)
        inputAndHidden(inputSize + j) = reader.next();
    cellState.resize(hiddenSize);
    for (int j = 0; j < hiddenSize; ++j)
        cellState(j) = reader.next();
    gateInputs = Eigen::VectorXf::Zero(rows);
}

void LSTMCell::process(const float* x, bool fastGates)
{
    for (int i = 0; i < inputSize; ++i)
        inputAndHidden(i) = x[i];
    const int rows = 4 * hiddenSize;
    const kernels::GemmTerm term{weights.data(), rows, inputAndHidden.data(),
                                 static_cast<int>(inputAndHidden.size()),
                                 static_cast<int>(inputAndHidden.size())};
    // The gate inputs are computed from the previous hidden state before the loops below overwrite
    // it in place.
    kernels::gemm(gateInputs.data(), rows, rows, 1, &term, 1, bias.data(), nullptr, 0);

    const int h = hiddenSize;
    const float* g = gateInputs.data();
    float* c = cellState.data();
    float* hidden = inputAndHidden.data() + inputSize;
    if (!fastGates)
    {
        // Gates by position: g[0, h) scales the candidate g[2h, 3h), g[h, 2h) scales the old cell
        // state, and g[3h, 4h) scales tanh of the new cell state. The cell loop finishes before
        // any hidden value is written.
        for (int j = 0; j < h; ++j)
            c[j] = sigmoid(g[j]) * std::tanh(g[2 * h + j]) + sigmoid(g[h + j]) * c[j];
        for (int j = 0; j < h; ++j)
            hidden[j] = sigmoid(g[3 * h + j]) * std::tanh(c[j]);
    }
    else
    {
        for (int j = 0; j < h; ++j)
            c[j] = fastSigmoid(g[j]) * activations::fastTanh(g[2 * h + j]) +
                   fastSigmoid(g[h + j]) * c[j];
        for (int j = 0; j < h; ++j)
            hidden[j] = fastSigmoid(g[3 * h + j]) * activations::fastTanh(c[j]);
    }
}

Eigen::VectorXf LSTMCell::hiddenState() const
{
    return inputAndHidden.tail(hiddenSize);
}

const float* LSTMCell::hiddenData() const
{
    return inputAndHidden.data() + inputSize;
}

LSTM::LSTM(int numLayers, int inputSize, int hiddenSize, const std::vector<float>& weightArray,
           double expectedSampleRate, bool fastGates)
    : DSP(expectedSampleRate), fastGates(fastGates)
{
    if (numLayers < 0 || hiddenSize < 0 || inputSize < 0)
        throw std::runtime_error("LSTM sizes must not be negative");
    if (numLayers > 0 && inputSize != 1)
        throw std::runtime_error("LSTM input_size must be 1 (the model takes one sample), got " +
                                 std::to_string(inputSize));
    if (numLayers > 0 && hiddenSize == 0)
        throw std::runtime_error("LSTM hidden_size must be at least 1");
    long long needed = hiddenSize + 1LL;
    // Stops adding once the array is already too short, which keeps the sum bounded for huge layer
    // counts. With 2 layers, input 1 and hidden 8, the total is 9 + 336 + 560 = 905.
    for (int k = 0; k < numLayers && needed <= static_cast<long long>(weightArray.size()); ++k)
        needed += cellWeightCount(k == 0 ? inputSize : hiddenSize, hiddenSize);
    if (needed > static_cast<long long>(weightArray.size()))
        throw std::runtime_error(
            "LSTM weight array is too short: " + std::to_string(weightArray.size()) +
            " values for the configured layers");

    WeightReader reader(weightArray);
    input.resize(1);
    cells.reserve(static_cast<size_t>(numLayers));
    for (int k = 0; k < numLayers; ++k)
        cells.emplace_back(k == 0 ? inputSize : hiddenSize, hiddenSize, reader);
    headWeights.resize(hiddenSize);
    for (int j = 0; j < hiddenSize; ++j)
        headWeights(j) = reader.next();
    headBias = reader.next();
}

int LSTM::warmUpSampleCount()
{
    // Warms up with half a second of silence at the trained rate, so 48000 Hz gives 24000 samples.
    // A missing rate (-1.0) or NaN fails the test and gives 1.
    const double half = 0.5 * expectedSampleRate;
    // Out-of-range rates would make the conversion undefined.
    if (!(half >= 1.0))
        return 1;
    if (half >= static_cast<double>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(half);
}

float LSTM::processSample(float x)
{
    // With no layers the model is the identity, and the head values read from the array are
    // ignored.
    if (cells.empty())
        return x;
    input(0) = x;
    cells[0].process(input.data(), fastGates);
    for (size_t k = 1; k < cells.size(); ++k)
        cells[k].process(cells[k - 1].hiddenData(), fastGates);
    const Eigen::Index h = headWeights.size();
    float sum = 0.0f;
    if (h > 0)
        sum = headWeights.dot(Eigen::Map<const Eigen::VectorXf>(cells.back().hiddenData(), h));
    return headBias + sum;
}

void LSTM::processSamples(const float* in, float* out, int numFrames)
{
    for (int i = 0; i < numFrames; ++i)
        out[i] = processSample(in[i]);
}

} // namespace lstm
} // namespace nam
