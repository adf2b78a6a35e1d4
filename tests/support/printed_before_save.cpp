/*
 * Runs a program with its standard output on a pipe, and watches a folder with inotify for renames
 * onto one name. It returns what the program had printed by the time that many renames were seen.
 * drain and renamesOf each read, without blocking, only what is there now. printedBeforeSave calls
 * them in turn in a poll loop until enough renames have been seen, the pipe ends or the deadline
 * passes, then kills and reaps the program.
 */
#include "tests/support/printed_before_save.h"

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// Reads what the pipe holds now; false once the writer has closed it.
bool drain(int pipe, std::string& output)
{
    std::array<char, 4096> chunk;
    for (;;)
    {
        const ssize_t got = read(pipe, chunk.data(), chunk.size());
        if (got > 0)
        {
            output.append(chunk.data(), static_cast<size_t>(got));
            continue;
        }
        // A non-blocking read of an empty pipe gives -1 (EAGAIN), which means it is still open; 0
        // means every writer has closed it.
        return got < 0;
    }
}

// Counts the renames of name among the events the watch holds now.
int renamesOf(int watch, const std::string& name)
{
    int renames = 0;
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t got; (got = read(watch, buffer, sizeof buffer)) > 0;)
    {
        for (ssize_t at = 0; at < got;)
        {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if ((event->mask & IN_MOVED_TO) != 0 && event->len > 0 && name == event->name)
            {
                ++renames;
            }
            // Each event is a fixed header followed by len bytes of null-padded name, so the next
            // event starts that far on.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return renames;
}

} // namespace

PrintedBeforeSave
printedBeforeSave(const std::vector<std::string>& argv, const std::string& folder,
                  const std::string& name, int count, int timeoutSeconds,
                  const std::vector<std::pair<std::string, std::string>>& environment)
{
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The watch exists before the fork, so no rename the program makes can be missed.
    if (watch < 0 || inotify_add_watch(watch, folder.c_str(), IN_MOVED_TO) < 0)
    {
        throw std::runtime_error("cannot watch " + folder);
    }
    int pipeFds[2];
    // O_CLOEXEC keeps both ends out of the program after exec; dup2 hands it a copy of the write
    // end, without the flag, as its standard output.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
    {
        throw std::runtime_error("pipe failed");
    }
    std::vector<char*> args;
    for (const std::string& arg : argv)
    {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
    {
        dup2(pipeFds[1], STDOUT_FILENO);
        for (const auto& [variable, value] : environment)
        {
            setenv(variable.c_str(), value.c_str(), 1);
        }
        execvp(args[0], args.data());
        // Reached only when exec fails; 127 is the shell's code for a command that cannot be run.
        _exit(127);
    }
    // With the parent's write end closed, the pipe reports its end once the program's copies are
    // gone.
    close(pipeFds[1]);
    fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);

    PrintedBeforeSave result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int renames = 0;
    bool open = true;
    while (open && std::chrono::steady_clock::now() < deadline)
    {
        pollfd ready[2] = {{pipeFds[0], POLLIN, 0}, {watch, POLLIN, 0}};
        poll(ready, 2, 100);
        // The events first: the pipe is read after them, so it holds all
        // the program wrote before the rename.
        renames += renamesOf(watch, name);
        open = drain(pipeFds[0], result.output);
        if (renames >= count)
        {
            result.saved = true;
            break;
        }
    }
    // Sent whether or not the program has ended, then reaped so no zombie stays.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(pipeFds[0]);
    close(watch);
    if (!result.saved)
    {
        result.output += open ? "\n[no save within " + std::to_string(timeoutSeconds) + " s]"
                              : "\n[the program ended before that save was seen]";
    }
    return result;
}
