#pragma once

#include <string>

namespace drux
{

// The run parameters carried by the trainer's one argument,
// "folder?batch?epochs?delay?rate?mode".
struct TrainerArguments
{
    std::string trainDirectory = "train";
    int batchSize = 1024;
    int times = 5000;
    int delay = 0;
    double lRate = static_cast<double>(0.001f);
    int model = 4;
};

// Parses the argument (nullptr when the command line has none: defaults).
// Numbers follow stoi/stod rules: leading blanks skipped, parsing stops at the
// first character that is not part of the number; pieces after the sixth are
// ignored. A learning rate must be positive and within single precision. On
// a malformed argument returns false and sets error to one line.
bool parseTrainerArgument(const char* argument, TrainerArguments& parsed, std::string& error);

// A learning rate both trainers accept: positive and within single precision
// (so not NaN or infinite).
bool learningRateUsable(double rate);

} // namespace drux
