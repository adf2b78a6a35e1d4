#include "test_support.h"

#include <array>
#include <cstdlib>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

ScratchFolder::ScratchFolder()
{
    const auto pattern =
        (std::filesystem::temp_directory_path() / "halvex_test_XXXXXX").string();
    std::string buffer = pattern;
    if (mkdtemp(buffer.data()) == nullptr)
    {
        throw std::runtime_error("cannot create a scratch folder");
    }
    path = buffer;
}

ScratchFolder::~ScratchFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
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
