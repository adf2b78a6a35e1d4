#include <gtest/gtest.h>

#include "editor/logic/train_settings.h"
#include "editor/logic/trainer_launcher.h"
#include "tests/editor/support/stand_in_trainer.h"
#include "tests/support/test_support.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{

using namespace halvex;
namespace fs = std::filesystem;

// Sets (or with nullopt unsets) an environment variable for the test's length.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char* name, std::optional<std::string> value) : name(name)
    {
        if (const char* old = std::getenv(name))
        {
            previous = old;
        }
        set(value);
    }
    ~ScopedEnvironment()
    {
        set(previous);
    }

private:
    void set(const std::optional<std::string>& value)
    {
        if (value)
        {
            setenv(name, value->c_str(), 1);
        }
        else
        {
            unsetenv(name);
        }
    }
    const char* name;
    std::optional<std::string> previous;
};

// /bin/sh running a script with "HalvexYev program argument" as $0 $1 $2, its
// standard input a given descriptor and its output a file. Like the shell a
// terminal starts, it leads a process group of its own (what it runs joins
// it) and takes SIGINT as the default, even when the test was started with
// it ignored.
class BackgroundScript
{
public:
    BackgroundScript(const std::string& script, const std::string& program,
                     const std::string& argument, int input, const std::string& output)
    {
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t interrupt;
        sigemptyset(&interrupt);
        sigaddset(&interrupt, SIGINT);
        posix_spawnattr_setsigdefault(&attributes, &interrupt);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<std::string> args = {"/bin/sh", "-c", script, "HalvexYev", program, argument};
        std::vector<char*> argv;
        for (std::string& a : args)
        {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    ~BackgroundScript()
    {
        if (pid > 0)
        {
            kill(-pid, SIGTERM);
            wait();
        }
    }
    // What Ctrl+C in a terminal does: SIGINT to the whole foreground group.
    void interrupt()
    {
        if (pid > 0)
        {
            kill(-pid, SIGINT);
        }
    }
    bool running()
    {
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid)
        {
            pid = -1;
            exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return pid > 0;
    }
    int wait()
    {
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, 0) == pid)
        {
            pid = -1;
            exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return exitCode;
    }

private:
    pid_t pid = -1;
    int exitCode = -1;
};

// The state of a process: 'Z' while it waits to be reaped, 0 once it is gone.
char processState(long pid)
{
    // Read by hand: a process reaped between open and read fails the read with
    // ESRCH, which an ifstream turns into an exception; that too means gone.
    std::string stat;
    const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY);
    if (fd >= 0)
    {
        char buffer[512];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        stat.assign(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
        close(fd);
    }
    const std::size_t end = stat.rfind(')');
    return end == std::string::npos || end + 2 >= stat.size() ? 0 : stat[end + 2];
}

// Whether the process has started a child running program: the stand-in
// trainer is at work once its sleep runs. Before that, a shell between its
// fork and the child's exec can let an interrupt pass, which a user pressing
// Ctrl+C in a running trainer never meets.
bool runsChild(long pid, const std::string& program)
{
    const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
    std::ifstream children(task + "/children");
    for (long child = 0; children >> child;)
    {
        std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
        std::string name;
        if (std::getline(comm, name) && name == program)
        {
            return true;
        }
    }
    return false;
}

class TrainerLauncher : public ::testing::Test
{
protected:
    std::string trainerFolder() const
    {
        return scratch / "program/Morvik";
    }
    std::string trainer() const
    {
        return trainerFolder() + "/MorvikDRUX";
    }
    std::string makeTrainDirectory(const std::string& name) const
    {
        const std::string dir = scratch / ("captures/" + name);
        fs::create_directories(dir);
        return dir;
    }

