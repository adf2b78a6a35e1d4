// libFuzzer harness: arbitrary bytes as a .nam file. Every input must end in a
// model or an exception, never a crash or an out-of-bounds access.
#include "nam/model_loader.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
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
