#pragma once

#include <functional>

namespace halvex
{

// Runs a trainer's work and returns its result. An exception that escapes it
// (from libtorch, an allocation, anything) ends the run instead with one
// console line, "error: " and the first line of the exception's text, on a
// line of its own, and the result -1. An allocation that fails says instead
// that memory ran out while training (the pair's load reports its own).
int runGuarded(const std::function<int()>& work);

// Makes standard output line-buffered also when it is a file or a pipe (as it
// is on a terminal), so every line reaches the reader when it is printed: the
// editor's log of a run and a run stopped half-way keep every line. Called by
// a trainer before it prints anything.
void printLinesAsTheyCome();

} // namespace halvex
