/*
 * Starts a program with fork and execvpe, giving it the test process's environment with overrides
 * applied and sending its stdout and stderr to a file. A failed exec writes its errno to a
 * close-on-exec pipe, so the constructor can throw instead of keeping a dead process. running and
 * waitForExit reap the child with waitpid and keep the result in finished and status; the
 * destructor reads these before sending SIGTERM and then SIGKILL. newLogFile makes a unique empty
 * file under /tmp.
 */
#include "tests/editor/support/child_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{

// The pointers point into strings, so they stay valid only while strings lives unchanged; the
// final nullptr ends the list as exec requires.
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

// Marks the descriptors from first to last to close at exec; where the
// kernel cannot, closes them.
void closeOnExec(unsigned first, unsigned last)
{
    // If the kernel rejects the close-on-exec flag, the descriptors are closed at once instead.
    if (close_range(first, last, CLOSE_RANGE_CLOEXEC) != 0)
    {
        close_range(first, last, 0);
    }
}

int decodeStatus(int status)
{
    if (WIFEXITED(status))
    {
        return WEXITSTATUS(status);
    }
    // Example: SIGKILL (9) gives -2009, so a signal result never matches an exit code from 0 to
    // 255 or the -1000 time-out.
    return -2000 - WTERMSIG(status);
}

} // namespace

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::string& outputFile,
                                     const std::vector<std::string>& extraEnvironment,
                                     int stopGraceMs, int keepFd)
    : stopGraceMs(stopGraceMs)
{
    std::vector<std::string> args = argv;
    std::vector<char*> raw = pointers(args);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
    {
        env.emplace_back(*e);
    }
    for (const std::string& extra : extraEnvironment)
    {
        // The key keeps its '=', so "DISPLAY=:1" matches "DISPLAY=..." but not "DISPLAYX=...".
        const std::string key = extra.substr(0, extra.find('=') + 1);
        for (auto it = env.begin(); it != env.end();)
        {
            // rfind(key, 0) == 0 is a prefix test; every earlier entry for the key is removed.
            it = it->rfind(key, 0) == 0 ? env.erase(it) : it + 1;
        }
        if (extra.find('=') != std::string::npos && extra.back() != '=')
        {
            env.push_back(extra);
        }
    }
    std::vector<char*> rawEnv = pointers(env);
    // A failed exec reports its errno through this pipe, which closes on a
    // good one.
    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0)
    {
        throw std::runtime_error("pipe failed");
    }
    // The parent's id is taken before fork so the child can tell whether the parent died before
    // prctl took effect.
    const pid_t parent = getpid();
    processId = fork();
    if (processId == 0)
    {
        // Ended with the test process, even when it crashes: a server left
        // behind would hold what the test held (the GUI lock among them).
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent is already gone, the death signal would never come, so the child exits
        // instead.
        if (getppid() != parent)
        {
            _exit(127);
        }
        const int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0)
        {
            const int error = errno;
            (void)!write(errorPipe[1], &error, sizeof error);
            _exit(127);
        }
        // Nothing else the test process has open goes with it.
        const unsigned kept = keepFd >= 3 ? static_cast<unsigned>(keepFd) : 2;
        if (kept > 3)
        {
            closeOnExec(3, kept - 1);
        }
        closeOnExec(std::max(3u, kept + 1), ~0U);
        execvpe(raw[0], raw.data(), rawEnv.data());
        const int error = errno;
        (void)!write(errorPipe[1], &error, sizeof error);
        _exit(127);
    }
    // The parent closes its copy of the write end, so the read below gets end-of-file once the
    // child's exec succeeds.
    close(errorPipe[1]);
    if (processId < 0)
    {
        close(errorPipe[0]);
        throw std::runtime_error(std::string("cannot start ") + argv[0] + ": fork failed");
    }
    int error = 0;
    // A read of 0 bytes means exec succeeded; a whole int means the child wrote an errno.
    const ssize_t got = read(errorPipe[0], &error, sizeof error);
    close(errorPipe[0]);
    if (got == static_cast<ssize_t>(sizeof error))
    {
        // Reaps the failed child so that no zombie is left and the destructor does nothing.
        waitpid(processId, &status, 0);
        finished = true;
        throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " +
                                 std::strerror(error));
    }
}

BackgroundProcess::~BackgroundProcess()
{
    // Returns early when the child has already been reaped or fork never produced one.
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
    // WNOHANG returns 0 while the child runs; on exit, status keeps the code for decodeStatus.
    const pid_t r = waitpid(processId, &status, WNOHANG);
    if (r == processId)
    {
        finished = true;
    }
    return !finished;
}

int BackgroundProcess::waitForExit(int timeoutMs)
{
    // Polls every 10 ms; with a timeoutMs of 0, a child that is still running returns -1000 at
    // once.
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

std::string newLogFile(const std::string& prefix)
{
    // mkstemp fills in the six X's and creates the file, so the name stays taken after the
    // descriptor is closed.
    std::string pattern = "/tmp/" + prefix + "_XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0)
    {
        throw std::runtime_error("cannot make a log file in /tmp for " + prefix);
    }
    close(fd);
    return pattern;
}
