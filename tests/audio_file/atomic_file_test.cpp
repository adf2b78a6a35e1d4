// The atomic writer: whole files or the old file, and no temporary left behind
// by a failed, refused or killed write, while a live writer's is never touched.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "audio_file/atomic_file.h"
#include "tests/support/failing_saves.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using halvex::writeFileAtomically;

namespace
{

bool writeText(const std::string& path, const std::string& text)
{
    return writeFileAtomically(path, [&text](std::ostream& out) { out << text; });
}

} // namespace

TEST(AtomicFile, ReplacesTheFileWholeAndLeavesNothingElse)
{
    ScratchFolder dir;
    const std::string path = dir / "model.am3Data";
    ASSERT_TRUE(writeText(path, "first"));
    const std::string large(3 << 20, 'x');
    ASSERT_TRUE(writeText(path, large));
    EXPECT_EQ(fileText(path), large);
    EXPECT_EQ(namesIn(dir.path), std::set<std::string>{"model.am3Data"});

    // A relative path writes into the working folder.
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path);
    EXPECT_TRUE(writeText("relative.txt", "here"));
    fs::current_path(previous);
    EXPECT_EQ(fileText(dir / "relative.txt"), "here");
}

TEST(AtomicFile, FailuresKeepTheOldFile)
{
    ScratchFolder dir;
    const std::string path = dir / "pair.wav";
    ASSERT_TRUE(writeText(path, "old"));
    EXPECT_THROW(writeFileAtomically(path,
                                     [](std::ostream& out)
                                     {
                                         out << std::string(1 << 20, 'n');
                                         throw std::runtime_error("refused");
                                     }),
                 std::runtime_error);
    EXPECT_FALSE(writeText(dir / "no such folder/pair.wav", "new"));
    EXPECT_EQ(fileText(path), "old");
    EXPECT_EQ(namesIn(dir.path), std::set<std::string>{"pair.wav"});
}

namespace
{

struct TogetherCase
{
    const char* name;
    // Spoils the save of model.am3Data, model.am3lossrec and model.am3loundness.
    std::function<void(const std::string& folder, FailingSaves& failing)> spoil;
    const char* failedFile; // nullptr: the save goes through
};

void PrintTo(const TogetherCase& c, std::ostream* out)
{
    *out << c.name;
}

class FilesSavedTogether : public ::testing::TestWithParam<TogetherCase>
{
};

} // namespace

// Files saved together are all replaced or none: one that cannot be written,
// or a replace that fails after others went in, leaves every file as it was,
// and a file that was not there is not left behind.
TEST_P(FilesSavedTogether, AllOrNone)
{
    const TogetherCase& c = GetParam();
    ScratchFolder dir;
    ASSERT_TRUE(writeText(dir / "model.am3Data", "old model"));
    ASSERT_TRUE(writeText(dir / "model.am3lossrec", "old record"));
    FailingSaves failing;
    c.spoil(dir.path, failing);
    const std::set<std::string> before = namesIn(dir.path);
    const std::vector<halvex::FileToWrite> files{
        {dir / "model.am3Data", [](std::ostream& out) { out << "new model"; }},
        {dir / "model.am3lossrec", [](std::ostream& out) { out << "new record"; }},
        {dir / "model.am3loundness", [](std::ostream& out) { out << "new loudness"; }}};
    size_t failed = 99;
    std::string reason;
    const bool saved = halvex::writeFilesTogether(files, &failed, &reason);
    if (c.failedFile == nullptr)
    {
        EXPECT_TRUE(saved) << reason;
        EXPECT_EQ(fileText(dir / "model.am3Data"), "new model");
        EXPECT_EQ(fileText(dir / "model.am3lossrec"), "new record");
        EXPECT_EQ(fileText(dir / "model.am3loundness"), "new loudness");
        return;
    }
    EXPECT_FALSE(saved);
    ASSERT_LT(failed, files.size());
    EXPECT_EQ(fs::path(files[failed].path).filename(), c.failedFile);
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(fileText(dir / "model.am3Data"), "old model");
    EXPECT_EQ(fileText(dir / "model.am3lossrec"), "old record");
    EXPECT_EQ(namesIn(dir.path), before);
}

