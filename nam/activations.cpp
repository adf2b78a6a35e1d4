/*
 * Implements in-place element-wise activations and a fixed name-to-object registry. The matrix
 * overloads of Activation turn each case into a pointer and a count and pass it to the virtual
 * float* apply, which each subclass fills in with a plain loop or a kernels:: routine. The six
 * objects and the map are namespace-scope statics built once; findActivation hands out borrowed
 * pointers to them, and activationNameFor only rewrites a name before that lookup.
 */
#include "nam/activations.h"

#include "nam/kernels.h"

#include <string>
#include <unordered_map>

namespace nam
{
namespace activations
{

void Activation::apply(Eigen::MatrixXf& matrix, Eigen::Index firstColumn, Eigen::Index columnCount)
{
    if (columnCount <= 0 || matrix.rows() == 0)
        return;
    // Eigen's default column-major storage keeps whole columns adjacent, so columns firstColumn
    // onward are rows x columnCount floats from the first one; for example 8 rows and 3 columns
    // give 24 values.
    apply(matrix.col(firstColumn).data(), static_cast<int>(matrix.rows() * columnCount));
}

void Activation::apply(Eigen::MatrixXf& matrix, Eigen::Index column, Eigen::Index firstRow,
                       Eigen::Index rowCount)
{
    if (rowCount <= 0)
        return;
    // Within one column the rows are adjacent, so the run starts firstRow floats into that column.
    apply(matrix.col(column).data() + firstRow, static_cast<int>(rowCount));
}

void Activation::apply(Eigen::MatrixXf& matrix)
{
    if (matrix.size() == 0)
        return;
    apply(matrix.data(), static_cast<int>(matrix.size()));
}

void ActivationTanh::apply(float* data, int count)
{
    for (int i = 0; i < count; ++i)
        data[i] = std::tanh(data[i]);
}

void ActivationHardTanh::apply(float* data, int count)
{
    kernels::hardTanh(data, count);
}

void ActivationFastTanh::apply(float* data, int count)
{
    kernels::fastTanh(data, count);
}

void ActivationReLU::apply(float* data, int count)
{
    kernels::relu(data, count);
}

void ActivationLeakyReLU::apply(float* data, int count)
{
    kernels::leakyRelu(data, count);
}

void ActivationSigmoid::apply(float* data, int count)
{
    for (int i = 0; i < count; ++i)
        data[i] = 1.0f / (1.0f + std::exp(-data[i]));
}

namespace
{
// Defined in this order in one translation unit, so the objects exist before
// the registry that points at them.
ActivationTanh tanhObject;
ActivationHardTanh hardTanhObject;
ActivationFastTanh fastTanhObject;
ActivationReLU reluObject;
ActivationLeakyReLU leakyReluObject;
ActivationSigmoid sigmoidObject;

using ActivationRegistry = std::unordered_map<std::string, Activation*>;

ActivationRegistry makeRegistry()
{
    ActivationRegistry registry;
    registry.emplace("Tanh", &tanhObject);
    registry.emplace("Hardtanh", &hardTanhObject);
    registry.emplace("Fasttanh", &fastTanhObject);
    registry.emplace("ReLU", &reluObject);
    registry.emplace("LeakyReLU", &leakyReluObject);
    registry.emplace("Sigmoid", &sigmoidObject);
    return registry;
}

// Built during static initialisation, after the objects above, and never changed afterwards, so
// lookups only read it.
const ActivationRegistry activationRegistry = makeRegistry();
} // namespace

Activation* findActivation(const std::string& name)
{
    auto found = activationRegistry.find(name);
    return found == activationRegistry.end() ? nullptr : found->second;
}

std::string activationNameFor(const std::string& name, bool fastTanh)
{
    // Only the exact name Tanh is swapped; Hardtanh or a lower-case tanh passes through unchanged.
    return fastTanh && name == "Tanh" ? "Fasttanh" : name;
}

} // namespace activations
} // namespace nam
