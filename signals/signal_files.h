#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvex::signals
{

// Mono 24-bit PCM WAV image (44-byte header): each sample x 8388607, rounded to
// nearest and limited to the 24-bit range.
std::vector<uint8_t> wavPcm24Image(const std::vector<float>& samples, uint32_t rate);

// The samples as 32-bit little-endian floats, no header.
std::vector<uint8_t> rawFloatImage(const std::vector<float>& samples);

// Writes bytes to a temporary file in the target's folder and renames it over
// path, so an interrupted build never leaves a truncated signal. Creates the
// folder when missing. Throws std::runtime_error naming the path on failure.
void writeFileReplacing(const std::string& path, const std::vector<uint8_t>& bytes);

} // namespace halvex::signals
