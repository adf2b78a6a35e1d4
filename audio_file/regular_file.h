#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace halvex
{

// What a program found at a path it reads.
enum class FileKind
{
    Regular,
    Missing,    // nothing there, or a link to nothing
    NotRegular, // a folder, a pipe, a device or a socket
    Unreadable, // there, but it cannot be opened (no permission and the like)
};

struct OpenedFile
{
    FileKind kind = FileKind::Missing;
    std::uintmax_t size = 0; // of a regular file
    std::string reason;      // why it was not opened, in a few words
    std::string what;        // what is there instead of a regular file: "a pipe", "a folder"
};

// Opens a file for reading the way every file a trainer reads is opened: only a
// regular file (or a link to one). Anything else is refused before it is opened,
// and the open itself does not block, so a pipe or a device put in the file's
// place is refused at once instead of waited on for ever; the stream then reads
// the very file that was looked at.
OpenedFile openRegularFile(const std::string& path, std::ifstream& stream);

} // namespace halvex
