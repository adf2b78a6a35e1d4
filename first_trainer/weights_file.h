#pragma once

#include "first_trainer/rnn.h"

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

namespace morvik
{

// Floats and bytes of a whole .am2 file.
constexpr int64_t weightsFileFloats = 1536;
constexpr int64_t weightsFileBytes = weightsFileFloats * 4;

// The network's arrays in file order: fir1, rnn weight_ih_l0, rnn
// weight_hh_l0, ln, fir2, cnn.
std::vector<torch::Tensor> weightsInFileOrder(RNN& network);

// The header-less .am2 image: the arrays in file order, row-major float32
// little-endian, 6144 bytes.
std::vector<uint8_t> weightsToBytes(RNN& network);

// Fills the parameters from an image in file order, as far as it reaches:
// values beyond its end keep theirs, bytes after the 6144th are ignored.
void fillWeightsFromBytes(RNN& network, const uint8_t* bytes, size_t size);

// Resumes the network from the file at path. When nothing is there it prints
// "no exist <path>" on log and the parameters stay as they are. A file there
// that is not a whole .am2 (6144 bytes of finite weights within
// halvex::kLargestResumedWeight, not all zero or subnormal) is not trained
// from: its line is printed on log and false returned (the run ends; the file
// stays).
bool loadWeights(RNN& network, const std::string& path, std::ostream& log = std::cout);

// Replaces the file at path with the network's weights. Written to a
// temporary file beside it and renamed into place, so a failed save leaves
// the old file whole. Prints nothing; false when the file could not be written,
// or when its weights are none a run resumes from (halvex::unresumableWeights),
// with reason (when given) saying why.
bool saveWeights(RNN& network, const std::string& path, std::string* reason = nullptr);

} // namespace morvik
