/*
 * Loads a two-channel training pair from a WAV or AIFF file, ruling it out from its header alone
 * when the channels, rate, length, a trainer's rule or the estimated memory forbid it.
 * loadPairFile hands the reader a check that records the format summary and runs pairHeaderUsable,
 * so samples are decoded only once that passes. The refused flag set by the check tells a header
 * refusal apart from a file the reader could not read.
 */
#include "audio_file/pair_file.h"

#include <new>

#include "audio_file/pair_checks.h"
#include "audio_file/regular_file.h"
#include "audio_file/pair_memory.h"

namespace halvex
{

const char* const kLoadingThePair = "loading the training pair";

bool pairHeaderUsable(const AudioHeader& header, std::string& error,
                      const std::function<bool(std::string&)>& trainerCheck,
                      const PairMemoryEstimate& memoryNeeded)
{
    // The channel count is tested first, so a mono or multi-channel file gets this line rather
    // than the trainer's.
    if (header.channels != 2)
    {
        error = "error: numChannels.\nerror: the file has " + std::to_string(header.channels) +
                (header.channels == 1 ? " channel" : " channels") +
                "; a training pair has 2 (left the dry signal, right the device's output).";
        return false;
    }
    if (trainerCheck && !trainerCheck(error))
    {
        return false;
    }
    // Each test runs only if the earlier ones passed, so error holds the first failure; with no
    // estimate given, the memory test is skipped.
    return pairRateUsable(header.sampleRate, error) &&
           pairLengthUsable(header.frames, header.sampleRate, error) &&
           (!memoryNeeded || pairMemoryFits(memoryNeeded(header), availableMemoryBytes(), error));
}

void alignPair(std::vector<float>& input, std::vector<float>& target, int64_t delay, int64_t count)
{
    // With delay 3 and count 100, target drops its first 3 samples, and then both channels keep
    // 100 samples each.
    target.erase(target.begin(), target.begin() + delay);
    input.resize(static_cast<size_t>(count));
    target.resize(static_cast<size_t>(count));
}

PairLoad loadPairFile(WavAiffFile& file, const std::string& path, std::string& summary,
                      std::string& error, const std::function<bool(std::string&)>& trainerCheck,
                      const PairMemoryEstimate& memoryNeeded)
{
    bool refused = false;
    const auto check = [&](const AudioHeader& header)
    {
        summary = audioFileInfo(header);
        refused = !pairHeaderUsable(header, error, trainerCheck, memoryNeeded);
        return !refused;
    };
    try
    {
        if (file.loadFromFile(path, check))
        {
            return PairLoad::loaded;
        }
    }
    catch (const std::bad_alloc&)
    {
        // Assigning one empty channel frees whatever the interrupted decode had already taken.
        file.samples.assign(1, {});
        error = outOfMemoryLine(kLoadingThePair);
        return PairLoad::refused;
    }
    if (refused)
    {
        return PairLoad::refused;
    }
    // Cleared so that only a loaded or refused pair reports a format block, even when the check
    // passed and the read failed later.
    summary.clear();
    error = file.error;
    // The reader says only that it cannot load the file; what stands there
    // instead (a pipe, a folder, a device, a link loop, no permission) is
    // what the user needs to mend it. A missing file says it all already.
    std::ifstream probe;
    const OpenedFile opened = openRegularFile(path, probe);
    if (opened.kind == FileKind::NotRegular || opened.kind == FileKind::Unreadable)
    {
        error += std::string(error.empty() ? "" : "\n") + "error: cannot read " + path + ": " +
                 opened.reason + ".";
    }
    return PairLoad::unreadable;
}

} // namespace halvex
