#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <sys/types.h>

namespace halvex
{

// What a program found at a path it reads.
enum class FileKind
{
    Regular,
    Missing,    // nothing there, or a link to nothing
    NotRegular, // a folder, a pipe, a device or a socket
    Unreadable, // there, but it cannot be opened (no permission, a link loop, a name too long)
};

struct OpenedFile
{
    FileKind kind = FileKind::Missing;
    std::uintmax_t size = 0; // of a regular file
    int error = 0;           // the errno of the look or open that failed; 0 when none did
    std::string reason;      // why it was not opened, in a few words
    std::string what;        // what is there instead of a regular file: "a pipe", "a folder"
};

// What stands at a path instead of a regular file, from its mode, in the
// words every refusal uses: "a folder", "a pipe", "a socket", "a device".
const char* notRegularKind(mode_t mode);

// Opens a file for reading the way every file of the system is read: only a
// regular file (or a link to one). Anything else is refused before it is
// opened, and the open itself does not block, so a pipe or a device put in
// the file's place is refused at once instead of waited on for ever. Returns
// a close-on-exec descriptor whose reads block as usual, or -1 with opened
// saying why.
int openRegularDescriptor(const std::string& path, OpenedFile& opened);

// The same through a stream, which then reads the very file that was looked at.
OpenedFile openRegularFile(const std::string& path, std::ifstream& stream);

// The first maxBytes + 1 bytes of a regular file (so that a caller with a size
// limit sees a file that is too large as one byte too many, without reading all
// of it); bytes empty and kind not Regular for anything else or a read error.
OpenedFile readRegularFile(const std::string& path, std::int64_t maxBytes,
                           std::vector<std::uint8_t>& bytes);

} // namespace halvex
