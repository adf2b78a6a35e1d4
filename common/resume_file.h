#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace halvex
{

// What a run found where it resumes from: a previous model it trains on from.
struct ResumeFile
{
    enum class State
    {
        Missing, // nothing there: the run starts from fresh weights ("no exist <path>")
        Whole,   // a whole model: bytes holds it
        Refused, // something else: refusal is the line that ends the run
    };
    State state = State::Missing;
    std::vector<std::uint8_t> bytes;
    std::string refusal;
};

// Reads the file a run resumes from. Only a whole model of its kind is trained
// from: a regular file of exactly wholeBytes bytes whose weights (the
// little-endian floats from weightsOffset on) are finite numbers and not all
// zero, which no trained model is. Anything else there, be it short, long,
// sparse, a pipe, a device, unreadable, NaN or zeros, is refused with one line
// that names the file and why; the file is neither read past its size nor
// touched.
ResumeFile readResumeFile(const std::string& path, std::size_t wholeBytes,
                          std::size_t weightsOffset);

} // namespace halvex
