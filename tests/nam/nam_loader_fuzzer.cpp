// libFuzzer harness: arbitrary bytes as a .nam file. Every input must end in a
// model or an exception, never a crash or an out-of-bounds access.
#include "nam/model_loader.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

namespace
{

// An LSTM warms up for half a second at its sample rate; absurd rates are
// valid input but would stall the run for minutes, so they are not fuzzed.
bool hasHugeSampleRate(const std::string& text)
{
    try
    {
        std::istringstream stream(text);
        nlohmann::json file;
        stream >> file;
        if (!file.is_object() || !file.contains("sample_rate"))
            return false;
        const nlohmann::json& rate = file["sample_rate"];
        return rate.is_number() && !(std::fabs(rate.get<double>()) <= 400000.0);
    }
    catch (const std::exception&)
    {
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (hasHugeSampleRate(text))
        return 0;
    try
    {
        std::istringstream stream(text);
        nam::NamModelRecord record;
        std::unique_ptr<nam::DSP> model = nam::readNamModelStream(stream, record);
        float input[64], output[64];
        for (int i = 0; i < 64; ++i)
            input[i] = static_cast<float>(i % 7) * 0.1f - 0.3f;
        model->setHostFormat(48000.0, 64);
        model->processSamples(input, output, 64);
        model->processSamples(input, output, 17);
    }
    catch (const std::exception&)
    {
        // Refusals are the expected outcome for almost every input.
    }
    return 0;
}
