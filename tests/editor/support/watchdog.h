#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// A limit on a call that cannot be given one (a library call that can block
// on a server): when the object still lives after limitMs, the process says
// what it was waiting for and aborts, rather than hanging until the suite's
// own limit.
class Watchdog
{
public:
    Watchdog(std::string what, int limitMs);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex;
    std::condition_variable disarmed;
    bool done = false;
    std::thread guard;
};
