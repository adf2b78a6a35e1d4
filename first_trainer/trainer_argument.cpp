/*
 * Splits the trainer's single argument on '?' and converts the first five fields into
 * RunParameters. Every failed conversion or out-of-range value becomes an ArgumentError whose text
 * is ready to print. The helpers wrap stoi and stod, so invalid and out-of-range text give the
 * same message naming the field.
 */
#include "first_trainer/trainer_argument.h"

#include "common/trainer_arguments.h"
#include "trainer/audio_file/string_split.h"

#include <vector>

namespace morvik
{

namespace
{

int32_t parseInteger(const std::string& piece, const char* name)
{
    try
    {
        // stoi reads a leading number and ignores the rest, so "12abc" reads as 12.
        return std::stoi(piece);
    }
    catch (const std::exception&)
    {
        throw ArgumentError(std::string("error: ") + name + " is not a number: \"" + piece + "\"");
    }
}

double parseReal(const std::string& piece, const char* name)
{
    try
    {
        return std::stod(piece);
    }
    catch (const std::exception&)
    {
        throw ArgumentError(std::string("error: ") + name + " is not a number: \"" + piece + "\"");
    }
}

} // namespace

RunParameters parseTrainerArgument(const std::string& argument)
{
    const std::vector<std::string> pieces = halvex::splitString(argument, "?");
    // Pieces past the fifth are never read.
    if (pieces.size() < 5)
    {
        throw ArgumentError("error: the argument needs five fields "
                            "folder?batchsize?times?delay?lr, got \"" +
                            argument + "\"");
    }
    RunParameters parameters;
    parameters.folder = pieces[0];
    // Fields are converted in order, so the first unparsable field is the one reported.
    parameters.batchSize = parseInteger(pieces[1], "batchsize");
    parameters.epochs = parseInteger(pieces[2], "times");
    parameters.delay = parseInteger(pieces[3], "delay");
    parameters.learningRate = parseReal(pieces[4], "lr");
    // The range checks run only after all five fields have parsed, in this order; only the first
    // failure is thrown.
    if (!drux::learningRateUsable(parameters.learningRate))
    {
        throw ArgumentError("error: lr must be a positive number (at most 3.4e38), got \"" +
                            pieces[4] + "\"");
    }
    // A zero batch size would leave the data loader without batches.
    if (parameters.batchSize < 1)
    {
        throw ArgumentError("error: batchsize must be at least 1, got " +
                            std::to_string(parameters.batchSize));
    }
    // Zero epochs and a zero delay pass these checks.
    if (parameters.epochs < 0)
    {
        throw ArgumentError("error: times must not be negative, got " +
                            std::to_string(parameters.epochs));
    }
    if (parameters.delay < 0)
    {
        throw ArgumentError("error: delay must not be negative, got " +
                            std::to_string(parameters.delay));
    }
    return parameters;
}

} // namespace morvik
