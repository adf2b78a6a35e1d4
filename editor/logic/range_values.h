#pragma once

#include <string>

namespace halvex
{

// What the range editors show and accept. Typed text is read like the
// standard string-to-double conversion: leading blanks skipped, the longest
// leading number taken ("12DB" is 12); no number, a number out of a double's
// range, or NaN gives 0.
double parseTypedValue(const std::string& text);

// A typed lower value: raised to rangeMin, then lowered to the current upper value.
double limitLowerValue(double value, double rangeMin, double upper);
// A typed upper value: lowered to rangeMax, then raised to the current lower value.
double limitUpperValue(double value, double lower, double rangeMax);

// Fixed notation with exactly decimals digits, then unit: (2.5, 1, "DB") -> "2.5DB".
std::string fixedValueText(double value, int decimals, const std::string& unit);
// Up to six significant digits, no trailing zeros, then unit: (12, "DB") -> "12DB".
std::string shortValueText(double value, const std::string& unit);

} // namespace halvex
