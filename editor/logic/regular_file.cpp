/*
 * Opens a path only when it is a regular file, without blocking on pipes or devices, and reads a
 * size-limited prefix of it. openRegularFile is the shared gate: isReadableRegularFile opens and
 * closes through it, and readRegularFile reads from its descriptor until end of file or a full
 * buffer.
 */
#include "editor/logic/regular_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvex
{

int openRegularFile(const std::string& path)
{
    // O_NONBLOCK makes open() return at once on a FIFO with no writer; the
    // type is then checked on what was actually opened.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
    {
        return -1;
    }
    struct stat info = {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        // When fstat itself fails, info stays zeroed, so the reported errno is EINVAL rather than
        // fstat's own.
        const int problem = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        close(fd);
        errno = problem;
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    // The descriptor is returned with O_NONBLOCK cleared; if either fcntl call fails, it is closed
    // first.
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    {
        // errno is saved before close, which may change it.
        const int problem = errno;
        close(fd);
        errno = problem;
        return -1;
    }
    return fd;
}

bool isReadableRegularFile(const std::string& path)
{
    const int fd = openRegularFile(path);
    if (fd < 0)
    {
        return false;
    }
    close(fd);
    return true;
}

bool readRegularFile(const std::string& path, std::int64_t maxBytes,
                     std::vector<std::uint8_t>& bytes)
{
    bytes.clear();
    const int fd = openRegularFile(path);
    // A negative maxBytes is refused only after the open, so a valid descriptor must still be
    // closed.
    if (fd < 0 || maxBytes < 0)
    {
        if (fd >= 0)
        {
            close(fd);
        }
        return false;
    }
    struct stat info = {};
    fstat(fd, &info);
    // The size only sizes the buffer; the read loop decides what is there.
    const std::int64_t wanted = std::min<std::int64_t>(info.st_size, maxBytes + 1);
    bytes.resize(static_cast<std::size_t>(std::max<std::int64_t>(wanted, 0)));
    std::size_t filled = 0;
    while (filled < bytes.size())
    {
        const ssize_t got = read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got < 0)
        {
            close(fd);
            bytes.clear();
            return false;
        }
        if (got == 0)
        {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    // A file that shrank after fstat ends the loop early at end of file, and the buffer is cut to
    // what arrived.
    bytes.resize(filled);
    close(fd);
    return true;
}

} // namespace halvex
