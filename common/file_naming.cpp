#include "file_naming.h"

#include "path_helpers.h"

namespace drux
{

namespace
{

// Picks the column of a suffix table: modes 1, 2, 3 have their own, every
// other value falls back to mode 0.
const char* byMode(int mode, const char* am3, const char* am4, const char* ir1024,
                   const char* ir2048)
{
    switch (mode)
    {
    case kModeAm4:
        return am4;
    case kModeIr1024:
        return ir1024;
    case kModeIr2048:
        return ir2048;
    default:
        return am3;
    }
}

} // namespace

std::string modeName(int mode)
{
    if (mode == kModeNamToAm3)
    {
        return "NAM_TO_AM3";
    }
    return byMode(mode, "AM3", "AM4", "IR 1024", "IR 2048");
}

std::string trainingPairSuffix(int mode)
{
    return byMode(mode, "_am3.wav", "_am4.wav", "_ir1024.wav", "_ir2048.wav");
}

std::string modelFileSuffix(int mode)
{
    return byMode(mode, ".am3Data", ".am4Data", ".ir1024", ".ir2048");
}

std::string bareWeightsSuffix(int mode)
{
    return byMode(mode, ".am3", ".am4", "", "");
}

std::string lossRecordSuffix(int mode)
{
    return byMode(mode, ".am3lossrec", ".am4lossrec", ".ir1024lossrec", ".ir2048lossrec");
}

std::string loudnessSuffix(int mode)
{
    return byMode(mode, ".am3loundness", ".am4loundness", ".ir1024loundness",
                  ".ir2048loundness");
}

std::string renderSuffix(int mode)
{
    return byMode(mode, "_am3_train.wav", "_am4_train.wav", "_ir1024_train.wav",
                  "_ir2048_train.wav");
}

std::string minimumPhaseSuffix(int mode)
{
    return byMode(mode, "", "", "_impulse1024.wav", "_impulse2048.wav");
}

std::string trainName(const std::string& trainDirectory)
{
    return halvex::lastPathComponent(trainDirectory);
}

std::string trainFilePath(const std::string& trainDirectory, const std::string& suffix)
{
    return halvex::appendPathSeparator(trainDirectory) + trainName(trainDirectory) + suffix;
}

} // namespace drux
