#pragma once

#include <string>
#include <vector>

namespace halvex
{

// Splits text at every occurrence of delimiter (which must not be empty),
// keeping empty pieces: "a?b?" gives a, b and "". Always at least one piece.
std::vector<std::string> splitString(const std::string& text, const std::string& delimiter);

// The text up to its first line feed: a library's message as one console line.
std::string firstLine(const std::string& text);

} // namespace halvex
