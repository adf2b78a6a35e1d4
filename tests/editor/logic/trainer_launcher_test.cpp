#include <gtest/gtest.h>

#include "editor/logic/train_settings.h"
#include "editor/logic/trainer_launcher.h"
#include "tests/editor/support/stand_in_trainer.h"
#include "tests/support/test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <unistd.h>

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
    EXPECT_FALSE(fs::exists("pwned"));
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

TEST_F(TrainerLauncher, ATerminalGetsDashEThenTheProgramAndItsArgumentSeparately)
{
    writeStandInTrainer(trainer());
    const std::string terminalFolder = scratch / "terminal";
    const std::string terminal = terminalFolder + "/x-terminal-emulator";
    writeStandInTrainer(terminal, true);
    const std::string dir = makeTrainDirectory("$(touch pwned); amp");
    const std::string argument = dir + "?256?5000?0?0.001?0";

    ASSERT_TRUE(startTrainer(trainer(), argument, terminal, trainerLogPath(dir)).started);
    const auto terminalCalls = waitForStandInCalls(terminalFolder, 1);
    ASSERT_EQ(terminalCalls.size(), 1u);
    EXPECT_EQ(terminalCalls[0].argv,
              (std::vector<std::string>{terminal, "-e", trainer(), argument}));
    const auto trainerCalls = waitForStandInCalls(trainerFolder(), 1);
    ASSERT_EQ(trainerCalls.size(), 1u);
    EXPECT_EQ(trainerCalls[0].argv, (std::vector<std::string>{trainer(), argument}));
    // The terminal shows the output; no log is made.
    EXPECT_FALSE(fs::exists(trainerLogPath(dir)));
    EXPECT_FALSE(fs::exists(dir + "/pwned"));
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
    } cases[] = {
        {":5", xtermOnly + ":" + both, both + "/x-terminal-emulator"},
        {":5", xtermOnly, xtermOnly + "/xterm"},
        {":5", scratch / "none" + ":" + xtermOnly, xtermOnly + "/xterm"},
        {":5", scratch / "none", ""},
        {std::nullopt, both, ""},
        {"", both, ""},
    };
    ScopedEnvironment noWayland("WAYLAND_DISPLAY", std::nullopt);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        ScopedEnvironment display("DISPLAY", c.display);
        ScopedEnvironment path("PATH", c.path);
        EXPECT_EQ(findTerminalEmulator(), c.terminal);
    }
}

} // namespace
