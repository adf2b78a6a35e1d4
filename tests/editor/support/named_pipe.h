#pragma once

// Named pipes in place of files the editor reads: a reader that opens one
// blocks until a writer comes, so a test must never wait on it for good.

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// Makes a named pipe at path; false when it could not.
inline bool makeNamedPipe(const std::string& path)
{
    return mkfifo(path.c_str(), 0644) == 0;
}

// Runs call on the calling thread (the message thread, for page code) and
// reports whether it returned on its own. A call still blocked on the pipe
// after the limit is released by opening the pipe's other end, once, so that
// the test fails instead of hanging.
inline bool returnsWithoutAWriter(const std::string& pipe, const std::function<void()>& call,
                                  std::chrono::seconds limit = std::chrono::seconds(30))
{
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    bool released = false;
    std::thread watchdog(
        [&]
        {
            std::unique_lock<std::mutex> guard(lock);
            if (!finished.wait_for(guard, limit, [&] { return done; }))
            {
                released = true;
                // A reader blocked in open() lets a non-blocking writer in.
                const int writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0)
                {
                    close(writer);
                }
            }
        });
    call();
    {
        std::lock_guard<std::mutex> guard(lock);
        done = true;
    }
    finished.notify_one();
    watchdog.join();
    return !released;
}
