#pragma once

#include <optional>
#include <string>

#include "common/train_mode.h"

namespace halvex
{

// The trainers' one argument, fields joined by "?": folder?batch?epochs?delay?rate, and for
// MorvikDRUX a sixth field, the mode's number. Morvik, the first-generation trainer, reads
// the first five fields and ignores the rest.
enum class ArgumentForm
{
    Morvik,
    MorvikDrux,
};

// What joins the fields, so no training folder may hold it.
constexpr char kFieldSeparator = '?';

// The run parameters the argument carries.
struct TrainerArguments
{
    std::string trainDirectory;
    int batchSize = 0;
    int times = 0;
    int delay = 0;
    double lRate = 0.0;
    std::optional<TrainMode> mode; // MorvikDRUX's sixth field; Morvik's form has none
};

// Parses the argument of the given form (nullptr when the command line has none: the
// form's defaults). Numbers follow stoi/stod rules: leading blanks skipped, parsing stops
// at the first character that is not part of the number; pieces past the form's last are
// ignored. A learning rate must be positive and within single precision, the batch size at
// least 1, epochs and delay not negative. On a malformed argument returns false and sets
// error to one line, worded as that trainer has always printed it.
bool parseTrainerArgument(ArgumentForm form, const char* argument, TrainerArguments& parsed,
                          std::string& error);

// Joins the fields as given (the editor passes what the user typed), then the mode's number
// when there is a mode: six fields for MorvikDRUX, five for Morvik.
std::string formatTrainerArgument(const std::string& trainDirectory, const std::string& batchSize,
                                  const std::string& times, const std::string& delay,
                                  const std::string& lRate, std::optional<TrainMode> mode);

} // namespace halvex
