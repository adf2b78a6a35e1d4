#pragma once

#include <Eigen/Dense>
#include <cmath>
#include <string>

namespace nam
{
namespace activations
{

// Element-wise activation applied in place; one shared object per function,
// owned by the library, never by a model. The registry never changes: fast
// tanh is chosen per model when it is loaded.
class Activation
{
public:
    virtual ~Activation() = default;
    // Replaces each of the count values from data onward by f(value).
    virtual void apply(float* data, int count) = 0;
    // Whole columns firstColumn ... firstColumn + columnCount - 1 of a matrix.
    virtual void apply(Eigen::MatrixXf& matrix, Eigen::Index firstColumn, Eigen::Index columnCount);
    // Rows firstRow ... firstRow + rowCount - 1 of one column.
    virtual void apply(Eigen::MatrixXf& matrix, Eigen::Index column, Eigen::Index firstRow,
                       Eigen::Index rowCount);
    // The whole matrix.
    virtual void apply(Eigen::MatrixXf& matrix);
};

class ActivationTanh : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, int count) override;
};

class ActivationHardTanh : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, int count) override;
};

class ActivationFastTanh : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, int count) override;
};

class ActivationReLU : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, int count) override;
};

class ActivationLeakyReLU : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, int count) override;
};

class ActivationSigmoid : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, int count) override;
};

// Rational tanh approximation; tends to +-1.0081 for large |x|.
inline float fastTanh(float x)
{
    const float a = std::fabs(x);
    const float x2 = x * x;
    const float n = ((0.82122666f * a + 0.89322984f) * x2 + (2.4555075f * a + 2.4555075f)) * x;
    const float d = std::fabs(0.8146427f * x * a + x) * (x2 + 2.4450665f) + 2.4450665f;
    return n / d;
}

// The registry entry of that exact (case-sensitive) name, or null.
Activation* findActivation(const std::string& name);

// The registry name a model uses for the activation its file names: "Tanh"
// becomes "Fasttanh" when the model was loaded with fast tanh, every other
// name stays.
std::string activationNameFor(const std::string& name, bool fastTanh);

} // namespace activations
} // namespace nam
