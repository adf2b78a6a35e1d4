// What a pair may take: the machine's available memory, lowered by the
// process's own limits.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "audio_file/pair_memory.h"

namespace
{

// A "Name:   value kB" line of /proc/self/status, in bytes.
int64_t statusBytes(const std::string& name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.compare(0, name.size() + 1, name + ":") == 0)
        {
            return std::stoll(line.substr(name.size() + 1)) * 1024;
        }
    }
    return -1;
}

} // namespace

// Under an address-space or a data limit the process may take only what the
// limit leaves above what it holds, however much the machine has free. Each
// limit is set in a child, which reports through its exit code.
TEST(PairMemory, AvailableMemoryRespectsTheProcessLimits)
{
    const auto unlimited = halvex::availableMemoryBytes();
    ASSERT_TRUE(unlimited.has_value()) << "no MemAvailable in /proc/meminfo";
    constexpr int64_t kLeft = 64 << 20;
    for (const auto& [resource, held] : {std::pair{RLIMIT_AS, "VmSize"}, {RLIMIT_DATA, "VmData"}})
    {
        SCOPED_TRACE(held);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            const rlim_t limit = static_cast<rlim_t>(statusBytes(held) + kLeft);
            const rlimit lowered{limit, limit};
            if (setrlimit(resource, &lowered) != 0)
            {
                _exit(2);
            }
            const auto available = halvex::availableMemoryBytes();
            // What the child took since reading its holdings is a few pages.
            _exit(available && *available <= kLeft && *available > kLeft / 2 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}