INSTANTIATE_TEST_SUITE_P(
    AtomicFile, FilesSavedTogether,
    ::testing::Values(TogetherCase{"AllGoIn", [](const std::string&, FailingSaves&) {}, nullptr},
                      // Found while the files are written: nothing has been replaced yet.
                      TogetherCase{"ARecordThatIsAFolder",
                                   [](const std::string& folder, FailingSaves&)
                                   { fs::create_directory(folder + "/model.am3loundness"); },
                                   "model.am3loundness"},
                      // The records go in first; the model's replace fails after them, and
                      // they are put back (the loudness record, new, is removed).
                      TogetherCase{"TheModelsReplaceFails",
                                   [](const std::string& folder, FailingSaves& failing)
                                   { failing.failAfter(folder + "/model.am3Data", 0); },
                                   "model.am3Data"},
                      TogetherCase{"ARecordsReplaceFails",
                                   [](const std::string& folder, FailingSaves& failing)
                                   { failing.failAfter(folder + "/model.am3lossrec", 0); },
                                   "model.am3lossrec"}),
    [](const auto& info) { return std::string(info.param.name); });

// A writer killed in the middle of a large write leaves the old file and
// nothing beside it.
TEST(AtomicFile, KilledWriterLeavesNothingBehind)
{
    ScratchFolder dir;
    const std::string path = dir / "Amp1_am3.wav";
    ASSERT_TRUE(writeText(path, "old"));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        writeFileAtomically(path,
                            [&ready](std::ostream& out)
                            {
                                out << std::string(8 << 20, 'p') << std::flush;
                                const char byte = 1;
                                (void)!write(ready[1], &byte, 1);
                                pause();
                            });
        _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(fileText(path), "old");
    EXPECT_EQ(namesIn(dir.path), std::set<std::string>{"Amp1_am3.wav"});
}

// A temporary of the same file that nobody holds was left by a killed writer
// and goes; one a live writer holds locked stays, as does every other file.
TEST(AtomicFile, StaleTemporariesGoAndLiveOnesStay)
{
    ScratchFolder dir;
    const std::string path = dir / "Amp1.am3Data";
    for (const char* name : {"Amp1.am3Data.tmp4000000-0", "Amp1.am3Data.tmp4000001-7",
                             "Amp1.am3Data.tmpnotes", "Amp1.am4Data.tmp4000000-0", "Amp1.am3Data"})
    {
        std::ofstream(dir / name) << "left";
    }
    const int live = open((dir / "Amp1.am3Data.tmp4000001-7").c_str(), O_RDONLY);
    ASSERT_GE(live, 0);
    ASSERT_EQ(flock(live, LOCK_EX), 0);

    ASSERT_TRUE(writeText(path, "new"));
    EXPECT_EQ(fileText(path), "new");
    EXPECT_EQ(namesIn(dir.path),
              (std::set<std::string>{"Amp1.am3Data", "Amp1.am3Data.tmp4000001-7",
                                     "Amp1.am3Data.tmpnotes", "Amp1.am4Data.tmp4000000-0"}));
    close(live);
}

namespace
{

// The system calls of saves made while it lives, in order: "write", "fsync
// file", "fsync folder", "rename". A call named in failing fails with its errno.
struct SaveCallLog
{
    SaveCallLog() : saved(halvex::saveSystemCalls())
    {
        calls().clear();
        failing() = {};
        halvex::saveSystemCalls() = {&write, &fsync, &rename};
    }
    ~SaveCallLog()
    {
        halvex::saveSystemCalls() = saved;
    }
    SaveCallLog(const SaveCallLog&) = delete;
    SaveCallLog& operator=(const SaveCallLog&) = delete;

    static std::vector<std::string>& calls()
    {
        static std::vector<std::string> log;
        return log;
    }
    static std::pair<std::string, int>& failing()
    {
        static std::pair<std::string, int> call;
        return call;
    }

private:
    static bool fails(const std::string& call)
    {
        calls().push_back(call);
        if (failing().first != call)
        {
            return false;
        }
        errno = failing().second;
        return true;
    }
    static ssize_t write(int fd, const void* bytes, size_t count)
    {
        return fails("write") ? -1 : ::write(fd, bytes, count);
    }
    static int fsync(int fd)
    {
        struct stat status
        {
        };
        ::fstat(fd, &status);
        return fails(S_ISDIR(status.st_mode) ? "fsync folder" : "fsync file") ? -1 : ::fsync(fd);
    }
    static int rename(const char* from, const char* to)
    {
        return fails("rename") ? -1 : ::rename(from, to);
    }

