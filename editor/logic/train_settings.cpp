#include "editor/logic/train_settings.h"

#include <cctype>

namespace halvex
{

namespace
{

const ModelKindInfo kModelKinds[kModelKindCount] = {
    {"am2", "ori.wav", ".wav", ".wav", "Morvik", "", "1000"},
    {"am3", "ori-drux.wav", "_am3.wav", "_am3.wav", "MorvikDRUX", "0", "5000"},
    {"ir1024", "ori-ir.wav", "_ir1024.wav", "_ir1024.wav", "MorvikDRUX", "2", "5000"},
    {"ir2048", "ori-ir.wav", "_ir2048.wav", "_ir2048.wav", "MorvikDRUX", "3", "5000"},
    {"nam_to_am3", "", "", ".nam", "MorvikDRUX", "4", "5000"},
};

std::string presetAt(int index, const char* const (&presets)[3])
{
    return index >= 0 && index < 3 ? presets[index] : "";
}

} // namespace

const ModelKindInfo* modelKindAt(int index)
{
    return index >= 0 && index < kModelKindCount ? &kModelKinds[index] : nullptr;
}

std::string batchSizePreset(int index)
{
    static const char* const presets[3] = {"256", "512", "1024"};
    return presetAt(index, presets);
}

std::string learningRatePreset(int index)
{
    static const char* const presets[3] = {"0.001", "0.0005", "0.0002"};
    return presetAt(index, presets);
}

bool isAllDigits(const std::string& text)
{
    if (text.empty())
    {
        return false;
    }
    for (const char c : text)
    {
        if (std::isdigit(static_cast<unsigned char>(c)) == 0)
        {
            return false;
        }
    }
    return true;
}

bool holdsFieldSeparator(const std::string& trainDirectory)
{
    return trainDirectory.find('?') != std::string::npos;
}

std::string trainerArgument(const ModelKindInfo& kind, const std::string& trainDirectory,
                            const std::string& batchSize, const std::string& times,
                            const std::string& delay, const std::string& learningRate)
{
    std::string argument =
        trainDirectory + "?" + batchSize + "?" + times + "?" + delay + "?" + learningRate;
    if (*kind.modeDigit != '\0')
    {
        argument += std::string("?") + kind.modeDigit;
    }
    return argument;
}

} // namespace halvex
