#pragma once

#include "signals/random_source.h"

#include <vector>

namespace halvex::signals
{

// How a string is plucked: decaySeconds is the time the fundamental takes to fall
// by 60 dB; brightness in (0, 1] is the pick's attack (1 bright, small values
// soft and dark).
struct Pluck
{
    double decaySeconds = 2.0;
    double brightness = 0.7;
};

// One Karplus-Strong string at hz, sounding for seconds and then damped within
// 15 ms. Peak 1; callers scale it.
std::vector<double> pluckedNote(double rate, double hz, double seconds, const Pluck& pluck,
                                RandomSource& rng);

// The strings of midiNotes plucked strumSeconds apart in the given order (a down
// strum lists them low to high), mixed, lasting seconds in all.
std::vector<double> strummedChord(double rate, const std::vector<int>& midiNotes, double seconds,
                                  double strumSeconds, const Pluck& pluck, RandomSource& rng);

} // namespace halvex::signals
