#pragma once

#include <memory>
#include <string>
#include <sys/types.h>

// An X display for GUI tests: the one in DISPLAY when it opens, otherwise a
// private Xvfb server started on a free display number and stopped (by its
// process id) with the object.
class XvfbDisplay
{
public:
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // The display name, such as ":93", also set as DISPLAY for this process.
    const std::string& name() const
    {
        return displayName;
    }

    // Always starts a private server, whatever DISPLAY says.
    static std::unique_ptr<XvfbDisplay> privateServer();

private:
    explicit XvfbDisplay(bool forcePrivate);
    void startServer();

    std::string displayName;
    pid_t serverPid = -1;
};
