#include "common/trainer_arguments.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "trainer/audio_file/string_split.h"

namespace drux
{

bool learningRateUsable(double rate)
{
    // The optimiser works in single precision.
    return rate > 0.0 && rate <= std::numeric_limits<float>::max();
}

namespace
{

bool toInt(const std::string& piece, const char* field, int& value, std::string& error)
{
    try
    {
        value = std::stoi(piece);
        return true;
    }
    catch (const std::out_of_range&)
    {
        error = std::string("error: ") + field + " \"" + piece + "\" is out of range.";
    }
    catch (const std::invalid_argument&)
    {
        error = std::string("error: ") + field + " \"" + piece + "\" is not a number.";
    }
    return false;
}

bool toDouble(const std::string& piece, const char* field, double& value, std::string& error)
{
    try
    {
        value = std::stod(piece);
        if (std::isfinite(value))
        {
            return true;
        }
        error = std::string("error: ") + field + " \"" + piece + "\" is not a finite number.";
    }
    catch (const std::out_of_range&)
    {
        error = std::string("error: ") + field + " \"" + piece + "\" is out of range.";
    }
    catch (const std::invalid_argument&)
    {
        error = std::string("error: ") + field + " \"" + piece + "\" is not a number.";
    }
    return false;
}

} // namespace

bool parseTrainerArgument(const char* argument, TrainerArguments& parsed, std::string& error)
{
    parsed = TrainerArguments{};
    if (argument == nullptr)
    {
        return true;
    }
    const std::vector<std::string> pieces = halvex::splitString(argument, "?");
    if (pieces.size() < 6)
    {
        error = "error: the argument needs six fields joined by \"?\": "
                "folder?batch?epochs?delay?rate?mode";
        return false;
    }
    parsed.trainDirectory = pieces[0];
    double model = 0.0;
    if (!toInt(pieces[1], "BatchSize", parsed.batchSize, error) ||
        !toInt(pieces[2], "Times", parsed.times, error) ||
        !toInt(pieces[3], "Delay", parsed.delay, error) ||
        !toDouble(pieces[4], "LRate", parsed.lRate, error) ||
        !toDouble(pieces[5], "Model", model, error))
    {
        return false;
    }
    if (!learningRateUsable(parsed.lRate))
    {
        error = "error: LRate \"" + pieces[4] + "\" must be a positive number (at most 3.4e38).";
        return false;
    }
    if (parsed.batchSize <= 0)
    {
        error = "error: BatchSize must be at least 1.";
        return false;
    }
    if (parsed.times < 0)
    {
        error = "error: Times must not be negative.";
        return false;
    }
    if (parsed.delay < 0)
    {
        error = "error: Delay must not be negative.";
        return false;
    }
    // Truncated toward zero, so 4.9 is mode 4 and -0.5 mode 0.
    if (!(model > -1.0 && model < 5.0))
    {
        error = "error: Model must be 0 (AM3), 1 (AM4), 2 (IR 1024), 3 (IR 2048) or 4 "
                "(NAM_TO_AM3).";
        return false;
    }
    parsed.model = static_cast<int>(model);
    return true;
}

} // namespace drux
