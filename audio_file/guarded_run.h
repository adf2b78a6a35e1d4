#pragma once

#include <functional>

namespace halvex
{

// Runs a trainer's work and returns its result. An exception that escapes it
// (from libtorch, an allocation, anything) ends the run instead with one
// console line, "error: " and the first line of the exception's text, on a
// line of its own, and the result -1.
int runGuarded(const std::function<int()>& work);

} // namespace halvex
