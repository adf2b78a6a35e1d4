#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// A program started in the background with its standard output and error sent to a file
// (such as /dev/null). If still running when the object goes, it is killed (SIGKILL); with a
// stop grace it is first asked to end (SIGTERM) and given that long. It inherits no open
// descriptor but its output and keepFd, and is asked to end when the test process does,
// however that ends.
class BackgroundProcess
{
public:
    BackgroundProcess(const std::vector<std::string>& argv, const std::string& outputFile,
                      const std::vector<std::string>& extraEnvironment = {}, int stopGraceMs = 0,
                      int keepFd = -1);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    // Waits up to timeoutMs for the exit; returns the exit code, or -1000 on a
    // time-out and -2000 - signal when a signal ended it.
    int waitForExit(int timeoutMs);
    bool running();

private:
    pid_t processId = -1;
    int stopGraceMs = 0;
    bool finished = false;
    int status = 0;
};

// A new empty file under /tmp named after prefix, for a background program's
// output; its path. The caller removes it.
std::string newLogFile(const std::string& prefix);
