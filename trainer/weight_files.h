#pragma once

#include "audio_file/atomic_file.h"
#include "common/file_naming.h"
#include "common/model_file.h"
#include "trainer/network.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

namespace drux
{

// The network's parameters in body order, each flattened row-major: "fir1",
// GRU all_weights 0 and 1 (and 2, 3 in AM4), "ln", "fir2", "cnn" (AM3);
// "fir1" alone in the impulse-response modes. Views on the parameters.
std::vector<torch::Tensor> bodyArrays(const RNN& network);

// The body as little-endian floats.
std::vector<std::uint8_t> encodeBody(const RNN& network);

// The whole model file of the network's mode: header and body for the
// amplifier modes, the "fir1" taps alone for the impulse-response modes.
std::vector<std::uint8_t> encodeModelFile(const RNN& network,
                                          const halvex::AmpParameterBlock& header);

// Fills the body arrays from raw bytes as far as they go: a short buffer fills
// the first incomplete array partly and leaves the later ones as they are;
// bytes beyond the body are ignored. Returns the bytes taken.
std::size_t decodeBodyInto(RNN& network, const std::uint8_t* bytes, std::size_t size);

// Resume step, called on the CPU network before training: takes the run's
// model file (header and weights) when it is there, else the fresh header and
// then the bare weights file (in the IR modes the model file again). Each file
// that is not there prints "no exist <path>" on log; weights no file provides
// keep their built values. A file there that is not a whole model of the mode
// (halvex::readResumeFile: size, this kind's header, weights a training can
// make) is not trained from: its line is printed on log and false returned
// (the run ends; the file stays). header is the run's currentAmpParameters: it is
// filled, the name stamped from the run's name; a fresh header keeps its
// reserved bytes.
bool loadWeights(RNN& network, const halvex::RunFiles& files, halvex::AmpParameterBlock& header,
                 std::ostream& log = std::cout);

// Writes the model file of the network's mode with header in front, and with
// it the records that describe it (halvex::writeFilesTogether: the model
// replaced last, none unless every one can be). False (old
// files kept) when one cannot be written, or when the weights are none a run
// resumes from (halvex::unresumableWeights), with reason (when given) saying
// why and failedPath (when given) naming the file. The network is not changed.
bool saveWeights(const RNN& network, const halvex::AmpParameterBlock& header,
                 const std::string& path, std::string* reason = nullptr,
                 const std::vector<halvex::FileToWrite>& records = {},
                 std::string* failedPath = nullptr);

} // namespace drux
