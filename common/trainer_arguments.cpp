/*
 * Turns the trainers' one "?"-joined argument into TrainerArguments and back.
 * parseTrainerCommandLine checks the argument count and hands the text to parseTrainerArgument,
 * which starts from the form's defaults, splits on kFieldSeparator and lets parsePieces read the
 * folder and then each number field in turn. The first problem found becomes a Refusal (problem,
 * field, text, value), and describe words it the way that form's trainer prints it;
 * howSixFieldsWereRead adds a note when Morvik read six fields. formatTrainerArgument joins the
 * fields the other way, without checking them.
 */
#include "common/trainer_arguments.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <system_error>
#include <vector>

#include "audio_file/string_split.h"
#include "common/file_naming.h"

namespace halvex
{

namespace
{

// The order must match the name arrays in fieldName, which are indexed by a Field's number.
enum class Field
{
    BatchSize,
    Times,
    Delay,
    LRate,
    Model,
};

// Each problem has its own case in describe; a new one needs a case there too.
enum class Problem
{
    FieldCount,
    NoFolderName,
    NotANumber,
    NotWhole,
    OutOfRange,
    NotFinite,
    RateUnusable,
    BatchBelowOne,
    Negative,
    UnknownMode,
};

// Why an argument was refused; each form words it its own way.
struct Refusal
{
    Problem problem;
    Field field;
    std::string piece; // the field's text, or for NoFolderName the whole clause
    // The parsed integer, used only by Morvik's wording of BatchBelowOne and Negative, which
    // prints the number rather than the text.
    int value;
};

bool isDrux(ArgumentForm form)
{
    return form == ArgumentForm::MorvikDrux;
}

TrainerArguments defaultArguments(ArgumentForm form)
{
    TrainerArguments defaults;
    defaults.trainDirectory = "train";
    defaults.batchSize = 1024;
    defaults.delay = 0;
    if (isDrux(form))
    {
        // MorvikDRUX defaults to more epochs and to the NAM conversion mode; Morvik's defaults
        // leave mode empty.
        defaults.times = 5000;
        // The optimiser's single-precision default, widened.
        defaults.lRate = static_cast<double>(0.001f);
        defaults.mode = TrainMode::NamToAm3;
    }
    else
    {
        defaults.times = 10;
        defaults.lRate = 0.001;
    }
    return defaults;
}

const char* fieldName(ArgumentForm form, Field field)
{
    static const char* const kDruxNames[] = {"BatchSize", "Times", "Delay", "LRate", "Model"};
    static const char* const kMorvikNames[] = {"batchsize", "times", "delay", "lr", "mode"};
    // For example Field::LRate (3) is "LRate" for MorvikDRUX and "lr" for Morvik.
    return (isDrux(form) ? kDruxNames : kMorvikNames)[static_cast<int>(field)];
}

// "0 (AM3), 1 (AM4), ... or 4 (NAM_TO_AM3)" from the mode table.
std::string modeList()
{
    std::string list;
    // With kTrainModeCount 5, numbers 1 to 3 are preceded by ", " and number 4 by " or ", so the
    // list reads "0 (AM3), 1 (AM4), 2 (IR 1024), 3 (IR 2048) or 4 (NAM_TO_AM3)".
    for (int number = 0; number < kTrainModeCount; ++number)
    {
        if (number > 0)
        {
            // number + 1 < kTrainModeCount holds for every number but the last.
            list += number + 1 < kTrainModeCount ? ", " : " or ";
        }
        list +=
            std::to_string(number) + " (" + modeFacts(static_cast<TrainMode>(number)).name + ")";
    }
    return list;
}

std::string describe(ArgumentForm form, const Refusal& refusal, const std::string& argument,
                     std::size_t fields)
{
    const bool drux = isDrux(form);
    const std::string name = fieldName(form, refusal.field);
    const std::string quoted = "\"" + refusal.piece + "\"";
    switch (refusal.problem)
    {
    case Problem::FieldCount:
        // With more than six pieces MorvikDRUX adds a second line pointing at a "?" in the folder;
        // Morvik instead echoes the whole argument.
        return drux ? "error: the argument has " + std::to_string(fields) +
                          " fields; it needs six joined by \"?\": "
                          "folder?batch?epochs?delay?rate?mode" +
                          (fields > 6 ? "\nerror: a \"?\" inside the folder splits it into more "
                                        "fields; give a folder whose path holds none."
                                      : "")
                    : "error: the argument has " + std::to_string(fields) +
                          " fields; it takes five joined by \"?\": "
                          "folder?batchsize?times?delay?lr, or six with a mode after lr; got \"" +
                          argument + "\"";
    case Problem::NoFolderName:
        // The piece already holds trainDirectoryFromText's full wording.
        return "error: " + refusal.piece;
    case Problem::NotANumber:
        return drux ? "error: " + name + " " + quoted + " is not a number."
                    : "error: " + name + " is not a number: " + quoted;
    case Problem::NotWhole:
        return drux ? "error: " + name + " " + quoted + " is not a whole number written in digits."
                    : "error: " + name + " is not a whole number written in digits: " + quoted;
    case Problem::OutOfRange:
        return drux ? "error: " + name + " " + quoted + " is out of range."
                    : "error: " + name + " is out of range: " + quoted;
    case Problem::NotFinite:
        return "error: " + name + " " + quoted + " is not a finite number.";
    case Problem::RateUnusable:
        return drux ? "error: " + name + " " + quoted + " must be a positive number from " +
                          kSmallestLRateText + " to " + kLargestLRateText + "."
                    : "error: " + name + " must be a positive number from " + kSmallestLRateText +
                          " to " + kLargestLRateText + ", got " + quoted;
    case Problem::BatchBelowOne:
        return drux
                   ? "error: " + name + " " + quoted + " must be at least 1."
                   : "error: " + name + " must be at least 1, got " + std::to_string(refusal.value);
    case Problem::Negative:
        return drux ? "error: " + name + " " + quoted + " must not be negative."
                    : "error: " + name + " must not be negative, got " +
                          std::to_string(refusal.value);
    case Problem::UnknownMode:
        return drux ? "error: " + name + " " + quoted + " must be " + modeList() + "."
                    : "error: " + name + " must be " + modeList() + ", got " + quoted;
    }
    // Reached only for a problem value outside the enum, since every listed case returns.
    return "error: malformed argument";
}

// Morvik takes five fields or six: given six, a "?" in the folder shifts every
// number into the next field, and a refusal of one of them says how it was read.
std::string howSixFieldsWereRead(ArgumentForm form, const Refusal& refusal, std::size_t fields)
{
    // The note makes sense only when Morvik had a sixth field that shifted the numbers, so it is
    // empty for MorvikDRUX, for five fields, and for count and folder problems.
    if (isDrux(form) || fields != 6 || refusal.problem == Problem::FieldCount ||
        refusal.problem == Problem::NoFolderName)
    {
        return "";
    }
    return " (the argument has 6 fields, read as folder?batchsize?times?delay?lr?mode; "
           "a \"?\" in the folder makes one more)";
}

// A leading '+' is taken in every number field, as the C library's
// conversions take it; only before a digit or a point, so "+-5" stays no number.
const char* afterPlus(const std::string& piece)
{
    // std::from_chars takes no '+', so it is stepped over here: "+5" is read from "5", but a lone
    // "+" or "+-5" keeps the '+' and then fails as no number.
    const bool plus = piece.size() > 1 && piece[0] == '+' &&
                      (std::isdigit(static_cast<unsigned char>(piece[1])) || piece[1] == '.');
    return piece.data() + (plus ? 1 : 0);
}

// Whether the whole piece reads as a decimal number in digits (perhaps too large
// or too small for a double; "inf" and "nan" are no such number).
bool isDecimalNumber(const std::string& piece)
{
    // This decides between NotWhole and NotANumber for an integer field: "2.5" or "1e3" reads as a
    // decimal, so it is NotWhole, while "abc" is NotANumber; "1e999" still counts even though it
    // overflows a double, and "inf" and "nan" do not count because isfinite rejects them.
    const char* end = piece.data() + piece.size();
    double value = 0.0;
    const auto [stop, problem] = std::from_chars(afterPlus(piece), end, value);
    return stop == end && !piece.empty() &&
           ((problem == std::errc() && std::isfinite(value)) ||
            problem == std::errc::result_out_of_range);
}

// The whole piece must be the number: an optional sign and digits.
std::optional<Refusal> toInt(const std::string& piece, Field field, int& value)
{
    const char* end = piece.data() + piece.size();
    const auto [stop, problem] = std::from_chars(afterPlus(piece), end, value);
    // The whole text was digits but did not fit in an int, e.g. "99999999999".
    if (stop == end && problem == std::errc::result_out_of_range)
    {
        return Refusal{Problem::OutOfRange, field, piece, 0};
    }
    // Trailing text such as "12abc" or an empty piece makes from_chars stop early or fail; "-5"
    // passes here and is refused later by the range checks.
    if (stop != end || problem != std::errc())
    {
        return Refusal{isDecimalNumber(piece) ? Problem::NotWhole : Problem::NotANumber, field,
                       piece, 0};
    }
    return std::nullopt;
}

// The whole piece must be the number. MorvikDRUX refuses a value that is not
// finite here; Morvik lets the range check find it.
std::optional<Refusal> toDouble(ArgumentForm form, const std::string& piece, Field field,
                                double& value)
{
    const char* end = piece.data() + piece.size();
    const auto [stop, problem] = std::from_chars(afterPlus(piece), end, value);
    // For example "1e999" is refused here as OutOfRange.
    if (stop == end && problem == std::errc::result_out_of_range)
    {
        return Refusal{Problem::OutOfRange, field, piece, 0};
    }
    if (piece.empty() || stop != end || problem != std::errc())
    {
        return Refusal{Problem::NotANumber, field, piece, 0};
    }
    // from_chars reads "inf" and "nan"; for Morvik they pass here and are refused by the rate
    // check in parsePieces.
    if (isDrux(form) && !std::isfinite(value))
    {
        return Refusal{Problem::NotFinite, field, piece, 0};
    }
    return std::nullopt;
}

std::optional<Refusal> parsePieces(ArgumentForm form, const std::vector<std::string>& pieces,
                                   TrainerArguments& parsed)
{
    const bool drux = isDrux(form);
    // Morvik takes MorvikDRUX's six fields too and leaves the mode aside.
    const std::size_t fields = drux ? 6 : 5;
    // MorvikDRUX needs exactly six pieces; Morvik accepts five or six. BatchSize is only a
    // placeholder field for a count refusal.
    if (pieces.size() < fields || pieces.size() > 6)
    {
        return Refusal{Problem::FieldCount, Field::BatchSize, "", 0};
    }
    std::string folderProblem;
    const std::optional<std::string> folder = trainDirectoryFromText(pieces[0], folderProblem);
    if (!folder)
    {
        // A failed folder read yields nullopt, and its problem text becomes the whole error line.
        return Refusal{Problem::NoFolderName, Field::BatchSize, folderProblem, 0};
    }
    // Fields are stored as they are read, so after a refusal parsed may already hold the folder
    // and the fields before the bad one.
    parsed.trainDirectory = *folder;
    // The sixth field is read into a local so Morvik can check it without storing it.
    int model = 0;
    // Every field's text is checked before any range, so batch "0" with times "x" is refused for
    // times, as not a number.
    std::optional<Refusal> refusal = toInt(pieces[1], Field::BatchSize, parsed.batchSize);
    if (!refusal)
    {
        refusal = toInt(pieces[2], Field::Times, parsed.times);
    }
    if (!refusal)
    {
        refusal = toInt(pieces[3], Field::Delay, parsed.delay);
    }
    if (!refusal)
    {
        refusal = toDouble(form, pieces[4], Field::LRate, parsed.lRate);
    }
    if (!refusal && pieces.size() > 5)
    {
        refusal = toInt(pieces[5], Field::Model, model);
    }
    if (refusal)
    {
        return refusal;
    }
    // Written as a negated range so that NaN, which fails both comparisons, is refused too; so is
    // Morvik's "inf".
    if (!(parsed.lRate >= kSmallestLRate && parsed.lRate <= kLargestLRate))
    {
        return Refusal{Problem::RateUnusable, Field::LRate, pieces[4], 0};
    }
    // A zero batch size would leave the data loader without batches.
    if (parsed.batchSize < 1)
    {
        return Refusal{Problem::BatchBelowOne, Field::BatchSize, pieces[1], parsed.batchSize};
    }
    if (parsed.times < 0)
    {
        return Refusal{Problem::Negative, Field::Times, pieces[2], parsed.times};
    }
    if (parsed.delay < 0)
    {
        return Refusal{Problem::Negative, Field::Delay, pieces[3], parsed.delay};
    }
    if (pieces.size() > 5)
    {
        // Checked here because trainModeFromNumber would quietly turn an unknown number into AM3.
        if (model < 0 || model >= kTrainModeCount)
        {
            return Refusal{Problem::UnknownMode, Field::Model, pieces[5], 0};
        }
        // Morvik accepts a valid sixth field but leaves parsed.mode empty.
        if (drux)
        {
            parsed.mode = trainModeFromNumber(model);
        }
    }
    return std::nullopt;
}

} // namespace

bool parseTrainerCommandLine(ArgumentForm form, int argc, const char* const* argv,
                             TrainerArguments& parsed, std::string& error)
{
    // An unquoted folder with a space reaches the program as two or more arguments, e.g. argc 3
    // reports "was given 2".
    if (argc > 2)
    {
        error = std::string("error: ") + (isDrux(form) ? "MorvikDRUX" : "Morvik") +
                " takes one argument, the fields joined by \"?\", but was given " +
                std::to_string(argc - 1) + "; quote it when the folder holds a space.";
        return false;
    }
    return parseTrainerArgument(form, argc > 1 ? argv[1] : nullptr, parsed, error);
}

bool parseTrainerArgument(ArgumentForm form, const char* argument, TrainerArguments& parsed,
                          std::string& error)
{
    // Defaults come first, so no argument (nullptr) gives the form's defaults and returns true.
    parsed = defaultArguments(form);
    if (argument == nullptr)
    {
        return true;
    }
    const std::vector<std::string> pieces =
        halvex::splitString(argument, std::string(1, kFieldSeparator));
    const std::optional<Refusal> refusal = parsePieces(form, pieces, parsed);
    if (refusal)
    {
        // The refusal is worded with the raw argument and the piece count, then any six-field note
        // is appended to the same line.
        error = describe(form, *refusal, argument, pieces.size()) +
                howSixFieldsWereRead(form, *refusal, pieces.size());
        return false;
    }
    return true;
}

std::string formatTrainerArgument(const std::string& trainDirectory, const std::string& batchSize,
                                  const std::string& times, const std::string& delay,
                                  const std::string& lRate, std::optional<TrainMode> mode)
{
    const char separator = kFieldSeparator;
    // The texts are joined unchecked: ("train", "1024", "10", "0", "0.001", Am4) gives
    // "train?1024?10?0?0.001?1".
    std::string argument = trainDirectory + separator + batchSize + separator + times + separator +
                           delay + separator + lRate;
    if (mode)
    {
        argument += separator + std::to_string(static_cast<int>(*mode));
    }
    return argument;
}

} // namespace halvex
