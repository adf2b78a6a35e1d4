#include "audio_file/regular_file.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvex
{

const char* notRegularKind(mode_t mode)
{
    if (S_ISDIR(mode))
    {
        return "a folder";
    }
    if (S_ISFIFO(mode))
    {
        return "a pipe";
    }
    if (S_ISSOCK(mode))
    {
        return "a socket";
    }
    return "a device";
}

namespace
{

// The system's own words for the error ("Permission denied", "Too many levels
// of symbolic links", "File name too long"), as the write errors are worded.
OpenedFile failed(int error)
{
    OpenedFile opened;
    opened.kind = error == ENOENT || error == ENOTDIR ? FileKind::Missing : FileKind::Unreadable;
    opened.error = error;
    opened.reason = std::strerror(error);
    return opened;
}

OpenedFile notRegular(mode_t mode)
{
    OpenedFile opened;
    opened.kind = FileKind::NotRegular;
    opened.what = notRegularKind(mode);
    opened.reason = "it is " + opened.what + ", not a regular file";
    return opened;
}

int refuse(OpenedFile& opened, OpenedFile why, int fd)
{
    if (fd >= 0)
    {
        ::close(fd);
    }
    opened = std::move(why);
    return -1;
}

} // namespace

int openRegularDescriptor(const std::string& path, OpenedFile& opened)
{
    // Looked at before it is opened: opening a device can already do something.
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
    {
        return refuse(opened, failed(errno), -1);
    }
    if (!S_ISREG(status.st_mode))
    {
        return refuse(opened, notRegular(status.st_mode), -1);
    }
    // O_NONBLOCK returns at once from a pipe with no writer put there since.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
    {
        return refuse(opened, failed(errno), -1);
    }
    // Looked at again: the path may have been changed since.
    if (::fstat(fd, &status) != 0)
    {
        return refuse(opened, failed(errno), fd);
    }
    if (!S_ISREG(status.st_mode))
    {
        return refuse(opened, notRegular(status.st_mode), fd);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    {
        return refuse(opened, failed(errno), fd);
    }
    opened = OpenedFile();
    opened.kind = FileKind::Regular;
    opened.size = static_cast<std::uintmax_t>(status.st_size);
    return fd;
}

OpenedFile openRegularFile(const std::string& path, std::ifstream& stream)
{
    OpenedFile opened;
    const int fd = openRegularDescriptor(path, opened);
    if (fd < 0)
    {
        return opened;
    }
    // Through the descriptor's own name, so the stream gets the file that was
    // looked at; the path itself where the system has no such names.
    stream.open("/proc/self/fd/" + std::to_string(fd), std::ios::binary);
    if (!stream.is_open())
    {
        stream.open(path, std::ios::binary);
    }
    ::close(fd);
    if (!stream.is_open())
    {
        OpenedFile refused;
        refused.kind = FileKind::Unreadable;
        refused.reason = "it cannot be opened";
        return refused;
    }
    return opened;
}

OpenedFile readRegularFile(const std::string& path, std::int64_t maxBytes,
                           std::vector<std::uint8_t>& bytes)
{
    bytes.clear();
    OpenedFile opened;
    const int fd = openRegularDescriptor(path, opened);
    if (fd < 0)
    {
        return opened;
    }
    // The size only sizes the buffer; the read loop decides what is there.
    const auto size = static_cast<std::int64_t>(opened.size);
    const std::int64_t wanted = maxBytes < 0 ? 0 : size > maxBytes ? maxBytes + 1 : size;
    bytes.resize(static_cast<std::size_t>(wanted));
    std::size_t filled = 0;
    while (filled < bytes.size())
    {
        const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got < 0)
        {
            bytes.clear();
            refuse(opened, failed(errno), fd);
            return opened;
        }
        if (got == 0)
        {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    ::close(fd);
    return opened;
}

} // namespace halvex
