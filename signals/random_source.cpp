/*
 * Steps the seeded state by a fixed constant and mixes it with xor-shifts and multiplies; uniform
 * scales the top 53 bits onto [-1, 1).
 */
#include "signals/random_source.h"

namespace halvex::signals
{

uint64_t RandomSource::next()
{
    state += 0x9E3779B97F4A7C15ULL;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

double RandomSource::uniform()
{
    return static_cast<double>(next() >> 11) * (2.0 / 9007199254740992.0) - 1.0;
}

} // namespace halvex::signals
