#pragma once

#include <cstddef>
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
// umask, and the owner and group of the file it replaces where the process
// may set them. A replaced name gets a new file: another hard link to the old
// one keeps the old bytes. Nothing is written where unwritableReason has a
// reason, which reason then gives. False when the file cannot be created,
// written or moved into place (or a link cannot be followed); the old file
// then stays, and reason (when given) says why in the system's words ("No
// space left on device"). An exception from write removes the temporary file
// and propagates.
bool writeFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& write,
                         std::string* reason = nullptr);
// The same for a file that is these bytes.
bool writeBytesAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes,
                          std::string* reason = nullptr);

// One file of a save of several.
struct FileToWrite
{
    std::string path;
    std::function<void(std::ostream&)> write;
};

// Saves files that belong together, each as writeFileAtomically saves one,
// but replaces none until every one is written in full (in the order given)
// and synced beside its target: a file that cannot be written leaves all of
// them as they were. Then they replace their targets in the reverse order, so
// the first (the file the others describe) is replaced last; should one
// replace fail, those replaced before it are put back (where their file
// system keeps a second name for the old file). False names the failing
// file's index in failed (when given) and why in reason.
bool writeFilesTogether(const std::vector<FileToWrite>& files, std::size_t* failed = nullptr,
                        std::string* reason = nullptr);

// Why a save to path cannot be made as it stands, found without writing
// anything; empty when it can. The path is followed through its links as a
// save follows them, and the save lands on a regular file or where nothing is
// yet: a folder, a pipe, a device or a socket there would be replaced by a
// regular file, so it is refused ("it is a device, not a regular file", "it
// is a link to /dev/null, which is a device, not a regular file"). The file's
// name and the save's temporary name must fit the folder's file system, and
// their paths the system's path limit ("File name too long"); a link that
// cannot be followed or a folder that is not there gives the system's reason.
// namesOnly checks the names at path alone, for a file that is read first
// by a reader that refuses what its links lead to.
std::string unwritableReason(const std::string& path, bool namesOnly = false);

// Where a save to path puts its file: path with its links followed, or path
// itself when they cannot be followed.
std::string savedPath(const std::string& path);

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
