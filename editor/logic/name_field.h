#pragma once

#include "common/model_file.h"

#include <cstdint>
#include <string>

namespace halvex
{

constexpr std::size_t kNameFieldBytes = sizeof(drux::AmpParameterBlock::name);
constexpr std::size_t kNameFieldCharacters = drux::kModelNameBytes;

// Writes a preset name into a 14-byte header name field: the low 8 bits of the code points
// of its first 13 characters, then zeros to the end, so the field always ends in a zero.
void writeNameField(std::uint8_t* field, const std::u32string& name);

} // namespace halvex
