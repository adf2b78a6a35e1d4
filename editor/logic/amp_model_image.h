#pragma once

#include "common/model_file.h"

#include <array>
#include <cstdint>
#include <string>

namespace halvex
{

constexpr std::int32_t kAmpHeaderBytes = static_cast<std::int32_t>(kAmpParameterBlockSize);
constexpr std::int32_t kModelBodyBytes = 14080;
// The largest model file an import can take (header and full body).
constexpr std::int32_t kAmpFileMaxBytes = kAmpHeaderBytes + kModelBodyBytes;

// The amplifier model as the unit takes it: the 60-byte AmpParameterBlock image directly
// followed by room for a 14,080-byte body, of which modelLength bytes are held (0: no model),
// so header and body go out as one run of 60 + modelLength bytes. modelVersion is the model
// kind's number (2 at start). A new image is all zero; resetAmpParameters gives the defaults.
struct AmpModelImage
{
    std::array<std::uint8_t, kAmpHeaderBytes + kModelBodyBytes> bytes{};
    std::int32_t modelLength = 0;
    std::int32_t modelVersion = 2;

    const std::uint8_t* ampHeader() const
    {
        return bytes.data();
    }
    std::uint8_t* ampHeader()
    {
        return bytes.data();
    }
    const std::uint8_t* modelBody() const
    {
        return bytes.data() + kAmpHeaderBytes;
    }
    // Header and held body: what "Send", "Save" and "Export" write.
    std::int32_t blockLength() const
    {
        return kAmpHeaderBytes + modelLength;
    }
};

// The header's fields, decoded and written back; no other byte of the image changes.
AmpParameterBlock ampParameters(const AmpModelImage& image);
void setAmpParameters(AmpModelImage& image, const AmpParameterBlock& parameters);

// The defaults of tag, version ('0' + modelVersion), zero byte, mix, level, gains and the
// three bands; name, reserved bytes, body, modelLength and modelVersion stay.
void resetAmpParameters(AmpModelImage& image);

// What an import did with a chosen file.
enum class AmImport
{
    // A "*.am*Data" model file: header and body replaced; the controls show the new header.
    ModelFile,
    // A "*.AM*" bare body: body and version digit replaced, the rest of the header kept.
    BareBody,
    // Neither pattern: nothing changed.
    NotAModel,
    // Matches a pattern but does not fit the image (or a model file shorter than its
    // header): nothing changed.
    DoesNotFit,
};

// Imports the size bytes of the file called fileName (no folder part). Case is ignored in
// the patterns; "*.am*Data" is tried first. The version number is read three characters
// after the name's last "." ("3" in take.am3Data), 0 when no digit stands there; a model
// file keeps a header version digit of '2', '3' or '4' instead.
AmImport importAmFile(AmpModelImage& image, const std::string& fileName, const std::uint8_t* bytes,
                      std::int32_t size);

// The extension "Export" offers: "am" + modelVersion + "Data".
std::string exportExtension(const AmpModelImage& image);

} // namespace halvex
