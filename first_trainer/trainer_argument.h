#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace morvik
{

// The run parameters of one training run, with the defaults used when the
// program gets no argument (the folder "train" under the working folder).
struct RunParameters
{
    std::string folder = "train";
    int32_t batchSize = 1024;
    int32_t epochs = 10;
    int32_t delay = 0;
    double learningRate = 0.001;
};

// Thrown for an argument that cannot be turned into run parameters.
class ArgumentError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Parses "folder?batch?epochs?delay?lr": integers by stoi rules, the rate by
// stod rules, pieces after the fifth ignored. Throws ArgumentError for fewer
// than five pieces, a piece without a number or out of range, a learning rate
// that is not positive or beyond single precision, a batch size below 1, or a
// negative epoch count or delay.
RunParameters parseTrainerArgument(const std::string& argument);

} // namespace morvik
