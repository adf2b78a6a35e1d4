/*
 * Builds a two-channel 32-bit file at the given rate from the left and right samples, throwing
 * std::runtime_error when saving fails.
 */
#include "tests/trainer/trainer_test_helpers.h"

#include <stdexcept>

#include "audio_file/wav_aiff_file.h"

void writePair(const std::string& path, const std::vector<float>& left,
               const std::vector<float>& right, unsigned rate)
{
    halvex::WavAiffFile file;
    file.samples = {left, right};
    file.sampleRate = rate;
    file.bitDepth = 32;
    if (!file.saveToFile(path))
    {
        throw std::runtime_error("cannot write " + path);
    }
}
