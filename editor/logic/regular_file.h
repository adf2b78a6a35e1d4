#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvex
{

// Opens path for reading when it is a regular file, and never blocks doing so:
// a named pipe or a device in place of a chosen or settings file would
// otherwise hold the editor in open() until something writes to it. Returns a
// close-on-exec descriptor with blocking reads, or -1 with errno set (EINVAL
// for anything that is not a regular file).
int openRegularFile(const std::string& path);

// True when path names a regular file that can be opened for reading.
bool isReadableRegularFile(const std::string& path);

// The first maxBytes + 1 bytes of a regular file (so that a caller with a
// size limit sees a file that is too large as one byte too many, without
// reading all of it); false, bytes empty, for anything else or a read error.
bool readRegularFile(const std::string& path, std::int64_t maxBytes,
                     std::vector<std::uint8_t>& bytes);

} // namespace halvex
