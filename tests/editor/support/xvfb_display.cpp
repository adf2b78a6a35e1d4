#include "tests/editor/support/xvfb_display.h"

#include "tests/support/test_support.h"

#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// Xvfb ends at once on SIGTERM; a hung one is killed after this long.
constexpr int kStopGraceMs = 10000;
// A new server reports its display number within this long (it starts in
// well under a second on an idle machine)...
constexpr int kReportLimitMs = 30000;
// ...and lets a client in within this long.
constexpr int kAnswerLimitMs = 15000;
constexpr int kServerTries = 3;

// Reads the display number Xvfb writes to fd, waiting at most limitMs in all.
std::string readDisplayNumber(int fd, int limitMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    std::string number;
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        pollfd ready{fd, POLLIN, 0};
        if (left <= 0 || poll(&ready, 1, static_cast<int>(left)) <= 0)
        {
            return {};
        }
        char c = 0;
        if (read(fd, &c, 1) != 1)
        {
            return {};
        }
        if (c == '\n')
        {
            return number;
        }
        number += c;
    }
}

} // namespace

std::string displayProblem(const std::string& name, int limitMs)
{
    if (name.empty())
    {
        return "no display name";
    }
    const pid_t child = fork();
    if (child < 0)
    {
        return "fork failed";
    }
    if (child == 0)
    {
        // The connection closes with the process.
        _exit(XOpenDisplay(name.c_str()) != nullptr ? 0 : 1);
    }
    int status = 0;
    for (int waited = 0; waited < limitMs; waited += 10)
    {
        if (waitpid(child, &status, WNOHANG) == child)
        {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            {
                return {};
            }
            return "a client was refused on " + name;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return "a client on " + name + " got no answer within " + std::to_string(limitMs / 1000) + " s";
}

XvfbDisplay::XvfbDisplay() : XvfbDisplay(false) {}

XvfbDisplay::XvfbDisplay(bool forcePrivate)
{
    const char* current = std::getenv("DISPLAY");
    if (!forcePrivate && current != nullptr && *current != '\0' &&
        displayProblem(current, kAnswerLimitMs).empty())
    {
        displayName = current;
        return;
    }
    startServer();
}

XvfbDisplay::~XvfbDisplay()
{
    server.reset();
    if (!logPath.empty())
    {
        unlink(logPath.c_str());
    }
}

std::unique_ptr<XvfbDisplay> XvfbDisplay::privateServer()
{
    return std::unique_ptr<XvfbDisplay>(new XvfbDisplay(true));
}

void XvfbDisplay::startServer()
{
    std::string seen;
    for (int tries = 0; tries < kServerTries; ++tries)
    {
        const std::string problem = tryServer();
        if (problem.empty())
        {
            setenv("DISPLAY", displayName.c_str(), 1);
            return;
        }
        seen += "\n  server " + std::to_string(tries + 1) + ": " + problem;
    }
    throw std::runtime_error("no Xvfb display answered:" + seen);
}

std::string XvfbDisplay::serverState()
{
    const int code = server->waitForExit(0);
    std::string state =
        code == -1000 ? "Xvfb still runs" : "Xvfb ended with " + std::to_string(code);
    const std::string output = fileText(logPath);
    return state + (output.empty() ? ", no output" : ", its output:\n" + output);
}

std::string XvfbDisplay::tryServer()
{
    server.reset();
    displayName.clear();
    if (logPath.empty())
    {
        logPath = newLogFile("halvex_xvfb");
    }
    // Xvfb picks a free display itself and writes its number to the pipe's
    // write end, which it inherits; the read end stays here. Without -noreset
    // the server resets whenever its last client leaves, and a client that
    // connects during a reset can wait forever.
    int fds[2];
    if (pipe(fds) != 0)
    {
        throw std::runtime_error("pipe failed");
    }
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    try
    {
        server = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-noreset",
                                     "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
            logPath, std::vector<std::string>{}, kStopGraceMs, fds[1]);
    }
    catch (const std::runtime_error& e)
    {
        close(fds[0]);
        close(fds[1]);
        throw std::runtime_error(std::string("Xvfb could not be started (package xvfb): ") +
                                 e.what());
    }
    close(fds[1]);
    const std::string number = readDisplayNumber(fds[0], kReportLimitMs);
    close(fds[0]);
    std::string problem;
    if (number.empty())
    {
        problem = "no display number within " + std::to_string(kReportLimitMs / 1000) + " s; " +
                  serverState();
    }
    else
    {
        // The number comes as the server starts listening: make sure a
        // client is really let in before anyone relies on it.
        displayName = ":" + number;
        problem = displayProblem(displayName, kAnswerLimitMs);
        if (!problem.empty())
        {
            problem += "; " + serverState();
        }
    }
    if (!problem.empty())
    {
        server.reset();
        displayName.clear();
    }
    return problem;
}
