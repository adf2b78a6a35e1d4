// Activation functions, the registry and the per-model fast tanh.
#include "nam/activations.h"
#include "nam/kernels.h"
#include "tests/nam/nam_test_helpers.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <set>
#include <vector>

using nam::activations::findActivation;

namespace
{

// These are the registry names in their exact case; the registry test expects six distinct objects
// for them.
const std::vector<std::string> names = {"Tanh", "Hardtanh",  "Fasttanh",
                                        "ReLU", "LeakyReLU", "Sigmoid"};

// Copies the float's bits through memcpy, so comparisons can tell -0 from +0 and one NaN from
// another, which float == cannot.
uint32_t bits(float v)
{
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Takes the vector by value, applies the named activation in place to that copy and returns it, so
// the caller's input is left unchanged.
std::vector<float> applied(const std::string& name, std::vector<float> values)
{
    findActivation(name)->apply(values.data(), static_cast<int>(values.size()));
    return values;
}

// Values around every branch, in a length that leaves a scalar tail after the
// vector steps.
std::vector<float> probeValues()
{
    // Zeros of both signs, the ±1 clamp edges and values just past them, and tiny and huge
    // magnitudes.
    std::vector<float> values = {0.0f,   -0.0f,  1.0f,    -1.0f,  0.5f,   -0.5f,   3.0f,
                                 -3.0f,  7.0f,   10.0f,   -10.0f, 1e-20f, -1e-20f, 1e20f,
                                 -1e20f, 0.999f, -1.001f, 1.001f, 2.5e-3f};
    // Adds 40 steps of 0.21, from -4 up to 4.19, for 59 values in all, which is not a multiple of
    // 4 or 8.
    for (int i = 0; i < 40; ++i)
        values.push_back(-4.0f + 0.21f * i);
    return values;
}

} // namespace

TEST(Activations, RegistryHoldsSixDistinctObjectsUnderExactNames)
{
    std::set<nam::activations::Activation*> objects;
    for (const std::string& name : names)
    {
        ASSERT_NE(findActivation(name), nullptr) << name;
        objects.insert(findActivation(name));
    }
    EXPECT_EQ(objects.size(), 6u);
    // Lookup is exact and case-sensitive; a name in the wrong case, or an empty name, gives
    // nullptr.
    EXPECT_EQ(findActivation("tanh"), nullptr);
    EXPECT_EQ(findActivation("RELU"), nullptr);
    EXPECT_EQ(findActivation(""), nullptr);
}

TEST(Activations, ValuesFromTheirFormulas)
{
    EXPECT_EQ(applied("Hardtanh", {-3, -1, 0.5f, 1, 7}), (std::vector<float>{-1, -1, 0.5f, 1, 1}));
    const std::vector<float> leaky = applied("LeakyReLU", {-2, 0, 3});
    // The negative slope is checked bit for bit against 0.01f times x, not only against -0.02.
    EXPECT_EQ(leaky[0], 0.01f * -2.0f);
    EXPECT_FLOAT_EQ(leaky[0], -0.02f);
    EXPECT_EQ(leaky[1], 0.0f);
    EXPECT_EQ(leaky[2], 3.0f);
    const std::vector<float> relu = applied("ReLU", {-0.0f, 3, -5});
    EXPECT_EQ(bits(relu[0]), bits(0.0f)); // -0.0 becomes +0
    EXPECT_EQ(relu[1], 3.0f);
    EXPECT_EQ(relu[2], 0.0f);
    const std::vector<float> sigmoid = applied("Sigmoid", {0, 2});
    EXPECT_EQ(sigmoid[0], 0.5f);
    EXPECT_EQ(sigmoid[1], 1.0f / (1.0f + std::exp(-2.0f)));

    const std::vector<float> fast = applied("Fasttanh", {0, 1, -1, 10, -10, 1e6f});
    EXPECT_EQ(fast[0], 0.0f);
    EXPECT_NEAR(fast[1], 0.76184f, 5e-6f);
    EXPECT_EQ(fast[2], -fast[1]);
    // Fast tanh is not clamped: it goes past 1 at 10 and reaches about 1.0081 at 1e6, and the
    // negative inputs mirror the positive ones exactly.
    EXPECT_NEAR(fast[3], 1.00033f, 5e-6f);
    EXPECT_EQ(fast[4], -fast[3]);
    EXPECT_NEAR(fast[5], 1.0081f, 1e-4f);
}

TEST(Activations, FastTanhConstantsHaveTheirBitPatterns)
{
    // Pins each literal to its exact bit pattern, so a rewritten constant that rounds to a
    // different float fails here.
    EXPECT_EQ(bits(2.4555075f), 0x401D2709u);
    EXPECT_EQ(bits(0.89322984f), 0x3F64AAB6u);
    EXPECT_EQ(bits(0.82122666f), 0x3F523BE9u);
    EXPECT_EQ(bits(2.4450665f), 0x401C7BF8u);
    EXPECT_EQ(bits(0.8146427f), 0x3F508C6Du);
}

// Vector loops give every value exactly its scalar result, on both kernel sets.
TEST(Activations, EveryValueEqualsItsScalarResult)
{
    for (bool portable : {false, true})
    {
        // true forces the generic kernels and false leaves the default choice, so the same checks
        // run on both kernel sets.
        nam::kernels::forceGenericKernels(portable);
        const std::vector<float> in = probeValues();
        const std::vector<float> fast = applied("Fasttanh", in);
        const std::vector<float> hard = applied("Hardtanh", in);
        const std::vector<float> relu = applied("ReLU", in);
        const std::vector<float> leaky = applied("LeakyReLU", in);
        const std::vector<float> tanh = applied("Tanh", in);
        const std::vector<float> sigmoid = applied("Sigmoid", in);
        for (size_t i = 0; i < in.size(); ++i)
        {
            const float x = in[i];
            EXPECT_EQ(bits(fast[i]), bits(nam::activations::fastTanh(x))) << x;
            // Each expected value keeps the scalar formula's form, so Hardtanh keeps -0.0 as -0.0
            // while ReLU turns it into +0.
            EXPECT_EQ(bits(hard[i]), bits(x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x))) << x;
            EXPECT_EQ(bits(relu[i]), bits(x > 0.0f ? x : 0.0f)) << x;
            EXPECT_EQ(bits(leaky[i]), bits(x > 0.0f ? x : 0.01f * x)) << x;
            EXPECT_EQ(bits(tanh[i]), bits(std::tanh(x))) << x;
            EXPECT_EQ(bits(sigmoid[i]), bits(1.0f / (1.0f + std::exp(-x)))) << x;
        }
    }
    // Puts the default kernels back so the tests that run later are not left on the generic set.
    nam::kernels::forceGenericKernels(false);
}

