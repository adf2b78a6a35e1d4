#include "editor/logic/trainer_launcher.h"

#include "common/file_naming.h"
#include "audio_file/string_split.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace halvex
{

namespace
{

// 0 when path names an executable file, else the reason as an errno value.
int executableProblem(const std::string& path)
{
    struct stat info;
    if (path.empty() || stat(path.c_str(), &info) != 0)
    {
        return path.empty() ? ENOENT : errno;
    }
    if (!S_ISREG(info.st_mode))
    {
        return S_ISDIR(info.st_mode) ? EISDIR : EACCES;
    }
    return access(path.c_str(), X_OK) == 0 ? 0 : errno;
}

std::string findOnPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    if (path == nullptr)
    {
        return {};
    }
    for (const std::string& folder : splitString(path, ":"))
    {
        if (!folder.empty())
        {
            const std::string candidate = folder + "/" + name;
            if (executableProblem(candidate) == 0)
            {
                return candidate;
            }
        }
    }
    return {};
}

bool hasDisplay()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
        {
            return true;
        }
    }
    return false;
}

// xterm and its Debian wrappers (uxterm, lxterm, koi8rxterm) take a window
// size. x-terminal-emulator is a link to whichever terminal is chosen, so the
// link is followed to its end before the name is judged.
bool takesXtermGeometry(const std::string& terminal)
{
    std::error_code ignored;
    std::filesystem::path resolved = std::filesystem::canonical(terminal, ignored);
    if (resolved.empty())
    {
        resolved = terminal;
    }
    const std::string name = resolved.filename().string();
    for (const char* member : {"xterm", "uxterm", "lxterm", "koi8rxterm"})
    {
        if (name == member)
        {
            return true;
        }
    }
    return false;
}

// The editor never waits for a trainer, but someone must collect its exit
// status or it lingers as a zombie while the editor runs.
void reapWhenDone(pid_t pid)
{
    std::thread(
        [pid]
        {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
            {
            }
        })
        .detach();
}

} // namespace

const char* const kTrainerWindowGeometry = "120x30";

// Ctrl+C interrupts the terminal's whole foreground process group, this
// shell as well as the trainer: untrapped, the shell would die with it and
// the window would close before its last lines could be read. A trap with a
// command is reset to the default in the trainer, so the trainer still stops
// on Ctrl+C; once it has ended, Ctrl+C is ignored, and only Enter (or the
// window's close button) closes the window.
const char* const kHoldTerminalScript =
    "trap 'interrupted=1' INT\n"
    "\"$1\" \"$2\"\n"
    "status=$?\n"
    "[ -z \"$interrupted\" ] || printf '\\n%s' \"The trainer was stopped with Ctrl+C.\"\n"
    "printf '\\n%s\\n' \"The trainer has ended (exit code $status). "
    "Press Enter to close this window.\"\n"
    "trap '' INT\n"
    "read -r _\n";

std::string findTerminalEmulator()
{
    if (!hasDisplay())
    {
        return {};
    }
    for (const char* name : {"x-terminal-emulator", "xterm"})
    {
        const std::string found = findOnPath(name);
        if (!found.empty())
        {
            return found;
        }
    }
    return {};
}

std::vector<std::string> trainerCommandLine(const std::string& terminal, const std::string& program,
                                            const std::string& argument)
{
    if (terminal.empty())
    {
        return {program, argument};
    }
    // Debian's terminal emulators all take "-e program arguments..." and run
    // the program directly. A fixed script runs the trainer and holds the
    // window open, so an error or the final figures stay readable; program and
    // argument reach it as positional parameters, never as script text.
    std::vector<std::string> line = {terminal};
    if (takesXtermGeometry(terminal))
    {
        // The trainer's progress table is 107 columns wide: in xterm's
        // default 80 every rewrite of its line would wrap onto a new row.
        line.insert(line.end(), {"-geometry", kTrainerWindowGeometry});
    }
    line.insert(line.end(),
                {"-e", "/bin/sh", "-c", kHoldTerminalScript, "HalvexYev", program, argument});
    return line;
}

std::string trainerLogPath(const std::string& trainDirectory)
{
    return trainFilePath(trainDirectory, "_trainer.log");
}

TrainerStart startTrainer(const std::string& program, const std::string& argument,
                          const std::string& terminal, const std::string& logFile)
{
    // Checked here because a terminal would start happily and then show
    // nothing but an error that flashes by.
    if (const int problem = executableProblem(program); problem != 0)
    {
        return {false, program + ": " + std::strerror(problem)};
    }

    int output = -1;
    if (terminal.empty())
    {
        output = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output >= 0)
    {
        posix_spawn_file_actions_adddup2(&actions, output, 1);
        posix_spawn_file_actions_adddup2(&actions, output, 2);
    }
    else
    {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    // Nothing of the editor's (its display connection, audio server sockets)
    // goes along into a process that may outlive it.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t allSignals;
    sigfillset(&allSignals);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    posix_spawnattr_setsigdefault(&attributes, &allSignals);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> arguments = trainerCommandLine(terminal, program, argument);
    std::vector<char*> argv;
    for (std::string& a : arguments)
    {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int result = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (output >= 0)
    {
        close(output);
    }
    if (result != 0)
    {
        return {false, arguments.front() + ": " + std::strerror(result)};
    }
    reapWhenDone(pid);
    return {true, {}};
}

} // namespace halvex
