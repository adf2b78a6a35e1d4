#pragma once

#include <string>
#include <vector>

namespace halvex
{

// Splits text at every occurrence of delimiter (which must not be empty),
// keeping empty pieces: "a?b?" gives a, b and "". Always at least one piece.
std::vector<std::string> splitString(const std::string& text, const std::string& delimiter);

} // namespace halvex
