#include "common/trainer_arguments.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "audio_file/string_split.h"

namespace halvex
{

namespace
{

enum class Field
{
    BatchSize,
    Times,
    Delay,
    LRate,
    Model,
};

enum class Problem
{
    TooFewFields,
    NotANumber,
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
    std::string piece;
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
    return (isDrux(form) ? kDruxNames : kMorvikNames)[static_cast<int>(field)];
}

// "0 (AM3), 1 (AM4), ... or 4 (NAM_TO_AM3)" from the mode table.
std::string modeList()
{
    std::string list;
    for (int number = 0; number < kTrainModeCount; ++number)
    {
        if (number > 0)
        {
            list += number + 1 < kTrainModeCount ? ", " : " or ";
        }
        list +=
            std::to_string(number) + " (" + modeFacts(static_cast<TrainMode>(number)).name + ")";
    }
    return list;
}

std::string describe(ArgumentForm form, const Refusal& refusal, const std::string& argument)
{
    const bool drux = isDrux(form);
    const std::string name = fieldName(form, refusal.field);
    const std::string quoted = "\"" + refusal.piece + "\"";
    switch (refusal.problem)
    {
    case Problem::TooFewFields:
        return drux ? "error: the argument needs six fields joined by \"?\": "
                      "folder?batch?epochs?delay?rate?mode"
                    : "error: the argument needs five fields folder?batchsize?times?delay?lr, "
                      "got \"" +
                          argument + "\"";
    case Problem::NotANumber:
        return drux ? "error: " + name + " " + quoted + " is not a number."
                    : "error: " + name + " is not a number: " + quoted;
    case Problem::OutOfRange:
        return drux ? "error: " + name + " " + quoted + " is out of range."
                    : "error: " + name + " is not a number: " + quoted;
    case Problem::NotFinite:
        return "error: " + name + " " + quoted + " is not a finite number.";
    case Problem::RateUnusable:
        return drux ? "error: " + name + " " + quoted +
                          " must be a positive number (at most 3.4e38)."
                    : "error: " + name + " must be a positive number (at most 3.4e38), got " +
                          quoted;
    case Problem::BatchBelowOne:
        return drux
                   ? "error: " + name + " must be at least 1."
                   : "error: " + name + " must be at least 1, got " + std::to_string(refusal.value);
    case Problem::Negative:
        return drux ? "error: " + name + " must not be negative."
                    : "error: " + name + " must not be negative, got " +
                          std::to_string(refusal.value);
    case Problem::UnknownMode:
        return "error: " + name + " must be " + modeList() + ".";
    }
    return "error: malformed argument";
}

std::optional<Refusal> toInt(const std::string& piece, Field field, int& value)
{
    try
    {
        value = std::stoi(piece);
        return std::nullopt;
    }
    catch (const std::out_of_range&)
    {
        return Refusal{Problem::OutOfRange, field, piece, 0};
    }
    catch (const std::invalid_argument&)
    {
        return Refusal{Problem::NotANumber, field, piece, 0};
    }
}

// MorvikDRUX refuses a value that is not finite here; Morvik lets the range check find it.
std::optional<Refusal> toDouble(ArgumentForm form, const std::string& piece, Field field,
                                double& value)
{
    try
    {
        value = std::stod(piece);
    }
    catch (const std::out_of_range&)
    {
        return Refusal{Problem::OutOfRange, field, piece, 0};
    }
    catch (const std::invalid_argument&)
    {
        return Refusal{Problem::NotANumber, field, piece, 0};
    }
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
    if (pieces.size() < (drux ? 6u : 5u))
    {
        return Refusal{Problem::TooFewFields, Field::BatchSize, "", 0};
    }
    parsed.trainDirectory = pieces[0];
    double model = 0.0;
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
    if (!refusal && drux)
    {
        refusal = toDouble(form, pieces[5], Field::Model, model);
    }
    if (refusal)
    {
        return refusal;
    }
    // The optimiser works in single precision.
    if (!(parsed.lRate > 0.0 && parsed.lRate <= std::numeric_limits<float>::max()))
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
    if (drux)
    {
        // Truncated toward zero, so 4.9 is mode 4 and -0.5 mode 0.
        if (!(model > -1.0 && model < kTrainModeCount))
        {
            return Refusal{Problem::UnknownMode, Field::Model, pieces[5], 0};
        }
        parsed.mode = trainModeFromNumber(static_cast<int>(model));
    }
    return std::nullopt;
}

} // namespace

bool parseTrainerArgument(ArgumentForm form, const char* argument, TrainerArguments& parsed,
                          std::string& error)
{
    parsed = defaultArguments(form);
    if (argument == nullptr)
    {
        return true;
    }
    const std::optional<Refusal> refusal =
        parsePieces(form, halvex::splitString(argument, std::string(1, kFieldSeparator)), parsed);
    if (refusal)
    {
        error = describe(form, *refusal, argument);
        return false;
    }
    return true;
}

std::string formatTrainerArgument(const std::string& trainDirectory, const std::string& batchSize,
                                  const std::string& times, const std::string& delay,
                                  const std::string& lRate, std::optional<TrainMode> mode)
{
    const char separator = kFieldSeparator;
    std::string argument = trainDirectory + separator + batchSize + separator + times + separator +
                           delay + separator + lRate;
    if (mode)
    {
        argument += separator + std::to_string(static_cast<int>(*mode));
    }
    return argument;
}

} // namespace halvex
