#include "signals/portable_math.h"

#include <cmath>

namespace halvex::signals
{

namespace
{

constexpr double kHalfPi = 1.57079632679489661923;
constexpr double kLn2 = 0.69314718055994530942;
// log2(10) / 20: decibels to a power of two.
constexpr double kDbToLog2 = 0.16609640474436811739;

// sin(x) for x in [0, pi/2] by its Taylor series up to x^17.
double sineQuarter(double x)
{
    const double x2 = x * x;
    double sum = 1.0 / 355687428096000.0; // 1/17!
    sum = -1.0 / 1307674368000.0 + x2 * sum;
    sum = 1.0 / 6227020800.0 + x2 * sum;
    sum = -1.0 / 39916800.0 + x2 * sum;
    sum = 1.0 / 362880.0 + x2 * sum;
    sum = -1.0 / 5040.0 + x2 * sum;
    sum = 1.0 / 120.0 + x2 * sum;
    sum = -1.0 / 6.0 + x2 * sum;
    sum = 1.0 + x2 * sum;
    return x * sum;
}

} // namespace

double sineOfPhase(uint32_t phase)
{
    constexpr uint32_t quarter = 1u << 30;
    const uint32_t quadrant = phase >> 30;
    uint32_t within = phase & (quarter - 1);
    if (quadrant == 1 || quadrant == 3)
    {
        within = quarter - within; // mirror: sin(pi/2 + x) = sin(pi/2 - x)
    }
    const double value = sineQuarter(static_cast<double>(within) * (kHalfPi / quarter));
    return quadrant >= 2 ? -value : value;
}

uint32_t phaseIncrement(double hz, double rate)
{
    // floor is exact in IEEE arithmetic, unlike the library's transcendental functions.
    const double turns = hz / rate * 4294967296.0;
    return static_cast<uint32_t>(static_cast<uint64_t>(std::floor(turns + 0.5)));
}

double exp2Portable(double x)
{
    const double whole = std::floor(x);
    const double y = (x - whole) * kLn2; // e^y with y in [0, ln 2)
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k <= 18; ++k)
    {
        term = term * y / k;
        sum += term;
    }
    return std::ldexp(sum, static_cast<int>(whole));
}

double dbToGain(double db)
{
    return exp2Portable(db * kDbToLog2);
}

double midiNoteHz(int midiNote)
{
    return 440.0 * exp2Portable((midiNote - 69) / 12.0);
}

double fadeInGain(int64_t i, int64_t length)
{
    if (length <= 0 || i >= length)
    {
        return 1.0;
    }
    if (i <= 0)
    {
        return 0.0;
    }
    // sin^2 over a quarter turn is the raised cosine 0.5 - 0.5 cos(pi i / length).
    const uint32_t phase = static_cast<uint32_t>((static_cast<uint64_t>(i) << 30) / length);
    const double s = sineOfPhase(phase);
    return s * s;
}

} // namespace halvex::signals
