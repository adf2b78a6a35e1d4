#pragma once

#include <string>

namespace halvex
{

// A preset name as the unit stores it: one byte per character, the low 8 bits
// of its code point (stampModelName then keeps the first 13).
std::string presetNameBytes(const std::u32string& name);

} // namespace halvex