    ScratchFolder scratch;
};

TEST_F(TrainerLauncher, EveryFolderNameReachesTheTrainerAsItsOneArgument)
{
    ScopedWorkingDirectory here(scratch.path);
    writeStandInTrainer(trainer());
    std::size_t started = 0;
    for (const std::string& name : kHostileFolderNames)
    {
        SCOPED_TRACE(name);
        const std::string dir = makeTrainDirectory(name);
        const std::string argument =
            trainerArgument(*modelKindAt(1), dir, "256", "5000", "0", "0.001");
        const TrainerStart start = startTrainer(trainer(), argument, "", trainerLogPath(dir));
        ASSERT_TRUE(start.started) << start.error;
        ++started;
        const auto calls = waitForStandInCalls(trainerFolder(), started);
        ASSERT_EQ(calls.size(), started);
        bool found = false;
        for (const StandInCall& call : calls)
        {
            if (call.argv.size() == 2 && call.argv[1] == argument)
            {
                found = true;
                EXPECT_EQ(call.argv[0], trainer());
            }
        }
        EXPECT_TRUE(found) << "no start received exactly one argument " << argument;
    }
    EXPECT_FALSE(holdsFileNamed(scratch.path, "pwned"));
}

TEST_F(TrainerLauncher, WithoutATerminalTheOutputIsAppendedToTheFoldersLog)
{
    writeStandInTrainer(trainer());
    const std::string dir = makeTrainDirectory("amp 1");
    const std::string log = trainerLogPath(dir);
    EXPECT_EQ(log, dir + "/amp 1_trainer.log");
    for (std::size_t run = 1; run <= 2; ++run)
    {
        ASSERT_TRUE(startTrainer(trainer(), dir + "?1?1?0?0.001?0", "", log).started);
        ASSERT_EQ(waitForStandInCalls(trainerFolder(), run).size(), run);
    }
    // The script prints after recording its start: give the second line time.
    for (int waited = 0; waited < 20000; waited += 10)
    {
        if (fileText(log) == "stand-in ran with 1 argument(s)\nstand-in ran with 1 argument(s)\n")
        {
            break;
        }
        usleep(10000);
    }
    EXPECT_EQ(fileText(log), "stand-in ran with 1 argument(s)\nstand-in ran with 1 argument(s)\n");
}

// Nothing of the editor's goes along: not a descriptor it left open, not its
// blocked or ignored signals, not its standard input; and once the trainer
// has ended it does not linger as a zombie of the editor.
TEST_F(TrainerLauncher, TheTrainerInheritsNothingOfTheEditorsAndIsReaped)
{
    writeStandInTrainer(trainer());
    const std::string dir = makeTrainDirectory("amp");

    const int leftOpen = open("/dev/zero", O_RDONLY); // no close-on-exec
    ASSERT_GE(leftOpen, 3);
    int editorInput[2];
    ASSERT_EQ(pipe(editorInput), 0);
    const int savedInput = dup(0);
    ASSERT_EQ(dup2(editorInput[0], 0), 0);
    sigset_t blocked, previousMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);
    struct sigaction ignore = {}, previousAction = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGHUP, &ignore, &previousAction), 0);

    const TrainerStart start =
        startTrainer(trainer(), dir + "?1?1?0?0.001?0", "", trainerLogPath(dir));

    sigaction(SIGHUP, &previousAction, nullptr);
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    dup2(savedInput, 0);
    for (const int fd : {savedInput, editorInput[0], editorInput[1], leftOpen})
    {
        close(fd);
    }
    ASSERT_TRUE(start.started) << start.error;

    const auto calls = waitForStandInCalls(trainerFolder(), 1);
    ASSERT_EQ(calls.size(), 1u);
    const StandInInheritance got = standInInheritance(trainerFolder(), calls[0].pid);
    EXPECT_EQ(got.inheritedDescriptors, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(got.blockedSignals, "0000000000000000");
    // Not counted: SIGFPE, which the stand-in's perl ignores itself as it
    // starts, and signals 32 and 33, the C library's own: its posix_spawn
    // leaves them ignored (no signal set can name them), and every program
    // using it installs its own handlers for them at start.
    const std::uint64_t notCounted = (1ULL << (SIGFPE - 1)) | (1ULL << 31) | (1ULL << 32);
    EXPECT_EQ(std::stoull(got.ignoredSignals, nullptr, 16) & ~notCounted, 0u) << got.ignoredSignals;
    EXPECT_EQ(got.standardInput, "/dev/null");

    // Gone, not a zombie, once the stand-in has ended.
    char state = processState(calls[0].pid);
    for (int waited = 0; waited < 20000 && state != 0; waited += 10)
    {
        usleep(10000);
        state = processState(calls[0].pid);
    }
    EXPECT_EQ(state, 0) << "the trainer was left as a zombie";
}

TEST_F(TrainerLauncher, TheTrainerRunsInASessionOfItsOwn)
{
    writeStandInTrainer(trainer());
    const std::string dir = makeTrainDirectory("amp");
    ASSERT_TRUE(startTrainer(trainer(), dir + "?1?1?0?0.001?0", "", trainerLogPath(dir)).started);
    const auto calls = waitForStandInCalls(trainerFolder(), 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].session, calls[0].pid) << "not a session leader";
    EXPECT_NE(calls[0].session, static_cast<long>(getsid(0)));
}

