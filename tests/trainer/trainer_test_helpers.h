#pragma once

#include <string>
#include <vector>

#include "tests/support/test_support.h"

// Writes a two-channel 32-bit float training pair.
void writePair(const std::string& path, const std::vector<float>& left,
               const std::vector<float>& right, unsigned rate = 44100);
