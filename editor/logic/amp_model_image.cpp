/*
 * Reads and writes the image's header bytes as an AmpParameterBlock and fills the image from an
 * imported file. An import chooses its kind by file-name pattern and checks the size against the
 * header and body room. It then copies the bytes and sets modelVersion and modelLength, keeping
 * the header's version byte in step with modelVersion. The parameter functions touch only the
 * header bytes, so the body and the lengths survive any edit.
 */
#include "editor/logic/amp_model_image.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fnmatch.h>
#include <limits>

namespace halvex
{

namespace
{

using HeaderBytes = std::array<std::uint8_t, kAmpParameterBlockSize>;

// The leading decimal number of the text three characters after the last "."; 0 when none.
std::int32_t versionFromName(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos)
    {
        return 0;
    }
    std::int64_t value = 0;
    // Reading starts three past the dot. For "take.am3Data" the dot is at 4 and reading stops at
    // 'D', giving 3; a name too short leaves the loop unrun and gives 0.
    for (std::size_t i = dot + 3;
         i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])); ++i)
    {
        // Clamped at each step, so a long run of digits stops at the int32 maximum instead of
        // overflowing.
        value = std::min<std::int64_t>(value * 10 + (name[i] - '0'),
                                       std::numeric_limits<std::int32_t>::max());
    }
    return static_cast<std::int32_t>(value);
}

// '0' + version as one byte (versions above 9 give no digit, as the unit's format has it).
std::uint8_t versionDigit(std::int32_t version)
{
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(version) + '0');
}

} // namespace

AmpParameterBlock ampParameters(const AmpModelImage& image)
{
    HeaderBytes header{};
    // Copies the leading header bytes into a fixed array, the form the decoder takes.
    std::copy_n(image.ampHeader(), header.size(), header.begin());
    return decodeAmpParameterBlock(header);
}

void setAmpParameters(AmpModelImage& image, const AmpParameterBlock& parameters)
{
    const HeaderBytes header = encodeAmpParameterBlock(parameters);
    std::copy(header.begin(), header.end(), image.ampHeader());
}

void resetAmpParameters(AmpModelImage& image)
{
    const AmpParameterBlock current = ampParameters(image);
    AmpParameterBlock defaults = defaultAmpParameters(versionDigit(image.modelVersion));
    // Name and reserved bytes come from the current header, so a reset keeps the model's name.
    defaults.name = current.name;
    defaults.reserved = current.reserved;
    setAmpParameters(image, defaults);
}

AmImport importAmFile(AmpModelImage& image, const std::string& fileName, const std::uint8_t* bytes,
                      std::int32_t size)
{
    // Tried before "*.AM*" because, with case ignored, a name like take.am3Data matches both.
    if (fnmatch("*.am*Data", fileName.c_str(), FNM_CASEFOLD) == 0)
    {
        if (size < kAmpHeaderBytes || size > kAmpHeaderBytes + kModelBodyBytes)
        {
            return AmImport::DoesNotFit;
        }
        // Header and body lie back to back in the image, so one copy fills both.
        std::memcpy(image.ampHeader(), bytes, static_cast<std::size_t>(size));
        const std::uint8_t digit = image.ampHeader()[2];
        if (digit == '2' || digit == '3' || digit == '4')
        {
            image.modelVersion = digit - '0';
        }
        else
        {
            image.modelVersion = versionFromName(fileName);
            image.ampHeader()[2] = versionDigit(image.modelVersion);
        }
        image.modelLength = size - kAmpHeaderBytes;
        return AmImport::ModelFile;
    }
    if (fnmatch("*.AM*", fileName.c_str(), FNM_CASEFOLD) == 0)
    {
        if (size < 0 || size > kModelBodyBytes)
        {
            return AmImport::DoesNotFit;
        }
        image.modelVersion = versionFromName(fileName);
        image.ampHeader()[2] = versionDigit(image.modelVersion);
        if (size > 0)
        {
            std::memcpy(image.ampHeader() + kAmpHeaderBytes, bytes, static_cast<std::size_t>(size));
        }
        image.modelLength = size;
        return AmImport::BareBody;
    }
    return AmImport::NotAModel;
}

std::string exportExtension(const AmpModelImage& image)
{
    return "am" + std::to_string(image.modelVersion) + "Data";
}

} // namespace halvex
