#pragma once

#include <string>
#include <vector>

namespace halvex
{

// The most threads a trainer's run takes, however many it is asked for: four
// for each hardware thread of the machine (hardwareThreads 0, a machine that
// does not say: one). Asked for tens of thousands, the thread pools of
// libtorch and of the trainer's kernels took gigabytes and ended the run.
int mostThreads(unsigned hardwareThreads);

// Whether a thread-count variable's value asks for more than most threads:
// the whole value is a thread count as OpenMP takes one (whole numbers above
// 0 joined by "," for nested levels, each with white space around it and an
// optional "+"), and its first count, however many digits it has, is above
// most.
bool asksForMoreThreads(const std::string& value, int most);

// The threads a run takes for a variable's value (nullptr: not set): the
// first count it names, cut to mostThreads(hardwareThreads); one per hardware
// thread when the value is no such count ("0", "-1", "1e3", "2.5", "4x",
// "many", " ", ""), as libtorch would after its own warning.
int threadsForValue(const char* value, unsigned hardwareThreads);

// The variables OpenMP and libtorch take their thread counts from
// (OMP_NUM_THREADS, MKL_NUM_THREADS): each that asks for more than
// mostThreads of this machine, or is no count above 0, is set to what
// threadsForValue gives. Called first thing in a trainer's main, before
// libtorch or OpenMP starts a thread (or reads the variable and prints its
// own warning); returns one warning line for each variable set, e.g.
// "warning: OMP_NUM_THREADS=100000 is more threads than this machine can use;
// the run takes 32." or "warning: OMP_NUM_THREADS=0 is not a thread count
// above 0; the run takes 8."
std::vector<std::string> limitThreadVariables();

} // namespace halvex
