#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace morvik::test
{

// A fresh empty folder under the system temporary folder, removed on
// destruction.
class TemporaryFolder
{
public:
    const std::string& path() const
    {
        return scratch.path;
    }
    // A training folder named name inside this folder (created).
    std::string makeTrainingFolder(const std::string& name) const;

private:
    ScratchFolder scratch;
};

// Writes a WAV through WavAiffFile; 32-bit keeps every float exact.
void writeWav(const std::string& path, const std::vector<std::vector<float>>& channels,
              uint32_t sampleRate, int32_t bitDepth = 32);

// Writes folder/<trainName>.wav as a two-channel pair.
void writePair(const std::string& folder, const std::vector<float>& left,
               const std::vector<float>& right, uint32_t sampleRate = 44100);

// The standard output and exit status of a finished program.
struct ProgramResult
{
    std::string output;
    int exitCode = 0;
    // Renames into place of the watched file while the program ran.
    int renamesIntoPlace = 0;
};

// Runs program with the given arguments (no shell, one compute thread) and
// collects its output.
// When watchFolder is given, counts the renames of watchName into it.
ProgramResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& watchFolder = "", const std::string& watchName = "");

std::vector<std::string> splitLines(const std::string& text);

} // namespace morvik::test
