#pragma once

#include <cstdint>

namespace halvex::signals
{

// SplitMix64: a seeded integer generator whose stream is the same on every
// machine, so the generated signals are too.
class RandomSource
{
public:
    explicit RandomSource(uint64_t seed) : state(seed) {}

    uint64_t next();

    // Uniform in [-1, 1), with 53 random bits.
    double uniform();

private:
    uint64_t state;
};

} // namespace halvex::signals
