/*
 * Provides the shared test helpers: temporary training folders, WAV pair writing, running a
 * program while counting the renames of one file into a watched folder, and splitting output into
 * lines. runProgram sets up the inotify watch before the child starts, so no rename is missed. It
 * reads the queued events only after runProgramArgs has returned, and because the descriptor is
 * non-blocking, the count ends when the queue is empty.
 */
#include "tests/first_trainer/test_helpers.h"

#include "audio_file/wav_aiff_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <sys/inotify.h>
#include <unistd.h>

namespace morvik::test
{

namespace fs = std::filesystem;

std::string TemporaryFolder::makeTrainingFolder(const std::string& name) const
{
    const std::string folder = scratch / name;
    // create_directories also makes any missing parents and does not fail when the folder already
    // exists.
    fs::create_directories(folder);
    return folder;
}

void writeWav(const std::string& path, const std::vector<std::vector<float>>& channels,
              uint32_t sampleRate, int32_t bitDepth)
{
    halvex::WavAiffFile file;
    file.samples = channels;
    file.sampleRate = sampleRate;
    file.bitDepth = bitDepth;
    // A failing ASSERT here returns only from this helper; the calling test records the fatal
    // failure but keeps running unless it checks for it.
    ASSERT_TRUE(file.saveToFile(path)) << path;
}

void writePair(const std::string& folder, const std::vector<float>& left,
               const std::vector<float>& right, uint32_t sampleRate)
{
    // The name comes from the last path component, so a folder given with a trailing separator
    // yields an empty filename().
    const std::string name = fs::path(folder).filename().string();
    // The left vector becomes channel 0 and the right one channel 1, at writeWav's default depth
    // of 32 bits.
    writeWav(folder + "/" + name + ".wav", {left, right}, sampleRate);
}

namespace
{

int countRenames(int watch, const std::string& name)
{
    int renames = 0;
    // The alignment lets the cast below read inotify_event headers in place.
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;)
    {
        const ssize_t got = read(watch, buffer, sizeof buffer);
        // On a non-blocking descriptor an empty queue makes read return -1 (EAGAIN), which ends
        // the count.
        if (got <= 0)
        {
            return renames;
        }
        for (ssize_t at = 0; at < got;)
        {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Only named events count: an event about the watched folder itself has len 0, and
            // renames of other names, such as temporaries, are skipped.
            if ((event->mask & IN_MOVED_TO) != 0 && event->len > 0 && name == event->name)
            {
                ++renames;
            }
            // Each record is the fixed header followed by len bytes of padded name.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

} // namespace

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& watchFolder, const std::string& watchName)
{
    int watch = -1;
    if (!watchFolder.empty())
    {
        // IN_NONBLOCK lets countRenames stop at the end of the queue instead of waiting;
        // IN_CLOEXEC keeps the child from inheriting the descriptor.
        watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // The kernel merges an event into an identical unread one before it;
        // the creation of each temporary file keeps the renames apart.
        if (watch < 0 || inotify_add_watch(watch, watchFolder.c_str(), IN_MOVED_TO | IN_CREATE) < 0)
        {
            throw std::runtime_error("cannot watch " + watchFolder);
        }
    }

    RunOptions options;
    // The test networks are tiny: one thread beats many, above all when
    // suites run side by side.
    options.environment = {{"OMP_NUM_THREADS", "1"}};
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const ProgramRun run = runProgramArgs(argv, options);
    ProgramResult result;
    result.output = run.output;
    result.exitCode = run.exitCode;
    // Without a watch, renamesIntoPlace stays 0.
    if (watch >= 0)
    {
        result.renamesIntoPlace = countRenames(watch, watchName);
        close(watch);
    }
    return result;
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops each newline, so a trailing newline adds no empty line, and a last line
    // without one is still returned.
    for (std::string line; std::getline(in, line);)
    {
        lines.push_back(line);
    }
    return lines;
}

} // namespace morvik::test
