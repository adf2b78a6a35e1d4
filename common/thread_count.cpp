#include "common/thread_count.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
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

namespace
{

bool isSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool isDigit(char c)
{
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// The first count a value names when the whole value is a thread count as
// OpenMP takes one: whole numbers above 0 joined by "," (the nested levels'
// counts), each with white space around it and an optional "+"; nothing when
// anything else stands in it ("1e3", "2.5", "4x", " ", "0", "-1"): libtorch
// would read the digits in front of such a value ("1e3" as 1) and OpenMP
// refuse it. Counts above most read as most + 1, so none overflows.
std::optional<long long> firstCount(const std::string& value, int most)
{
    std::optional<long long> first;
    size_t at = 0;
    while (true)
    {
        while (at < value.size() && isSpace(value[at]))
        {
            ++at;
        }
        if (at < value.size() && value[at] == '+')
        {
            ++at;
        }
        if (at == value.size() || !isDigit(value[at]))
        {
            return std::nullopt;
        }
        long long count = 0;
        for (; at < value.size() && isDigit(value[at]); ++at)
        {
            count = std::min<long long>(count * 10 + (value[at] - '0'), most + 1LL);
        }
        while (at < value.size() && isSpace(value[at]))
        {
            ++at;
        }
        if (count == 0)
        {
            return std::nullopt;
        }
        first = first.value_or(count);
        if (at == value.size())
        {
            return first;
        }
        if (value[at] != ',')
        {
            return std::nullopt;
        }
        ++at;
    }
}

} // namespace

bool asksForMoreThreads(const std::string& value, int most)
{
    const std::optional<long long> count = firstCount(value, most);
    return count && *count > most;
}

int threadsForValue(const char* value, unsigned hardwareThreads)
{
    const int most = mostThreads(hardwareThreads);
    const int perCore = std::max(1, static_cast<int>(std::min(hardwareThreads, 1u << 20)));
    const std::optional<long long> count =
        value == nullptr ? std::nullopt : firstCount(value, most);
    if (!count)
    {
        return perCore;
    }
    return static_cast<int>(std::min<long long>(*count, most));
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
        else if (!firstCount(value, most))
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
