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

namespace
{

// Whether a value names a count above 0 the way libtorch reads one (white
// space, an optional "+", then digits, not all of them 0).
bool namesThreadCount(const std::string& value)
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
    bool aboveZero = false;
    for (; at < value.size() && std::isdigit(static_cast<unsigned char>(value[at])); ++at)
    {
        aboveZero = aboveZero || value[at] != '0';
    }
    return aboveZero;
}

} // namespace

int threadsForValue(const char* value, unsigned hardwareThreads)
{
    const int most = mostThreads(hardwareThreads);
    const int perCore = std::max(1, static_cast<int>(std::min(hardwareThreads, 1u << 20)));
    if (value == nullptr || !namesThreadCount(value))
    {
        return perCore;
    }
    if (asksForMoreThreads(value, most))
    {
        return most;
    }
    return std::max(1, std::atoi(value));
}

std::vector<std::string> limitThreadVariables()
{
    const unsigned hardwareThreads = std::thread::hardware_concurrency();
    const int most = mostThreads(hardwareThreads);
    std::vector<std::string> warnings;
    for (const char* name : kThreadVariables)
    {
        const char* value = std::getenv(name);
        if (value == nullptr)
        {
            continue;
        }
        const std::string threads = std::to_string(threadsForValue(value, hardwareThreads));
        if (asksForMoreThreads(value, most))
        {
            warnings.push_back(std::string("warning: ") + name + "=" + value +
                               " is more threads than this machine can use; the run takes " +
                               threads + ".");
        }
        else if (!namesThreadCount(value))
        {
            warnings.push_back(std::string("warning: ") + name + "=" + value +
                               " is not a thread count above 0; the run takes " + threads + ".");
        }
        else
        {
            continue;
        }
        setenv(name, threads.c_str(), 1);
    }
    return warnings;
}

} // namespace halvex
