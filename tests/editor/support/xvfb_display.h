#pragma once

#include "tests/editor/support/child_process.h"

#include <memory>
#include <string>

// An X display for GUI tests: the one in DISPLAY when it answers, otherwise a
// private Xvfb server started on a free display number and stopped with the
// object. A private server is used only once a client has been let in; one
// that does not report its display or let a client in within a short limit
// is replaced, and after a few such servers the constructor throws, saying
// what each did.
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
    // Starts one server and waits until it answers; empty on success,
    // otherwise what went wrong (the server is stopped then).
    std::string tryServer();
    std::string serverState();

    std::string displayName;
    std::string logPath;
    std::unique_ptr<BackgroundProcess> server;
};

// How an X client fares on the display within limitMs: empty when it is let
// in, otherwise what happened. The client runs in a child process, so a
// server that takes the connection and never answers costs the limit only.
std::string displayProblem(const std::string& name, int limitMs);
