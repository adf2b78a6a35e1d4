#pragma once

#include <functional>
#include <ostream>
#include <string>

namespace halvex
{

// Writes a file through a temporary file in the same folder and renames it
// into place only when every byte is written and synced to disk (the folder is
// synced after the rename), so neither a failed or killed write nor a power
// loss leaves a half-written file where a good one was. While it is written
// the temporary file has no name where the file system allows it, so a killed
// write leaves nothing behind; a named temporary left by a killed writer is
// removed by the next write of the same file, never one a live writer holds.
// False when the file cannot be created, written or moved into place; the old
// file then stays. An exception from write removes the temporary file and
// propagates.
bool writeFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& write);

} // namespace halvex
