#pragma once

#include "common/file_naming.h"

namespace drux
{

// Turns the run's source model (<folder>/<name>.nam) into its training pair
// (<folder>/<name>_am3.wav): left a built-in training signal, right the NAM
// model's rendering of it (with the fast tanh), as a stereo float WAV at the
// model's rate. 0 when a pair is in place (made now or already there), -1 on
// every failure; never leaves a partial pair. rendered (when given) tells
// whether this call made the pair.
int preprocessNamToAm3(const halvex::RunFiles& files, bool* rendered = nullptr);

} // namespace drux
