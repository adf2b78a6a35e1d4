/*
 * Keeps only the low 8 bits of each code point, so characters above 255 wrap, for example U+0141
 * becomes 0x41.
 */
#include "editor/logic/name_field.h"

namespace halvex
{

std::string presetNameBytes(const std::u32string& name)
{
    std::string bytes;
    bytes.reserve(name.size());
    for (const char32_t c : name)
    {
        bytes.push_back(static_cast<char>(c & 0xFF));
    }
    return bytes;
}

} // namespace halvex