    halvex::SaveSystemCalls saved;
};

} // namespace

// The data reaches the disk before the file takes its name, and the name
// reaches it right after: a power loss at any point keeps one whole file.
TEST(AtomicFile, SavesInDurableOrder)
{
    ScratchFolder dir;
    SaveCallLog log;
    ASSERT_TRUE(writeText(dir / "model.am3Data", "weights"));
    EXPECT_EQ(SaveCallLog::calls(),
              (std::vector<std::string>{"write", "fsync file", "rename", "fsync folder"}));
}

// A save that fails at any step keeps the old file, leaves no temporary and
// says why in the system's words.
TEST(AtomicFile, FailedStepsSayWhyAndKeepTheOldFile)
{
    const std::vector<std::pair<std::string, int>> failures = {
        {"write", ENOSPC}, {"fsync file", EIO}, {"rename", EACCES}};
    for (const auto& failure : failures)
    {
        SCOPED_TRACE(failure.first);
        ScratchFolder dir;
        const std::string path = dir / "model.am3Data";
        ASSERT_TRUE(writeText(path, "old"));
        SaveCallLog log;
        SaveCallLog::failing() = failure;
        std::string reason;
        EXPECT_FALSE(writeFileAtomically(
            path, [](std::ostream& out) { out << "new"; }, &reason));
        EXPECT_EQ(reason, std::strerror(failure.second));
        EXPECT_EQ(fileText(path), "old");
        EXPECT_EQ(namesIn(dir.path), std::set<std::string>{"model.am3Data"});
    }
}

// Every name and path the system allows can be saved, however little room it
// leaves for a temporary name; a longer one is refused with the system's
// reason, as the system itself refuses it (a path of PATH_MAX bytes leaves no
// room for the zero that ends it).
TEST(AtomicFile, LongestNamesAndPathsSaveAndLongerOnesSayWhy)
{
    ScratchFolder dir;
    // A name of nameLength bytes in a folder of its own under dir, the whole
    // path pathLength bytes long (0: the name right in dir).
    const auto pathOf = [&dir](size_t nameLength, size_t pathLength)
    {
        std::string folder =
            dir.path + "/" + std::to_string(nameLength) + "-" + std::to_string(pathLength);
        if (pathLength > 0)
        {
            const size_t folderLength = pathLength - 1 - nameLength;
            while (folderLength - folder.size() > NAME_MAX + 1)
            {
                folder += "/" + std::string(200, 'd');
            }
            folder += "/" + std::string(folderLength - folder.size() - 1, 'e');
        }
        fs::create_directories(folder);
        return folder + "/" + std::string(nameLength, 'n');
    };
    const struct
    {
        size_t nameLength;
        size_t pathLength;
        bool saves;
    } rows[] = {
        {NAME_MAX, 0, true},
        {NAME_MAX + 1, 0, false},
        {NAME_MAX, PATH_MAX - 1, true},
        {NAME_MAX, PATH_MAX, false},
        {NAME_MAX, PATH_MAX + 1, false},
    };
    for (const auto& row : rows)
    {
        const std::string path = pathOf(row.nameLength, row.pathLength);
        SCOPED_TRACE("a name of " + std::to_string(row.nameLength) + " bytes, a path of " +
                     std::to_string(path.size()));
        ASSERT_TRUE(row.pathLength == 0 || path.size() == row.pathLength);
        const std::string folder = fs::path(path).parent_path().string();

        // What the system takes, with nothing in the way.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        EXPECT_EQ(fd >= 0, row.saves) << std::strerror(errno);
        if (fd >= 0)
        {
            ::close(fd);
            ::unlink(path.c_str());
        }
        else
        {
            EXPECT_EQ(errno, ENAMETOOLONG);
        }

        const std::string tooLong = std::strerror(ENAMETOOLONG);
        EXPECT_EQ(halvex::unwritableReason(path), row.saves ? "" : tooLong);
        std::string reason;
        EXPECT_EQ(writeFileAtomically(
                      path, [](std::ostream& out) { out << "whole"; }, &reason),
                  row.saves)
            << reason;
        if (row.saves)
        {
            EXPECT_EQ(fileText(path), "whole");
            EXPECT_EQ(namesIn(folder), std::set<std::string>{std::string(row.nameLength, 'n')});
        }
        else
        {
            EXPECT_EQ(reason, tooLong);
            EXPECT_EQ(namesIn(folder), std::set<std::string>{});
        }
    }
}

