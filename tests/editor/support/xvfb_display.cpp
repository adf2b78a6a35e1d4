#include "tests/editor/support/xvfb_display.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// Xvfb ends at once on SIGTERM; a hung one is killed after this long.
constexpr int kStopGraceMs = 10000;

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
    // Xvfb picks a free display itself and writes its number to the pipe's
    // write end, which it inherits; the read end stays here.
    int fds[2];
    if (pipe(fds) != 0)
    {
        throw std::runtime_error("pipe failed");
    }
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    try
    {
        server = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                     "1280x1024x24", "-nolisten", "tcp"},
            "/dev/null", std::vector<std::string>{}, kStopGraceMs);
    }
    catch (const std::runtime_error&)
    {
        close(fds[0]);
        close(fds[1]);
        throw std::runtime_error("Xvfb could not be started");
    }
    close(fds[1]);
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
