#include "audio_file/atomic_file.h"

#include "audio_file/regular_file.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <streambuf>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvex
{

SaveSystemCalls& saveSystemCalls()
{
    static SaveSystemCalls calls{::write, ::fsync, ::rename};
    return calls;
}

namespace
{

namespace fs = std::filesystem;

// Buffered output straight to a file descriptor, so the file can be synced.
class DescriptorBuffer : public std::streambuf
{
public:
    explicit DescriptorBuffer(int fd) : fd(fd), buffer(1 << 16)
    {
        setp(buffer.data(), buffer.data() + buffer.size());
    }

protected:
    int_type overflow(int_type c) override
    {
        if (!drain())
        {
            return traits_type::eof();
        }
        if (!traits_type::eq_int_type(c, traits_type::eof()))
        {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    int sync() override
    {
        return drain() ? 0 : -1;
    }

private:
    bool drain()
    {
        for (const char* p = pbase(); p < pptr();)
        {
            const ssize_t written = saveSystemCalls().write(fd, p, static_cast<size_t>(pptr() - p));
            if (written < 0 && errno == EINTR)
            {
                continue;
            }
            if (written <= 0)
            {
                failure = written < 0 ? errno : ENOSPC;
                return false;
            }
            p += written;
        }
        setp(buffer.data(), buffer.data() + buffer.size());
        return true;
    }

public:
    // The errno of the write that failed, 0 while none has.
    int failure = 0;

private:
    int fd;
    std::vector<char> buffer;
};

// Some file systems cannot sync; that is no failure of the data.
bool syncDescriptor(int fd)
{
    return saveSystemCalls().fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP;
}

// Makes a rename in the folder survive a power loss.
void syncFolder(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        syncDescriptor(fd);
        ::close(fd);
    }
}

fs::path folderOf(const fs::path& target)
{
    const fs::path parent = target.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

bool sameFile(int fd, const fs::path& path)
{
    struct stat opened
    {
    };
    struct stat named
    {
    };
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Temporary names: "<file name>.tmp<pid>-<serial>", the file name cut short
// where the whole would pass the system's name limit, so that every file name
// the system allows can be saved. Only names of exactly this form are ever
// removed.
constexpr size_t kLongestTemporaryStem = NAME_MAX - 32;

std::string temporaryStem(const std::string& fileName)
{
    return fileName.substr(0, kLongestTemporaryStem);
}

bool isTemporaryOf(const std::string& candidate, const std::string& fileName)
{
    const std::string prefix = temporaryStem(fileName) + ".tmp";
    if (candidate.compare(0, prefix.size(), prefix) != 0)
    {
        return false;
    }
    const std::string rest = candidate.substr(prefix.size());
    const auto dash = rest.find('-');
    auto digits = [](const std::string& s)
    { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; };
    return dash != std::string::npos && digits(rest.substr(0, dash)) &&
           digits(rest.substr(dash + 1));
}

// Every writer holds an exclusive lock on its temporary file until the rename,
// and the system drops the lock when the writer dies. A temporary that can be
// locked was therefore left by a killed writer and is removed; one that cannot
// belongs to a live writer (another run in the same folder) and stays.
void removeStaleTemporaries(const fs::path& folder, const std::string& fileName)
{
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    {
        const fs::path candidate = it->path();
        if (!isTemporaryOf(candidate.filename().string(), fileName))
        {
            continue;
        }
        const int fd = ::open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
        {
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && sameFile(fd, candidate))
        {
            ::unlink(candidate.c_str());
        }
        ::close(fd);
    }
}

// Where a save to path lands. A link stays a link: the file it points to
// (through every link of a chain, a relative one read from its own folder)
// is what is replaced, so a model kept on another disk through a link is
// saved there. False with error when the chain cannot be followed.
bool followLinks(fs::path& path, int& error)
{
    // As many links as the system itself follows in one path.
    constexpr int kMostLinks = 40;
    for (int links = 0;; ++links)
    {
        struct stat status
        {
        };
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
        {
            return true; // a file, a folder, or nothing yet: saved right here
        }
        if (links == kMostLinks)
        {
            error = ELOOP;
            return false;
        }
        std::vector<char> text(PATH_MAX + 1);
        const ssize_t length = ::readlink(path.c_str(), text.data(), text.size() - 1);
        if (length <= 0)
        {
            error = length < 0 ? errno : ENOENT;
            return false;
        }
        const fs::path next(std::string(text.data(), static_cast<size_t>(length)));
        path = next.is_absolute() ? next : folderOf(path) / next;
    }
}

// The longest temporary name a save of fileName by this process can use.
size_t longestTemporaryName(const std::string& fileName)
{
    const std::string tail = ".tmp" + std::to_string(::getpid()) + "-" +
                             std::to_string(std::numeric_limits<unsigned>::max());
    return temporaryStem(fileName).size() + tail.size();
}

// Whether the file target, and the temporary file that becomes it, can be
// named in its folder: each name within the folder's file system's limit,
// each path within the system's.
bool namesFit(const fs::path& target)
{
    const fs::path folder = folderOf(target);
    const std::string name = target.filename().string();
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    const size_t most = limit > 0 ? static_cast<size_t>(limit) : size_t{NAME_MAX};
    const size_t temporary = longestTemporaryName(name);
    return name.size() <= most && temporary <= most && target.string().size() < PATH_MAX &&
           folder.string().size() + 1 + temporary < PATH_MAX;
}

// The new file takes the owner and group of the file it replaces where the
// process may set them (root may, and an owner may pass on a group it is
// in), so a model saved by root stays its owner's to replace. Where it may
// not, the file is the process's own, as every file it makes.
void keepOwner(int fd, const struct stat& replaced)
{
    struct stat made
    {
    };
    if (::fstat(fd, &made) != 0 ||
        (made.st_uid == replaced.st_uid && made.st_gid == replaced.st_gid))
    {
        return;
    }
    if (::fchown(fd, replaced.st_uid, replaced.st_gid) != 0)
    {
        // The group alone, or the file stays as made.
        static_cast<void>(::fchown(fd, static_cast<uid_t>(-1), replaced.st_gid));
    }
}

std::string temporaryName(const fs::path& target)
{
    static std::atomic<unsigned> serial{0};
    const fs::path stem = folderOf(target) / temporaryStem(target.filename().string());
    return stem.string() + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
}

// A locked temporary file in the target's folder. Where the system allows it
// the file has no name until it is complete, so a killed writer leaves
// nothing; elsewhere it is named at once and a later writer removes it.
class TemporaryFile
{
public:
    explicit TemporaryFile(const fs::path& target) : folder(folderOf(target))
    {
        if (::access("/proc/self/fd", X_OK) == 0)
        {
            fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
            if (fd >= 0 && ::flock(fd, LOCK_EX) != 0)
            {
                close();
            }
        }
        for (int attempt = 0; fd < 0 && attempt < 100; ++attempt)
        {
            const std::string candidate = temporaryName(target);
            fd = ::open(candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST)
            {
                failure = errno;
                return;
            }
            // A cleaner may take the new file for a stale one between its
            // creation and the lock; then it is gone and another is made.
            if (fd >= 0 && (::flock(fd, LOCK_EX) != 0 || !sameFile(fd, candidate)))
            {
                close();
            }
            else if (fd >= 0)
            {
                name = candidate;
            }
        }
    }

    ~TemporaryFile()
    {
        if (!name.empty())
        {
            ::unlink(name.c_str());
        }
        close();
    }

    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Syncs the data and gives the file a temporary name in the target's
    // folder, ready to replace the target in one step. The file takes the
    // owner and permission bits of the file it replaces, so a read-only model
    // stays read-only.
    bool prepare(const fs::path& target)
    {
        struct stat replaced
        {
        };
        if (::stat(target.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode))
        {
            // Before the bits: a change of owner clears the set-id bits.
            keepOwner(fd, replaced);
            if (::fchmod(fd, replaced.st_mode & 07777) != 0)
            {
                failure = errno;
                return false;
            }
        }
        if (!syncDescriptor(fd))
        {
            failure = errno;
            return false;
        }
        if (name.empty())
        {
            const std::string self = "/proc/self/fd/" + std::to_string(fd);
            for (int attempt = 0; name.empty() && attempt < 100; ++attempt)
            {
                const std::string candidate = temporaryName(target);
                if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(),
                             AT_SYMLINK_FOLLOW) == 0)
                {
                    name = candidate;
                }
                else if (errno != EEXIST)
                {
                    failure = errno;
                    return false;
                }
            }
        }
        if (name.empty())
        {
            failure = EEXIST;
            return false;
        }
        return true;
    }

    // Replaces the target with the prepared file and syncs the folder. False
    // leaves the target as it was.
    bool publish(const fs::path& target)
    {
        if (saveSystemCalls().rename(name.c_str(), target.c_str()) != 0)
        {
            failure = errno;
            return false;
        }
        name.clear();
        syncFolder(folder);
        return true;
    }

    int fd = -1;
    // The errno that stopped the file, 0 while nothing has.
    int failure = 0;

private:
    void close()
    {
        if (fd >= 0)
        {
            ::close(fd);
            fd = -1;
        }
    }

    fs::path folder;
    std::string name;
};

// What a target was before a save of several files replaced it, so that the
// save can be undone when a later file of it cannot be replaced: a second
// name (a temporary's) for the old file, or nothing when there was none.
// Where no second name can be made (a file system without hard links) the
// old file cannot come back.
class PreviousFile
{
public:
    explicit PreviousFile(fs::path target) : target(std::move(target))
    {
        struct stat status
        {
        };
        existed = ::lstat(this->target.c_str(), &status) == 0;
        for (int attempt = 0; existed && keptAs.empty() && attempt < 100; ++attempt)
        {
            const std::string candidate = temporaryName(this->target);
            if (::link(this->target.c_str(), candidate.c_str()) == 0)
            {
                keptAs = candidate;
                // Held like a temporary, so no other save takes it for a
                // stale one while this save may need it.
                lock = ::open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
                if (lock >= 0)
                {
                    static_cast<void>(::flock(lock, LOCK_EX | LOCK_NB));
                }
            }
            else if (errno != EEXIST)
            {
                break;
            }
        }
    }

    ~PreviousFile()
    {
        if (!keptAs.empty())
        {
            ::unlink(keptAs.c_str());
        }
        if (lock >= 0)
        {
            ::close(lock);
        }
    }

    PreviousFile(PreviousFile&& other) noexcept
        : target(std::move(other.target)), keptAs(std::move(other.keptAs)), existed(other.existed),
          lock(other.lock)
    {
        other.keptAs.clear();
        other.lock = -1;
    }
    PreviousFile(const PreviousFile&) = delete;
    PreviousFile& operator=(const PreviousFile&) = delete;
    PreviousFile& operator=(PreviousFile&&) = delete;

    // Puts the old file back, or removes the new one where there was none.
    void restore()
    {
        if (!keptAs.empty() && ::rename(keptAs.c_str(), target.c_str()) == 0)
        {
            keptAs.clear();
        }
        else if (!existed)
        {
            ::unlink(target.c_str());
        }
        syncFolder(folderOf(target));
    }

private:
    fs::path target;
    std::string keptAs;
    bool existed = false;
    int lock = -1;
};

} // namespace

std::string unwritableReason(const std::string& path, bool namesOnly)
{
    const std::string tooLong = std::strerror(ENAMETOOLONG);
    fs::path target(path);
    if (!namesFit(target))
    {
        return tooLong;
    }
    // Where a link of a file that is also read leads is the reader's to refuse.
    if (namesOnly)
    {
        return "";
    }
    int linkError = 0;
    if (!followLinks(target, linkError))
    {
        return std::strerror(linkError);
    }
    const bool linked = target != fs::path(path);
    if (linked && !namesFit(target))
    {
        return tooLong;
    }
    struct stat status
    {
    };
    if (::stat(target.c_str(), &status) == 0)
    {
        if (S_ISREG(status.st_mode))
        {
            return "";
        }
        const std::string what =
            std::string(notRegularKind(status.st_mode)) + ", not a regular file";
        return linked ? "it is a link to " + target.string() + ", which is " + what
                      : "it is " + what;
    }
    // A path in the run's own folder that cannot be looked at is for the
    // reading of the pair to report; a link's file is made where the link
    // leads, so the folder there must be one.
    if (!linked)
    {
        return "";
    }
    if (errno != ENOENT)
    {
        return std::strerror(errno);
    }
    if (::stat(folderOf(target).c_str(), &status) != 0)
    {
        return std::strerror(errno);
    }
    return S_ISDIR(status.st_mode) ? "" : std::strerror(ENOTDIR);
}

std::string savedPath(const std::string& path)
{
    fs::path target(path);
    int linkError = 0;
    return followLinks(target, linkError) ? target.string() : path;
}

bool writeFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& write,
                         std::string* reason)
{
    return writeFilesTogether({{path, write}}, nullptr, reason);
}

bool writeFilesTogether(const std::vector<FileToWrite>& files, std::size_t* failed,
                        std::string* reason)
{
    std::size_t current = 0;
    auto fail = [&](int error, const std::string& text = "")
    {
        if (failed != nullptr)
        {
            *failed = current;
        }
        if (reason != nullptr)
        {
            *reason = !text.empty() ? text : std::strerror(error != 0 ? error : EIO);
        }
        return false;
    };
    std::vector<fs::path> targets;
    std::vector<std::unique_ptr<TemporaryFile>> temporaries;
    for (; current < files.size(); ++current)
    {
        const FileToWrite& file = files[current];
        // A name the system cannot hold fails here rather than as a puzzling
        // failure of the temporary file, and a device or pipe a link leads to
        // is never replaced by a file.
        const std::string unwritable = unwritableReason(file.path);
        if (!unwritable.empty())
        {
            return fail(0, unwritable);
        }
        fs::path target(file.path);
        int linkError = 0;
        if (!followLinks(target, linkError))
        {
            return fail(linkError);
        }
        removeStaleTemporaries(folderOf(target), target.filename().string());
        auto temporary = std::make_unique<TemporaryFile>(target);
        if (temporary->fd < 0)
        {
            return fail(temporary->failure);
        }
        DescriptorBuffer buffer(temporary->fd);
        std::ostream out(&buffer);
        // An exception from write leaves through the temporaries'
        // destructors, which remove them.
        file.write(out);
        out.flush();
        if (out.fail())
        {
            return fail(buffer.failure);
        }
        if (!temporary->prepare(target))
        {
            return fail(temporary->failure);
        }
        targets.push_back(target);
        temporaries.push_back(std::move(temporary));
    }
    // Every file is whole and synced: now they replace their targets, the
    // first last. Should one replace fail, those made before it are undone
    // from links to the files they replaced.
    std::vector<PreviousFile> previous;
    for (current = files.size(); current-- > 0;)
    {
        previous.emplace_back(targets[current]);
        if (!temporaries[current]->publish(targets[current]))
        {
            previous.pop_back();
            while (!previous.empty())
            {
                previous.back().restore();
                previous.pop_back();
            }
            return fail(temporaries[current]->failure);
        }
    }
    if (reason != nullptr)
    {
        reason->clear();
    }
    return true;
}

bool writeBytesAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes,
                          std::string* reason)
{
    return writeFileAtomically(
        path,
        [&bytes](std::ostream& out)
        {
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        },
        reason);
}

} // namespace halvex
