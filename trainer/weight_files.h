#pragma once

#include "network.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

namespace drux
{

// One equaliser band of an amplifier model: frequency and gain range.
struct EqualiserBand
{
    float frequencyHz = 0.0f;
    float minDb = 0.0f;
    float maxDb = 0.0f;
};

// The 60-byte little-endian header in front of an amplifier model body:
// "AM", version digit, 0, 14-byte zero-filled name, mix, level, highest and
// lowest gain, 2 reserved bytes, then bass, middle and treble bands.
struct AmpParameterBlock
{
    std::array<std::uint8_t, 2> tag{};
    std::uint8_t version = 0;
    std::uint8_t zero = 0;
    std::array<std::uint8_t, 14> name{};
    std::uint8_t mix = 0;
    std::uint8_t level = 0;
    std::uint8_t gainMax = 0;
    std::uint8_t gainMin = 0;
    std::array<std::uint8_t, 2> reserved{};
    EqualiserBand bass;
    EqualiserBand middle;
    EqualiserBand treble;
};

constexpr std::size_t kAmpParameterBlockSize = 60;
constexpr std::size_t kModelNameBytes = 13;

// The header every save of the run writes; all zero until loadWeights.
// Process-wide, like the run it belongs to.
extern AmpParameterBlock currentAmpParameters;

std::array<std::uint8_t, kAmpParameterBlockSize>
encodeAmpParameterBlock(const AmpParameterBlock& block);
AmpParameterBlock
decodeAmpParameterBlock(const std::array<std::uint8_t, kAmpParameterBlockSize>& bytes);

// Copies the first 13 bytes of trainName into name and zero-fills the rest,
// so the name always ends in at least one zero byte.
void stampModelName(AmpParameterBlock& block, const std::string& trainName);

// The header of a new model: "AM", '4' in mode 1 else '3', mix and level
// 100, gains 60 and 30, bands 100/2000/4000 Hz at -6..6 dB, name stamped.
AmpParameterBlock freshAmpParameters(int mode, const std::string& trainName);

// Bytes of the weight body: 6144 (AM3), 7808 (AM4), 4096 (IR 1024), 8192
// (IR 2048); model files add the 60-byte header in the amplifier modes.
std::size_t bodyByteCount(int mode);
std::size_t modelFileByteCount(int mode);

// The network's parameters in body order, each flattened row-major: "fir1",
// GRU all_weights 0 and 1 (and 2, 3 in AM4), "ln", "fir2", "cnn" (AM3);
// "fir1" alone in the impulse-response modes. Views on the parameters.
std::vector<torch::Tensor> bodyArrays(const RNN& network);

// The body as little-endian floats.
std::vector<std::uint8_t> encodeBody(const RNN& network);

// The whole model file of the network's mode: header and body for the
// amplifier modes, the "fir1" taps alone for the impulse-response modes.
std::vector<std::uint8_t> encodeModelFile(const RNN& network, const AmpParameterBlock& header);

// Fills the body arrays from raw bytes as far as they go: a short buffer fills
// the first incomplete array partly and leaves the later ones as they are;
// bytes beyond the body are ignored. Returns the bytes taken.
std::size_t decodeBodyInto(RNN& network, const std::uint8_t* bytes, std::size_t size);

// Resume step, called on the CPU network before training: takes the model
// file <folder>/<trainName><model suffix> (header and weights) when it opens,
// else the fresh header and then the bare weights file (in the IR modes the
// model file again). Each file that does not open prints "no exist <path>"
// on log; weights no file provides keep their built values.
void loadWeights(RNN& network, const std::string& trainDirectory, const std::string& trainName,
                 std::ostream& log = std::cout);

// Writes the model file of the network's mode with currentAmpParameters as
// header. The file is replaced only once completely written; false (old
// file kept) when it cannot be written. The network is not changed.
bool saveWeights(const RNN& network, const std::string& path);

} // namespace drux
