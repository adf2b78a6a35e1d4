#include "editor/logic/name_field.h"

#include <algorithm>

namespace halvex
{

void writeNameField(std::uint8_t* field, const std::u32string& name)
{
    std::fill_n(field, kNameFieldBytes, std::uint8_t{0});
    const std::size_t count = std::min(name.size(), kNameFieldCharacters);
    for (std::size_t k = 0; k < count; ++k)
    {
        field[k] = static_cast<std::uint8_t>(name[k] & 0xFF);
    }
}

} // namespace halvex
