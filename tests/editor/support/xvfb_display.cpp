#include "tests/editor/support/xvfb_display.h"

#include <X11/Xlib.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{

bool displayOpens(const char* name)
{
    if (name == nullptr || *name == '\0')
    {
        return false;
    }
    Display* display = XOpenDisplay(name);
    if (display == nullptr)
    {
        return false;
    }
    XCloseDisplay(display);
    return true;
}

} // namespace

XvfbDisplay::XvfbDisplay() : XvfbDisplay(false)
{
}

XvfbDisplay::XvfbDisplay(bool forcePrivate)
{
    const char* current = std::getenv("DISPLAY");
    if (!forcePrivate && displayOpens(current))
    {
        displayName = current;
        return;
    }
    startServer();
}

std::unique_ptr<XvfbDisplay> XvfbDisplay::privateServer()
{
    return std::unique_ptr<XvfbDisplay>(new XvfbDisplay(true));
}

void XvfbDisplay::startServer()
{
    // Xvfb picks a free display itself and writes its number to the pipe.
    int fds[2];
    if (pipe(fds) != 0)
    {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb",   "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                          "-nolisten", "tcp",   nullptr};
    const int rc = posix_spawnp(&serverPid, "Xvfb", &actions, nullptr,
                                const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0)
    {
        close(fds[0]);
        throw std::runtime_error("Xvfb could not be started");
    }
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
    {
        number += c;
    }
    close(fds[0]);
    if (number.empty())
    {
        throw std::runtime_error("Xvfb did not report a display");
    }
    displayName = ":" + number;
    // The number comes as the server starts listening; make sure a client is
    // really let in before anyone relies on it.
    for (int tries = 0; tries < 200 && !displayOpens(displayName.c_str()); ++tries)
    {
        usleep(50 * 1000);
    }
    setenv("DISPLAY", displayName.c_str(), 1);
}

XvfbDisplay::~XvfbDisplay()
{
    if (serverPid > 0)
    {
        kill(serverPid, SIGTERM);
        int status = 0;
        while (waitpid(serverPid, &status, 0) < 0 && errno == EINTR)
        {
        }
    }
}
