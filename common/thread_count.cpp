#include "common/thread_count.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <thread>

namespace halvex
{

namespace
{

// A run with more threads than this for each hardware thread spends its time
// switching between them.
constexpr int kThreadsPerHardwareThread = 4;

const char* const kThreadVariables[] = {"OMP_NUM_THREADS", "MKL_NUM_THREADS"};

} // namespace

int mostThreads(unsigned hardwareThreads)
{
    const unsigned known = hardwareThreads == 0 ? 1u : hardwareThreads;
    // Bounded so the product fits an int; no machine comes near.
    return static_cast<int>(std::min(known, 1u << 20)) * kThreadsPerHardwareThread;
}

bool asksForMoreThreads(const std::string& value, int most)
{
    size_t at = 0;
    while (at < value.size() && std::isspace(static_cast<unsigned char>(value[at])))
    {
        ++at;
    }
    if (at < value.size() && value[at] == '+')
    {
        ++at;
    }
    // Compared digit by digit, so that no count overflows.
    long long count = 0;
    for (; at < value.size() && std::isdigit(static_cast<unsigned char>(value[at])); ++at)
    {
        count = count * 10 + (value[at] - '0');
        if (count > most)
        {
            return true;
        }
    }
    return false;
}

std::vector<std::string> limitThreadVariables()
{
    const int most = mostThreads(std::thread::hardware_concurrency());
    std::vector<std::string> warnings;
    for (const char* name : kThreadVariables)
    {
        const char* value = std::getenv(name);
        if (value == nullptr || !asksForMoreThreads(value, most))
        {
            continue;
        }
        warnings.push_back(std::string("warning: ") + name + "=" + value +
                           " is more threads than this machine can use; the run takes " +
                           std::to_string(most) + ".");
        setenv(name, std::to_string(most).c_str(), 1);
    }
    return warnings;
}

} // namespace halvex
