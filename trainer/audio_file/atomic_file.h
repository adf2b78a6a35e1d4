#pragma once

#include <functional>
#include <ostream>
#include <string>

namespace halvex
{

// Writes a file through a temporary file in the same folder and renames it
// into place only when every byte is written, so a failed or killed write
// never leaves a half-written file where a good one was. False when the file
// cannot be created, written or moved into place; the old file then stays.
// An exception from write removes the temporary file and propagates.
bool writeFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& write);

} // namespace halvex