TEST(Activations, CountZeroAndMatrixFormsTouchOnlyTheirBlock)
{
    std::vector<float> values = {-5, -6};
    // A count of zero writes nothing.
    findActivation("ReLU")->apply(values.data(), 0);
    EXPECT_EQ(values, (std::vector<float>{-5, -6}));

    Eigen::MatrixXf m = Eigen::MatrixXf::Constant(3, 4, -2.0f);
    findActivation("ReLU")->apply(m, 1, 2); // columns 1 and 2
    EXPECT_EQ(m.col(0), Eigen::Vector3f::Constant(-2.0f));
    EXPECT_EQ(m.col(1), Eigen::Vector3f::Zero());
    EXPECT_EQ(m.col(2), Eigen::Vector3f::Zero());
    EXPECT_EQ(m.col(3), Eigen::Vector3f::Constant(-2.0f));
    findActivation("ReLU")->apply(m, 3, 1, 1); // row 1 of column 3
    EXPECT_EQ(m.col(3), Eigen::Vector3f(-2.0f, 0.0f, -2.0f));
    // With no block given, the whole matrix is changed.
    findActivation("ReLU")->apply(m);
    EXPECT_EQ(m, Eigen::MatrixXf::Zero(3, 4));
}

// A model loaded with fast tanh changes nothing for the models loaded after it.
TEST(Activations, FastTanhIsChosenPerModel)
{
    // One channel, one stage: taps {0, 2}, bias 0, head weight 1 and bias 0: y = tanh(2 x).
    const nlohmann::json file = namtest::namFile(
        "ConvNet",
        {{"channels", 1}, {"dilations", {1}}, {"batchnorm", false}, {"activation", "Tanh"}},
        {0.0f, 2.0f, 0.0f, 1.0f, 0.0f});
    const std::vector<float> x = namtest::noise(64, 1.0f, 6);
    // The fast model is loaded first, so the exact model loaded after it shows whether the fast
    // choice carried over into later loads.
    const std::vector<float> fast = namtest::render(*namtest::loadFromJson(file, true), x, 64);
    const std::vector<float> exact = namtest::render(*namtest::loadFromJson(file), x, 64);
    for (size_t i = 0; i < x.size(); ++i)
    {
        EXPECT_FLOAT_EQ(fast[i], nam::activations::fastTanh(2.0f * x[i])) << i;
        EXPECT_FLOAT_EQ(exact[i], std::tanh(2.0f * x[i])) << i;
    }
    // Tanh and Fasttanh are separate registry objects, so choosing fast tanh for one model picks a
    // different object rather than changing the one under Tanh.
    EXPECT_NE(findActivation("Tanh"), findActivation("Fasttanh"));
}
