// Every reader of the system opens its files through openRegularFile and its
// descriptor and bounded-read forms: only regular files, never blocking, and
// one reason for whatever stands there instead.
#include "audio_file/regular_file.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

using halvex::FileKind;
using halvex::OpenedFile;

namespace
{

// Takes from this thread the capabilities that let root pass over file
// permissions, and gives them back at the end; nothing to do for anyone else.
class PermissionsHold
{
public:
    PermissionsHold()
    {
        header.version = _LINUX_CAPABILITY_VERSION_3;
        held = geteuid() != 0;
        if (held || syscall(SYS_capget, &header, saved) != 0)
        {
            return;
        }
        __user_cap_data_struct dropped[2] = {saved[0], saved[1]};
        dropped[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        changed = held = syscall(SYS_capset, &header, dropped) == 0;
    }
    ~PermissionsHold()
    {
        if (changed)
        {
            syscall(SYS_capset, &header, saved);
        }
    }
    PermissionsHold(const PermissionsHold&) = delete;
    PermissionsHold& operator=(const PermissionsHold&) = delete;

    bool held = false;

private:
    __user_cap_header_struct header{};
    __user_cap_data_struct saved[2]{};
    bool changed = false;
};

} // namespace

TEST(RegularFile, NamesWhatStandsInsteadOfAFile)
{
    for (const Unopenable& shape : unopenableShapes())
    {
        SCOPED_TRACE(shape.name);
        ScratchFolder scratch;
        const std::string path = scratch / "file";
        shape.make(path);

        std::ifstream stream;
        const OpenedFile opened = halvex::openRegularFile(path, stream);
        EXPECT_TRUE(opened.kind == FileKind::NotRegular || opened.kind == FileKind::Unreadable);
        EXPECT_EQ(opened.reason, shape.reason);
        EXPECT_FALSE(stream.is_open());

        OpenedFile described;
        EXPECT_EQ(halvex::openRegularDescriptor(path, described), -1);
        EXPECT_EQ(described.reason, shape.reason);

        std::vector<std::uint8_t> bytes = {1};
        EXPECT_EQ(halvex::readRegularFile(path, 100, bytes).reason, shape.reason);
        EXPECT_TRUE(bytes.empty());
    }
}

TEST(RegularFile, MissingAndUnreadableFiles)
{
    ScratchFolder scratch;
    std::ifstream stream;
    const OpenedFile missing = halvex::openRegularFile(scratch / "none", stream);
    EXPECT_EQ(missing.kind, FileKind::Missing);
    EXPECT_EQ(missing.error, ENOENT);
    std::filesystem::create_symlink(scratch / "none", scratch / "dangling");
    EXPECT_EQ(halvex::openRegularFile(scratch / "dangling", stream).kind, FileKind::Missing);

    const std::string locked = scratch / "locked";
    writeFile(locked, {1, 2, 3});
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    const PermissionsHold hold;
    if (!hold.held)
    {
        GTEST_SKIP() << "root cannot drop the capabilities that pass over file permissions here";
    }
    std::vector<std::uint8_t> bytes;
    const OpenedFile refused = halvex::readRegularFile(locked, 100, bytes);
    EXPECT_EQ(refused.kind, FileKind::Unreadable);
    EXPECT_EQ(refused.error, EACCES);
    EXPECT_EQ(refused.reason, "Permission denied");
    EXPECT_TRUE(bytes.empty());
}

// A caller with a size limit sees a larger file as one byte too many, read no further.
TEST(RegularFile, ReadsAtMostOneByteBeyondTheLimit)
{
    ScratchFolder scratch;
    const std::string path = scratch / "ten";
    writeFile(path, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    const struct
    {
        std::int64_t limit;
        std::size_t read;
    } rows[] = {{0, 1}, {3, 4}, {9, 10}, {10, 10}, {1000, 10}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.limit);
        std::vector<std::uint8_t> bytes;
        const OpenedFile opened = halvex::readRegularFile(path, row.limit, bytes);
        EXPECT_EQ(opened.kind, FileKind::Regular);
        EXPECT_EQ(opened.size, 10u);
        ASSERT_EQ(bytes.size(), row.read);
        EXPECT_EQ(bytes.back(), row.read - 1);
    }

    // The descriptor reads the file as any other.
    OpenedFile opened;
    const int fd = halvex::openRegularDescriptor(path, opened);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(opened.kind, FileKind::Regular);
    char first[4] = {};
    EXPECT_EQ(read(fd, first, sizeof first), 4);
    EXPECT_EQ(first[3], 3);
    close(fd);
}
