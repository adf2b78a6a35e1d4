/*
 * Estimates a training pair's peak memory from its header and weighs it against what this process
 * may still take, read from /proc and the resource limits, forming the refusal line when it does
 * not fit. pairLoadBytes builds on samplesAtTrainingRate, and availableMemoryBytes combines
 * procField with leftUnder.
 */
#include "audio_file/pair_memory.h"

#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace halvex
{

namespace
{

constexpr int64_t kFloatBytes = 4;
constexpr int64_t kMegabyte = 1024 * 1024;

// A "Name:   value kB" field of a /proc file, in bytes.
std::optional<int64_t> procField(const char* file, const std::string& name)
{
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
    {
        // Matching the name together with its colon keeps a longer field that shares the prefix
        // from matching; the kB figure is scaled, so 2048 kB gives 2097152 bytes.
        if (line.compare(0, name.size() + 1, name + ":") == 0)
        {
            std::istringstream fields(line.substr(name.size() + 1));
            int64_t kilobytes = 0;
            if (fields >> kilobytes)
            {
                return kilobytes * 1024;
            }
        }
    }
    return std::nullopt;
}

// What a limit leaves above what the process already holds under it.
std::optional<int64_t> leftUnder(int resource, const std::string& heldField)
{
    rlimit limit{};
    // An unlimited resource or a failed query gives nothing, leaving the machine's figure in
    // force.
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    {
        return std::nullopt;
    }
    // An unreadable field counts as nothing held, and a process already over its limit gets 0
    // rather than a negative figure.
    const int64_t held = procField("/proc/self/status", heldField).value_or(0);
    return std::max<int64_t>(0, static_cast<int64_t>(limit.rlim_cur) - held);
}

} // namespace

int64_t samplesAtTrainingRate(int64_t frames, uint32_t sampleRate)
{
    if (sampleRate == 0 || sampleRate == 44100)
    {
        return frames;
    }
    // Rounds up: 48000 frames at 48000 Hz give 44100, and 1 frame gives 1.
    return (frames * 44100 + sampleRate - 1) / sampleRate;
}

int64_t pairLoadBytes(int64_t frames, uint32_t sampleRate)
{
    const int64_t decoded = 2 * frames;
    if (sampleRate == 44100)
    {
        return kFloatBytes * decoded;
    }
    // Left is converted while both originals are held; then right is
    // converted beside the converted left.
    const int64_t converted = samplesAtTrainingRate(frames, sampleRate) + 10;
    // For 48000 frames at 48000 Hz: decoded 96000, converted 44110, max(140110, 136220) times 4
    // gives 560440 bytes.
    return kFloatBytes * std::max(decoded + converted, frames + 2 * converted);
}

std::optional<int64_t> availableMemoryBytes()
{
    std::optional<int64_t> available = procField("/proc/meminfo", "MemAvailable");
    if (!available)
    {
        return std::nullopt;
    }
    // Each limit that is set can only lower the figure.
    for (const auto& left : {leftUnder(RLIMIT_AS, "VmSize"), leftUnder(RLIMIT_DATA, "VmData")})
    {
        if (left)
        {
            available = std::min(*available, *left);
        }
    }
    return available;
}

bool pairMemoryFits(int64_t neededBytes, std::optional<int64_t> availableBytes, std::string& error)
{
    if (!availableBytes || neededBytes <= *availableBytes)
    {
        return true;
    }
    const auto megabytes = [](int64_t bytes)
    { return std::to_string((bytes + kMegabyte - 1) / kMegabyte) + " MB"; };
    error = "error: loading and training this pair takes about " + megabytes(neededBytes) +
            " of memory, but only " + megabytes(*availableBytes) + " is available.";
    return false;
}

std::string outOfMemoryLine(const std::string& doing)
{
    return "error: out of memory while " + doing + ".";
}

} // namespace halvex
