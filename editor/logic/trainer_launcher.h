#pragma once

#include <string>
#include <vector>

namespace halvex
{

// What became of a trainer start: started, or the reason it was not.
struct TrainerStart
{
    bool started = false;
    std::string error;
};

// The terminal emulator a trainer runs in so the user sees its progress:
// x-terminal-emulator, else xterm, found on PATH; empty when neither is there
// or there is no display to show it on.
std::string findTerminalEmulator();

// The script a terminal runs: "$1" "$2" (the trainer and its argument), then
// a last line with the trainer's exit code asking the user to press Enter,
// and it waits for that line before the window closes. Ctrl+C stops the
// trainer but not the script, which then says so above its last line.
extern const char* const kHoldTerminalScript;

// The columns x rows of the trainer's window where the terminal can be sized:
// wide enough for the progress table, so its line is rewritten in place.
extern const char* const kTrainerWindowGeometry;

// The argument vector of a trainer start: the program and its one argument,
// or, when a terminal is given, "<terminal> -e /bin/sh -c <kHoldTerminalScript>
// HalvexYev <program> <argument>", with "-geometry <kTrainerWindowGeometry>"
// before "-e" when the terminal (its links followed) is xterm, uxterm, lxterm
// or koi8rxterm.
std::vector<std::string> trainerCommandLine(const std::string& terminal, const std::string& program,
                                            const std::string& argument);

// Where a trainer started without a terminal writes its output:
// <folder>/<trainName>_trainer.log, appended to.
std::string trainerLogPath(const std::string& trainDirectory);

// Starts program with argument as its single argument, in a session of its
// own so that it outlives the editor, with no shell reading the argument. In
// the terminal when one is given (which stays open after the trainer ends
// until the user closes it), else with its output appended to the log file. The editor
// neither waits for it nor reads its exit code; a program that is missing or
// not executable, or a failed start, is reported.
TrainerStart startTrainer(const std::string& program, const std::string& argument,
                          const std::string& terminal, const std::string& logFile);

} // namespace halvex
