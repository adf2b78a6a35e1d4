#include "tests/first_trainer/test_helpers.h"

#include "audio_file/wav_aiff_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

namespace morvik::test
{

namespace fs = std::filesystem;

std::string TemporaryFolder::makeTrainingFolder(const std::string& name) const
{
    const std::string folder = scratch / name;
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
    ASSERT_TRUE(file.saveToFile(path)) << path;
}

void writePair(const std::string& folder, const std::vector<float>& left,
               const std::vector<float>& right, uint32_t sampleRate)
{
    const std::string name = fs::path(folder).filename().string();
    writeWav(folder + "/" + name + ".wav", {left, right}, sampleRate);
}

namespace
{

int countRenames(int watch, const std::string& name)
{
    int renames = 0;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;)
    {
        const ssize_t got = read(watch, buffer, sizeof buffer);
        if (got <= 0)
        {
            return renames;
        }
        for (ssize_t at = 0; at < got;)
        {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if ((event->mask & IN_MOVED_TO) != 0 && event->len > 0 && name == event->name)
            {
                ++renames;
            }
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
        watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // The kernel merges an event into an identical unread one before it;
        // the creation of each temporary file keeps the renames apart.
        if (watch < 0 || inotify_add_watch(watch, watchFolder.c_str(), IN_MOVED_TO | IN_CREATE) < 0)
        {
            throw std::runtime_error("cannot watch " + watchFolder);
        }
    }

    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
    {
        throw std::runtime_error("cannot create a pipe");
    }
    const pid_t child = fork();
    if (child == 0)
    {
        dup2(pipeEnds[1], STDOUT_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        // The test networks are tiny: one thread beats many, above all when
        // suites run side by side.
        setenv("OMP_NUM_THREADS", "1", 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& argument : arguments)
        {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    ProgramResult result;
    char buffer[4096];
    for (;;)
    {
        const ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
        if (got > 0)
        {
            result.output.append(buffer, static_cast<size_t>(got));
        }
        else if (got == 0 || errno != EINTR)
        {
            break;
        }
    }
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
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
    for (std::string line; std::getline(in, line);)
    {
        lines.push_back(line);
    }
    return lines;
}

} // namespace morvik::test