TEST_F(TrainerLauncher, ATerminalRunsTheProgramAndItsArgumentSeparatelyAndStaysOpen)
{
    ScopedWorkingDirectory here(scratch.path);
    writeStandInTrainer(trainer());
    const std::string terminalFolder = scratch / "terminal";
    const std::string terminal = terminalFolder + "/x-terminal-emulator";
    writeStandInTrainer(terminal, true);
    const std::string dir = makeTrainDirectory("$(touch pwned); amp \"$2\" `id`");
    const std::string argument = dir + "?256?5000?0?0.001?0";

    // A trainer that fails: its code is on the window's last line.
    ScopedEnvironment exitCode("STAND_IN_EXIT_CODE", "3");
    ASSERT_TRUE(startTrainer(trainer(), argument, terminal, trainerLogPath(dir)).started);
    const auto terminalCalls = waitForStandInCalls(terminalFolder, 1);
    ASSERT_EQ(terminalCalls.size(), 1u);
    EXPECT_EQ(terminalCalls[0].argv,
              (std::vector<std::string>{terminal, "-e", "/bin/sh", "-c", kHoldTerminalScript,
                                        "HalvexYev", trainer(), argument}));
    const auto trainerCalls = waitForStandInCalls(trainerFolder(), 1);
    ASSERT_EQ(trainerCalls.size(), 1u);
    EXPECT_EQ(trainerCalls[0].argv, (std::vector<std::string>{trainer(), argument}));

    // The window's text: the trainer's own line, then the last line, which
    // waits for Enter (here the stand-in terminal's input is empty, so the
    // wait ends at once).
    const std::string expected = "stand-in ran with 1 argument(s)\n\nThe trainer has ended (exit "
                                 "code 3). Press Enter to close this window.\n";
    const std::string shown = terminalFolder + "/terminal.out";
    for (int waited = 0; waited < 20000 && fileText(shown) != expected; waited += 10)
    {
        usleep(10000);
    }
    EXPECT_EQ(fileText(shown), expected);
    // The terminal shows the output; no log is made.
    EXPECT_FALSE(fs::exists(trainerLogPath(dir)));
    EXPECT_FALSE(holdsFileNamed(scratch.path, "pwned"));
}

// xterm and its wrappers open wide enough for the trainer's progress table,
// also behind x-terminal-emulator's chain of links; other terminals are left
// at their own size, and the argument vector stays the same otherwise.
TEST_F(TrainerLauncher, XtermFamilyTerminalsOpenWideEnoughForTheProgressLine)
{
    const struct
    {
        std::string target;
        bool sized;
    } cases[] = {
        {"xterm", true},          {"uxterm", true},          {"lxterm", true},
        {"koi8rxterm", true},     {"gnome-terminal", false}, {"konsole", false},
        {"xterm-wrapper", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.target);
        const std::string real = scratch / ("bin/" + c.target);
        writeStandInTrainer(real);
        // As Debian links it: x-terminal-emulator -> alternatives -> the terminal.
        const fs::path alternative =
            scratch / ("alternatives-" + c.target + "/x-terminal-emulator");
        const fs::path linked = scratch / ("links-" + c.target + "/x-terminal-emulator");
        fs::create_directories(alternative.parent_path());
        fs::create_directories(linked.parent_path());
        fs::create_symlink(real, alternative);
        fs::create_symlink(alternative, linked);

        for (const std::string& terminal : {real, linked.string()})
        {
            std::vector<std::string> expected = {terminal};
            if (c.sized)
            {
                expected.insert(expected.end(), {"-geometry", "120x30"});
            }
            expected.insert(expected.end(), {"-e", "/bin/sh", "-c", kHoldTerminalScript,
                                             "HalvexYev", trainer(), "a?1"});
            EXPECT_EQ(trainerCommandLine(terminal, trainer(), "a?1"), expected);
        }
    }
    // A terminal known only by its name (not there to follow) is judged by it.
    EXPECT_EQ(trainerCommandLine("xterm", "t", "a")[1], "-geometry");
    // A link named xterm to another terminal is that terminal.
    const fs::path disguised = scratch / "disguised/xterm";
    fs::create_directories(disguised.parent_path());
    fs::create_symlink(scratch / "bin/gnome-terminal", disguised);
    EXPECT_EQ(trainerCommandLine(disguised.string(), "t", "a")[1], "-e");
}

// The hold script waits for a line on the terminal before it ends.
TEST_F(TrainerLauncher, TheTerminalScriptEndsOnlyWhenALineIsEntered)
{
    writeStandInTrainer(trainer());
    int toScript[2];
    ASSERT_EQ(pipe(toScript), 0);
    const std::string shown = scratch / "shown";
    BackgroundScript script(kHoldTerminalScript, trainer(), "x?1", toScript[0], shown);
    close(toScript[0]);
    const auto calls = waitForStandInCalls(trainerFolder(), 1);
    ASSERT_EQ(calls.size(), 1u);
    for (int waited = 0; waited < 20000 && fileText(shown).find("Enter") == std::string::npos;
         waited += 10)
    {
        usleep(10000);
    }
    EXPECT_TRUE(script.running()) << "the window would have closed";
    ASSERT_EQ(write(toScript[1], "\n", 1), 1);
    EXPECT_EQ(script.wait(), 0);
    close(toScript[1]);
}

