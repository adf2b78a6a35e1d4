#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <sys/types.h>

namespace halvex
{

// Writes a file through a temporary file in the same folder and renames it
// into place only when every byte is written and synced to disk (the folder is
// synced after the rename), so neither a failed or killed write nor a power
// loss leaves a half-written file where a good one was. While it is written
// the temporary file has no name where the file system allows it, so a killed
// write leaves nothing behind; a named temporary left by a killed writer is
// removed by the next write of the same file, never one a live writer holds.
// A link at path stays a link: the file it points to is written that way, in
// its own folder (a link to nothing gets its file made). A replaced file's
// permission bits carry over to the new one; a new file gets 0666 less the
// umask. False when the file cannot be created, written or moved into place
// (or a link cannot be followed); the old file then stays, and reason (when
// given) says why in the system's words ("No space left on device"). An
// exception from write removes the temporary file and propagates.
bool writeFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& write,
                         std::string* reason = nullptr);
// The same for a file that is these bytes.
bool writeBytesAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes,
                          std::string* reason = nullptr);

// The system calls that make a save durable. Tests replace them to watch the
// order of a save or to make one fail as a full disk would.
struct SaveSystemCalls
{
    ssize_t (*write)(int fd, const void* bytes, size_t count);
    int (*fsync)(int fd);
    int (*rename)(const char* from, const char* to);
};
SaveSystemCalls& saveSystemCalls();

} // namespace halvex
