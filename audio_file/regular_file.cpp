#include "audio_file/regular_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvex
{

namespace
{

const char* kindOf(mode_t mode)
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

OpenedFile failed(int error)
{
    OpenedFile opened;
    opened.kind = error == ENOENT || error == ENOTDIR ? FileKind::Missing : FileKind::Unreadable;
    opened.reason = std::strerror(error);
    return opened;
}

OpenedFile notRegular(mode_t mode)
{
    OpenedFile opened;
    opened.kind = FileKind::NotRegular;
    opened.what = kindOf(mode);
    opened.reason = "it is " + opened.what + ", not a regular file";
    return opened;
}

} // namespace

OpenedFile openRegularFile(const std::string& path, std::ifstream& stream)
{
    // Looked at before it is opened: opening a device can already do something.
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
    {
        return failed(errno);
    }
    if (!S_ISREG(status.st_mode))
    {
        return notRegular(status.st_mode);
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
    {
        return failed(errno);
    }
    // Looked at again: the path may have been changed since.
    if (::fstat(fd, &status) != 0)
    {
        const OpenedFile opened = failed(errno);
        ::close(fd);
        return opened;
    }
    if (!S_ISREG(status.st_mode))
    {
        ::close(fd);
        return notRegular(status.st_mode);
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
        OpenedFile opened;
        opened.kind = FileKind::Unreadable;
        opened.reason = "it cannot be opened";
        return opened;
    }
    OpenedFile opened;
    opened.kind = FileKind::Regular;
    opened.size = static_cast<std::uintmax_t>(status.st_size);
    return opened;
}

} // namespace halvex
