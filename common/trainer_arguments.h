#pragma once

#include <optional>
#include <string>

#include "common/train_mode.h"

namespace halvex
{

// The trainers' one argument, fields joined by "?": folder?batch?epochs?delay?rate, and for
// MorvikDRUX a sixth field, the mode's number. Morvik, the first-generation trainer, reads
// the first five fields.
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

// The largest learning rate a run takes. AdamW's first step divides the rate by
// 1 - beta1 = 0.1 and hands the result to the single-precision weights, so a
// larger rate fails inside libtorch before an epoch is done.
constexpr double kLargestLRate = 3.4e37;
constexpr const char* kLargestLRateText = "3.4e37";
// The smallest: just above the smallest normal single-precision number
// (1.18e-38). The steps are taken in single precision, where a smaller rate is
// 0 or subnormal and leaves the weights as they were.
constexpr double kSmallestLRate = 1.2e-38;
constexpr const char* kSmallestLRateText = "1.2e-38";

// Parses the argument of the given form (nullptr when the command line has none: the
// form's defaults). Every number field must be the number and nothing else: the
// integers an optional sign and digits, the rate a decimal floating-point number, each
// with an optional leading '+'. A learning rate must be from kSmallestLRate to
// kLargestLRate, the batch size at least 1, epochs and delay not negative, the mode 0
// to 4. MorvikDRUX takes six fields; Morvik five, or six when the sixth is MorvikDRUX's
// mode, which it leaves aside. The folder is read by trainDirectoryFromText. On a
// malformed argument returns false and sets error to one line that names the field and
// its text (or the field count and the forms taken), worded as that trainer has always
// printed it.
bool parseTrainerArgument(ArgumentForm form, const char* argument, TrainerArguments& parsed,
                          std::string& error);

// The same for a program's command line: none or one argument after the program's name;
// more (a folder with a space, left unquoted) is refused.
bool parseTrainerCommandLine(ArgumentForm form, int argc, const char* const* argv,
                             TrainerArguments& parsed, std::string& error);

// Joins the fields as given (the editor passes what the user typed), then the mode's number
// when there is a mode: six fields for MorvikDRUX, five for Morvik.
std::string formatTrainerArgument(const std::string& trainDirectory, const std::string& batchSize,
                                  const std::string& times, const std::string& delay,
                                  const std::string& lRate, std::optional<TrainMode> mode);

} // namespace halvex
