/*
 * Reads typed numbers for the range editors and keeps a lower or upper bound inside its range and
 * on its own side of the other bound. It also formats values followed by a unit.
 */
#include "editor/logic/range_values.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace halvex
{

double parseTypedValue(const std::string& text)
{
    try
    {
        const double value = std::stod(text);
        // std::stod accepts "nan", which would otherwise pass through as a value; it becomes 0
        // like unreadable text.
        return std::isnan(value) ? 0.0 : value;
    }
    catch (const std::invalid_argument&)
    {
        return 0.0;
    }
    catch (const std::out_of_range&)
    {
        return 0.0;
    }
}

double limitLowerValue(double value, double rangeMin, double upper)
{
    // When rangeMin exceeds upper, upper wins: (5, 10, 8) gives max 10, then min 8.
    return std::min(std::max(value, rangeMin), upper);
}

double limitUpperValue(double value, double lower, double rangeMax)
{
    return std::max(std::min(value, rangeMax), lower);
}

std::string fixedValueText(double value, int decimals, const std::string& unit)
{
    char buffer[64];
    // The digit count is clamped to 0..20 before formatting.
    std::snprintf(buffer, sizeof buffer, "%.*f", std::clamp(decimals, 0, 20), value);
    return buffer + unit;
}

std::string shortValueText(double value, const std::string& unit)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer + unit;
}

} // namespace halvex
