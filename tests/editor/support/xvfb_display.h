#pragma once

#include "tests/editor/support/child_process.h"

#include <memory>
#include <string>

// An X display for GUI tests: the one in DISPLAY when it opens, otherwise a
// private Xvfb server started on a free display number and stopped with the
// object.
class XvfbDisplay
{
public:
    XvfbDisplay();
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
    std::unique_ptr<BackgroundProcess> server;
};
