#pragma once

#include <cstddef>
#include <cstdint>

namespace halvex
{

// The model kinds MorvikDRUX makes. The number is what the trainer argument
// and the editor carry.
enum class TrainMode
{
    Am3 = 0,
    Am4 = 1,
    Ir1024 = 2,
    Ir2048 = 3,
    NamToAm3 = 4, // an AM3 run on a pair rendered from <name>.nam first
};

// The modes are numbered 0 to kTrainModeCount - 1.
constexpr int kTrainModeCount = 5;

// Every fact that differs between the modes. The run's files are
// <folder>/<trainName><suffix>; an empty suffix means the mode has no such file.
struct ModeFacts
{
    TrainMode mode;
    const char* name; // as the run echoes it

    const char* pairSuffix;
    const char* modelSuffix;
    const char* bareWeightsSuffix; // the header-less body a run may resume from (the
                                   // model file itself in the impulse-response modes)
    const char* lossRecordSuffix;
    const char* loudnessSuffix;
    const char* renderSuffix;
    const char* minimumPhaseSuffix;
    const char* sourceModelSuffix; // what the pair is rendered from

    // The mode whose network a run trains (a NAM conversion trains AM3).
    TrainMode trainedAs;

    // Network: [input convolution] -> fir1 -> [GRU -> read-out -> fir2].
    bool impulseResponse;     // fir1 alone; the model file is the bare taps
    int inputConvolutionTaps; // 0 without one
    bool gruBias;
    int firstFilterTaps;
    int secondFilterTaps; // 0 without a GRU

    // Model file: the 60-byte header (amplifier modes) and the weight body.
    std::uint8_t versionDigit; // header version byte, 0 without a header
    std::size_t bodyBytes;

    // Input samples the network needs in front of an output block.
    int receptiveField() const;
    std::size_t modelFileBytes() const;
};

// The mode a number selects: 1 to 4 their own, every other number AM3.
TrainMode trainModeFromNumber(int number);

const ModeFacts& modeFacts(TrainMode mode);

} // namespace halvex
