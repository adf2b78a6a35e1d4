#include "trainer_test_helpers.h"

#include <array>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

#include "wav_aiff_file.h"

void writePair(const std::string& path, const std::vector<float>& left,
               const std::vector<float>& right, unsigned rate)
{
    halvex::WavAiffFile file;
    file.samples = {left, right};
    file.sampleRate = rate;
    file.bitDepth = 32;
    if (!file.saveToFile(path))
    {
        throw std::runtime_error("cannot write " + path);
    }
}

ProgramRun runProgram(const std::string& program, const std::string& argument)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
    {
        throw std::runtime_error("pipe failed");
    }
    const pid_t pid = fork();
    if (pid == 0)
    {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execl(program.c_str(), program.c_str(), argument.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    std::string output;
    std::array<char, 4096> chunk;
    ssize_t got;
    while ((got = read(pipeFds[0], chunk.data(), chunk.size())) > 0)
    {
        output.append(chunk.data(), static_cast<size_t>(got));
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}
