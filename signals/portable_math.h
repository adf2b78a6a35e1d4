#pragma once

#include <cstdint>

namespace halvex::signals
{

// Elementary functions built from integer steps and IEEE additions and
// multiplications only, so every machine computes the same bits (the C library's
// sin, exp and pow may differ in the last place between platforms).

// sin(2 pi x phase / 2^32), within 1e-11.
double sineOfPhase(uint32_t phase);

// The phase increment per sample of a tone of frequency hz at rate, rounded.
uint32_t phaseIncrement(double hz, double rate);

// 2^x, within a few units in the last place, for |x| < 1000.
double exp2Portable(double x);

// 10^(db / 20).
double dbToGain(double db);

// 440 x 2^((midiNote - 69) / 12).
double midiNoteHz(int midiNote);

// Raised-cosine fade gain for sample i of a fade of length samples: rises from
// 0 at i = 0 towards 1 at i = length.
double fadeInGain(int64_t i, int64_t length);

} // namespace halvex::signals
