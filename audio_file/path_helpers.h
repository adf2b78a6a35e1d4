#pragma once

#include <string>

namespace halvex
{

// The platform's path separator: "/" here, "\\" on Windows.
const std::string& pathSeparator();

// The path with the platform separator appended.
std::string appendPathSeparator(const std::string& path);

// The text after the last separator, or the whole path when it holds none;
// a path ending in the separator gives an empty name.
std::string lastPathComponent(const std::string& path);

} // namespace halvex
