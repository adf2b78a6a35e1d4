#include "tests/editor/support/child_process.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{

std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (std::string& s : strings)
    {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

int decodeStatus(int status)
{
    if (WIFEXITED(status))
    {
        return WEXITSTATUS(status);
    }
    return -2000 - WTERMSIG(status);
}

} // namespace

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::string& outputFile,
                                     const std::vector<std::string>& extraEnvironment,
                                     int stopGraceMs)
    : stopGraceMs(stopGraceMs)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> args = argv;
    std::vector<char*> raw = pointers(args);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
    {
        env.emplace_back(*e);
    }
    for (const std::string& extra : extraEnvironment)
    {
        const std::string key = extra.substr(0, extra.find('=') + 1);
        for (auto it = env.begin(); it != env.end();)
        {
            it = it->rfind(key, 0) == 0 ? env.erase(it) : it + 1;
        }
        if (extra.find('=') != std::string::npos && extra.back() != '=')
        {
            env.push_back(extra);
        }
    }
    std::vector<char*> rawEnv = pointers(env);
    const int rc = posix_spawnp(&processId, raw[0], &actions, nullptr, raw.data(), rawEnv.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
    {
        throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " + std::strerror(rc));
    }
}

BackgroundProcess::~BackgroundProcess()
{
    if (finished || processId <= 0)
    {
        return;
    }
    if (stopGraceMs > 0)
    {
        kill(processId, SIGTERM);
        waitForExit(stopGraceMs);
    }
    if (running())
    {
        kill(processId, SIGKILL);
        waitForExit(5000);
    }
}

bool BackgroundProcess::running()
{
    if (finished)
    {
        return false;
    }
    const pid_t r = waitpid(processId, &status, WNOHANG);
    if (r == processId)
    {
        finished = true;
    }
    return !finished;
}

int BackgroundProcess::waitForExit(int timeoutMs)
{
    for (int waited = 0; running(); waited += 10)
    {
        if (waited >= timeoutMs)
        {
            return -1000;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return decodeStatus(status);
}
