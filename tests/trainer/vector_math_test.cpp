/*
 * Checks the float functions expOf, sigmoidOf and tanhOf against double-precision references. A
 * table of cases pairs each function's scalar and vector forms with its reference, argument range
 * and error bound. One test measures the scalar form's worst error in units in the last place over
 * a bit-pattern sweep of floats. A second requires the vector form to reproduce the scalar bits
 * lane by lane, and a third checks infinities, signed zero and NaN.
 */
#include "trainer/vector_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace drux
{
namespace
{

float floatFromBits(uint32_t bits)
{
    float v = 0.0f;
    // memcpy reinterprets the bits without breaking the aliasing rules that a pointer cast would.
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Distance from the exact value in units of the last place of the exact
// value rounded to float.
double unitsInLastPlace(float got, double exact)
{
    const float rounded = static_cast<float>(exact);
    // The unit is the gap from the rounded value's magnitude to the next float up, so the sign
    // does not matter: for an exact 1.0 it is 2^-23, and a result off by 2.4e-7 counts as about 2
    // units.
    const double unit = static_cast<double>(std::nextafter(std::fabs(rounded), INFINITY)) -
                        std::fabs(rounded);
    return std::fabs(got - exact) / unit;
}

// Every 997th float of [-limit, limit] by bit pattern: about a million
// arguments spread evenly over every exponent, down to the subnormals.
std::vector<float> argumentsUpTo(float limit)
{
    uint32_t top = 0;
    std::memcpy(&top, &limit, sizeof top);
    std::vector<float> values;
    // Positive float bit patterns grow with the value, so fixed steps of 997 give every exponent
    // the same share of arguments; bits 0 yields both +0 and -0.
    for (uint32_t bits = 0; bits <= top; bits += 997)
    {
        values.push_back(floatFromBits(bits));
        values.push_back(-floatFromBits(bits));
    }
    // The limit itself is added because the steps of 997 rarely land on it.
    values.push_back(limit);
    values.push_back(-limit);
    return values;
}

struct FunctionCase
{
    std::string name;
    std::function<float(float)> scalar;
    Floats (*vector)(Floats);
    std::function<double(double)> exact;
    float low;         // arguments checked: [low, high]
    float high;
    double maxUlps;    // error bound, in units in the last place
};

std::vector<FunctionCase> functionCases()
{
    return {
        {"exp", expOf<float>, expOf<Floats>, [](double a) { return std::exp(a); }, -87.0f, 88.0f,
         1.5},
        // Below -80 the result is close to the smallest normal float.
        {"sigmoid", sigmoidOf<float>, sigmoidOf<Floats>,
         [](double a) { return 1.0 / (1.0 + std::exp(-a)); }, -80.0f, 90.0f, 3.0},
        {"tanh", tanhOf<float>, tanhOf<Floats>, [](double a) { return std::tanh(a); }, -90.0f,
         90.0f, 2.5},
    };
}

TEST(VectorMath, AccurateToAFewUnitsInTheLastPlaceOverTheFloatRange)
{
    for (const FunctionCase& c : functionCases())
    {
        SCOPED_TRACE(c.name);
        double worst = 0.0;
        float worstAt = 0.0f;
        // The sweep is symmetric, so it runs to the larger end and skips whatever lies outside the
        // case's range, such as [-88, -87) for exp.
        for (const float a : argumentsUpTo(std::max(-c.low, c.high)))
        {
            if (a < c.low || a > c.high)
            {
                continue;
            }
            const double error = unitsInLastPlace(c.scalar(a), c.exact(a));
            if (error > worst)
            {
                worst = error;
                worstAt = a;
            }
        }
        EXPECT_LE(worst, c.maxUlps) << "worst at " << worstAt;
    }
}

TEST(VectorMath, VectorFormGivesTheScalarFormsBitsInEveryLane)
{
    for (const FunctionCase& c : functionCases())
    {
        SCOPED_TRACE(c.name);
        const std::vector<float> arguments = argumentsUpTo(100.0f);
        // A tail shorter than kFloatsLanes is left out.
        for (size_t i = 0; i + kFloatsLanes <= arguments.size(); i += kFloatsLanes)
        {
            Floats v;
            for (int l = 0; l < kFloatsLanes; ++l)
            {
                v[l] = arguments[i + l];
            }
            const Floats result = c.vector(v);
            for (int l = 0; l < kFloatsLanes; ++l)
            {
                const float expected = c.scalar(arguments[i + l]);
                // Bits are compared rather than values, so NaN lanes and the sign of zero must
                // match as well.
                ASSERT_EQ(std::memcmp(&result[l], &expected, sizeof expected), 0)
                    << "argument " << arguments[i + l];
            }
        }
    }
}

TEST(VectorMath, LimitsInfinitiesAndNotANumber)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(sigmoidOf(inf), 1.0f);
    // At minus infinity sigmoid is only required to be tiny and not negative, not exactly zero.
    EXPECT_LT(sigmoidOf(-inf), 1e-37f);
    EXPECT_GE(sigmoidOf(-inf), 0.0f);
    EXPECT_EQ(tanhOf(inf), 1.0f);
    EXPECT_EQ(tanhOf(-inf), -1.0f);
    EXPECT_TRUE(std::signbit(tanhOf(-0.0f)));
    EXPECT_EQ(tanhOf(0.0f), 0.0f);
    EXPECT_EQ(sigmoidOf(0.0f), 0.5f);
    // expOf must stay finite at infinity and above zero at minus infinity.
    EXPECT_TRUE(std::isfinite(expOf(inf)));
    EXPECT_GT(expOf(-inf), 0.0f);
    for (const float v : {expOf(nan), sigmoidOf(nan), tanhOf(nan)})
    {
        EXPECT_TRUE(std::isnan(v));
    }
    const Floats nans = Floats{} + nan;
    EXPECT_TRUE(std::isnan(sigmoidOf(nans)[3]));
    EXPECT_TRUE(std::isnan(tanhOf(nans)[15]));
}

} // namespace
} // namespace drux