namespace
{

std::string linkText(const std::string& path)
{
    return fs::read_symlink(path).string();
}

fs::perms permissionsOf(const std::string& path)
{
    return fs::status(path).permissions();
}

} // namespace

// A link stays a link: the file it points to is replaced, in its own folder,
// however the link is written; a link to nothing gets its file made there.
TEST(AtomicFile, LinksStayAndTheirFilesAreWritten)
{
    struct Case
    {
        const char* name;
        // Makes the link at link to a file in store; returns that file.
        std::function<std::string(const std::string& link, const std::string& store)> make;
        bool fileThere;
    };
    const Case cases[] = {
        {"absolute",
         [](const std::string& link, const std::string& store)
         {
             fs::create_symlink(store + "/Amp1.am3Data", link);
             return store + "/Amp1.am3Data";
         },
         true},
        {"relative",
         [](const std::string& link, const std::string&)
         {
             fs::create_symlink("../Store/Amp1.am3Data", link);
             return fs::path(link).parent_path().parent_path().string() + "/Store/Amp1.am3Data";
         },
         true},
        {"chain",
         [](const std::string& link, const std::string& store)
         {
             fs::create_symlink("Amp1.am3Data", store + "/hop");
             fs::create_symlink(store + "/hop", link);
             return store + "/Amp1.am3Data";
         },
         true},
        {"to nothing",
         [](const std::string& link, const std::string& store)
         {
             fs::create_symlink(store + "/New.am3Data", link);
             return store + "/New.am3Data";
         },
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScratchFolder dir;
        const std::string folder = dir / "Amp1";
        const std::string store = dir / "Store";
        fs::create_directories(folder);
        fs::create_directories(store);
        std::ofstream(store + "/Amp1.am3Data") << "old";
        const std::string link = folder + "/Amp1.am3Data";
        const std::string file = c.make(link, store);
        const std::string text = linkText(link);
        const std::set<std::string> storeNames = namesIn(store);

        std::string reason;
        ASSERT_TRUE(writeFileAtomically(
            link, [](std::ostream& out) { out << "new"; }, &reason))
            << reason;
        ASSERT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(linkText(link), text);
        EXPECT_EQ(fileText(file), "new");
        EXPECT_EQ(fileText(link), "new");
        EXPECT_EQ(namesIn(folder), std::set<std::string>{"Amp1.am3Data"});
        std::set<std::string> expected = storeNames;
        expected.insert(fs::path(file).filename().string());
        EXPECT_EQ(namesIn(store), expected);
        EXPECT_EQ(fileText(store + "/Amp1.am3Data"), c.fileThere ? "new" : "old");
    }
}

// A link that leads nowhere a file can be (a loop, a missing folder) fails
// with the system's reason and leaves the link as it was.
TEST(AtomicFile, LinksThatCannotBeFollowedSayWhy)
{
    ScratchFolder dir;
    const std::string loop = dir / "loop";
    fs::create_symlink("loop", loop);
    const std::string lost = dir / "lost";
    fs::create_symlink(dir / "no such folder/file", lost);
    for (const auto& [link, error] : {std::pair{loop, ELOOP}, std::pair{lost, ENOENT}})
    {
        SCOPED_TRACE(link);
        std::string reason;
        EXPECT_FALSE(writeFileAtomically(
            link, [](std::ostream& out) { out << "new"; }, &reason));
        EXPECT_EQ(reason, std::strerror(error));
        EXPECT_TRUE(fs::is_symlink(link));
    }
    EXPECT_EQ(namesIn(dir.path), (std::set<std::string>{"loop", "lost"}));
}

// A replaced file keeps its permission bits (a read-only model stays read-only,
// a private one private); a new file gets 0666 less the umask.
TEST(AtomicFile, ReplacedFilesKeepTheirPermissions)
{
    ScratchFolder dir;
    for (const fs::perms perms :
         {fs::perms(0444), fs::perms(0600), fs::perms(0640), fs::perms(0755)})
    {
        SCOPED_TRACE(static_cast<int>(perms));
        const std::string path = dir / "model.am3Data";
        std::ofstream(path) << "old";
        fs::permissions(path, perms);
        ASSERT_TRUE(writeText(path, "new"));
        EXPECT_EQ(fileText(path), "new");
        EXPECT_EQ(permissionsOf(path), perms);
        fs::remove(path);
    }
    // Through a link, the file it points to keeps its own; the link is untouched.
    const std::string target = dir / "kept.am3Data";
    std::ofstream(target) << "old";
    fs::permissions(target, fs::perms(0444));
    fs::create_symlink(target, dir / "link.am3Data");
    ASSERT_TRUE(writeText(dir / "link.am3Data", "new"));
    EXPECT_EQ(permissionsOf(target), fs::perms(0444));
    EXPECT_EQ(fileText(target), "new");

    const mode_t mask = umask(027);
    const bool written = writeText(dir / "fresh.wav", "new");
    umask(mask);
    ASSERT_TRUE(written);
    EXPECT_EQ(permissionsOf(dir / "fresh.wav"), fs::perms(0640));
}

namespace
{

// Makes a socket file at path, as a program listening there would.
void makeSocket(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(fd);
}

} // namespace

// A save never puts a file where something else stands: a folder, a pipe, a
// socket or a device at the path or behind its link is refused with what it
// is, and stays as it was, the link a link.
TEST(AtomicFile, WhatIsNoRegularFileIsRefusedAndStays)
{
    const struct
    {
        const char* name;
        std::function<void(const std::string& path)> make;
        const char* kind;
        bool needsRoot;
    } shapes[] = {
        {"folder", [](const std::string& path) { fs::create_directory(path); }, "a folder", false},
        {"pipe", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); },
         "a pipe", false},
        {"socket", makeSocket, "a socket", false},
        {"device",
         [](const std::string& path)
         { ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0); },
         "a device", true},
    };
    for (const auto& shape : shapes)
    {
        for (const bool linked : {false, true})
        {
            SCOPED_TRACE(std::string(shape.name) + (linked ? " behind a link" : ""));
            if (shape.needsRoot && geteuid() != 0)
            {
                continue; // making a device node needs root
            }
            ScratchFolder dir;
            const std::string path = dir / "Amp1.am3lossrec";
            const std::string made = linked ? dir / "node" : path;
            shape.make(made);
            if (linked)
            {
                fs::create_symlink(made, path);
            }
            struct stat before = {};
            ASSERT_EQ(lstat(made.c_str(), &before), 0);
            std::string reason;
            EXPECT_FALSE(writeFileAtomically(
                path, [](std::ostream& out) { out << "loss : 0.53"; }, &reason));
            const std::string what = std::string(shape.kind) + ", not a regular file";
            EXPECT_EQ(reason,
                      linked ? "it is a link to " + made + ", which is " + what : "it is " + what);
            EXPECT_EQ(halvex::unwritableReason(path), reason);
            struct stat after = {};
            ASSERT_EQ(lstat(made.c_str(), &after), 0);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(linked, fs::is_symlink(path));
        }
    }
}

// A replaced file keeps its owner and group where the process may set them:
// a save by root over a user's file, also behind a link, leaves it the
// user's, with its permission bits.
TEST(AtomicFile, ReplacedFilesKeepTheirOwners)
{
    if (geteuid() != 0)
    {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    ScratchFolder dir;
    const std::string file = dir / "kept.am3";
    fs::create_symlink(file, dir / "link.am3");
    for (const std::string& path : {file, dir / "link.am3"})
    {
        SCOPED_TRACE(path);
        std::ofstream(file) << "old";
        ASSERT_EQ(chown(file.c_str(), 1000, 1001), 0);
        ASSERT_EQ(chmod(file.c_str(), 0640), 0);
        ASSERT_TRUE(writeText(path, "new"));
        struct stat status = {};
        ASSERT_EQ(stat(file.c_str(), &status), 0);
        EXPECT_EQ(fileText(file), "new");
        EXPECT_EQ(status.st_uid, 1000u);
        EXPECT_EQ(status.st_gid, 1001u);
        EXPECT_EQ(status.st_mode & 07777, 0640u);
        fs::remove(file);
    }
}
