/*
 * Bounds a blocking call by an object's lifetime: the constructor starts a thread waiting limitMs
 * for done, and the destructor sets done, wakes the thread and joins it, so only an object that
 * outlives its limit prints and aborts.
 */
#include "tests/editor/support/watchdog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

Watchdog::Watchdog(std::string what, int limitMs)
{
    guard = std::thread(
        [this, what = std::move(what), limitMs]
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (!disarmed.wait_for(lock, std::chrono::milliseconds(limitMs),
                                   [this] { return done; }))
            {
                // Rounds down: a 1,500 ms limit prints as 1 s.
                std::fprintf(stderr, "%s did not finish within %d s\n", what.c_str(),
                             limitMs / 1000);
                std::fflush(stderr);
                std::abort();
            }
        });
}

Watchdog::~Watchdog()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    disarmed.notify_all();
    guard.join();
}