// Ctrl+C stops the trainer, not the script: the window says how the trainer
// ended and still waits for Enter, also through a second Ctrl+C.
TEST_F(TrainerLauncher, CtrlCStopsTheTrainerAndTheTerminalScriptStillWaitsForEnter)
{
    writeStandInTrainer(trainer());
    ScopedEnvironment working("STAND_IN_SECONDS", "600");
    int toScript[2];
    ASSERT_EQ(pipe(toScript), 0);
    const std::string shown = scratch / "shown";
    BackgroundScript script(kHoldTerminalScript, trainer(), "x?1", toScript[0], shown);
    close(toScript[0]);
    const auto calls = waitForStandInCalls(trainerFolder(), 1);
    ASSERT_EQ(calls.size(), 1u);
    // At work once it has printed its line and its sleep runs.
    for (int waited = 0;
         waited < 60000 && (fileText(shown).empty() || !runsChild(calls[0].pid, "sleep"));
         waited += 10)
    {
        usleep(10000);
    }

    script.interrupt();
    const std::string expected = "stand-in ran with 1 argument(s)\n\nThe trainer was stopped with "
                                 "Ctrl+C.\nThe trainer has ended (exit code 130). Press Enter to "
                                 "close this window.\n";
    for (int waited = 0; waited < 60000 && fileText(shown) != expected && script.running();
         waited += 10)
    {
        usleep(10000);
    }
    EXPECT_EQ(fileText(shown), expected);
    EXPECT_EQ(processState(calls[0].pid), 0) << "the trainer was not stopped";
    ASSERT_TRUE(script.running()) << "the window would have closed with the trainer";

    script.interrupt();
    ASSERT_EQ(write(toScript[1], "\n", 1), 1);
    EXPECT_EQ(script.wait(), 0) << "the second Ctrl+C closed the window";
    close(toScript[1]);
}

TEST_F(TrainerLauncher, AProgramThatCannotRunIsReportedAndNothingStarts)
{
    const std::string notExecutable = scratch / "plain";
    std::ofstream(notExecutable) << "#!/bin/sh\n";
    const std::string folder = scratch / "folder";
    fs::create_directories(folder);
    const std::string terminal = scratch / "terminal/xterm";
    writeStandInTrainer(terminal, true);

    for (const std::string& program : {scratch / "missing", folder, notExecutable, std::string()})
    {
        for (const std::string& term : {std::string(), terminal})
        {
            SCOPED_TRACE(program + " / " + term);
            const TrainerStart start =
                startTrainer(program, "x?1?1?0?0.001?0", term, scratch / "log");
            EXPECT_FALSE(start.started);
            EXPECT_NE(start.error.find(program + ": "), std::string::npos) << start.error;
        }
    }
    EXPECT_TRUE(standInCalls(scratch / "terminal").empty()) << "the terminal was started";
}

TEST_F(TrainerLauncher, TheTerminalIsXTerminalEmulatorElseXtermAndNoneWithoutADisplay)
{
    const std::string both = scratch / "both";
    const std::string xtermOnly = scratch / "xterm-only";
    writeStandInTrainer(both + "/x-terminal-emulator");
    writeStandInTrainer(both + "/xterm");
    writeStandInTrainer(xtermOnly + "/xterm");
    fs::create_directories(scratch / "none");

    const struct
    {
        std::optional<std::string> display;
        std::string path;
        std::string terminal;
        std::optional<std::string> wayland = std::nullopt;
    } cases[] = {
        {":5", xtermOnly + ":" + both, both + "/x-terminal-emulator"},
        {":5", xtermOnly, xtermOnly + "/xterm"},
        {":5", scratch / "none" + ":" + xtermOnly, xtermOnly + "/xterm"},
        {":5", scratch / "none", ""},
        {std::nullopt, both, ""},
        {"", both, ""},
        // A Wayland session alone is a display too.
        {std::nullopt, both, both + "/x-terminal-emulator", "wayland-0"},
        {std::nullopt, both, "", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        ScopedEnvironment wayland("WAYLAND_DISPLAY", c.wayland);
        ScopedEnvironment display("DISPLAY", c.display);
        ScopedEnvironment path("PATH", c.path);
        EXPECT_EQ(findTerminalEmulator(), c.terminal);
    }
}

} // namespace
