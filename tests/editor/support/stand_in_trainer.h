#pragma once

// Stand-in trainers for the tests of trainer starts: shell scripts that record
// how they were started. Header-only so the plain logic suite can use it too.

#include "tests/support/test_support.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

// Training folder names a shell would take apart or act on; a shell that
// ran the commands in them would leave a file "pwned".
inline const std::vector<std::string> kHostileFolderNames = {
    "with space",
    "it's \"quoted\"",
    "semi;colon && touch pwned",
    "$(touch pwned)",
    "`touch pwned`",
    "new\nline",
    "*",
    "back\\slash",
    "-e",
    "\xc3\x9cnic\xc3\xb8"
    "de \xe9\x9f\xb3",
};

// True when a file of that name lies anywhere under folder.
inline bool holdsFileNamed(const std::string& folder, const std::string& name)
{
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    {
        if (entry.path().filename() == name)
        {
            return true;
        }
    }
    return false;
}

// One start of a stand-in: its process and session ids and its argv
// ($0, which is the path it was started by, then every argument).
struct StandInCall
{
    long pid = 0;
    long session = 0;
    std::vector<std::string> argv;
};

// Writes an executable script at path that records each start in
// <its folder>/calls/<pid> (fields NUL-separated, the file appearing whole),
// prints one line, then runs the rest of its arguments after a first "-e"
// when asked to (passOn: it then stands in for a terminal emulator).
inline void writeStandInTrainer(const std::string& path, bool passOn = false)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream script(path, std::ios::trunc);
    script << "#!/bin/sh\n"
              "calls=\"$(dirname \"$0\")/calls\"\n"
              "mkdir -p \"$calls\"\n"
              "sid=$(cut -d' ' -f6 /proc/$$/stat)\n"
              "printf '%s\\0' \"$$\" \"$sid\" \"$0\" \"$@\" > \"$calls/$$.tmp\"\n"
              "mv \"$calls/$$.tmp\" \"$calls/$$\"\n"
              "echo \"stand-in ran with $# argument(s)\"\n";
    if (passOn)
    {
        script << "[ \"$1\" = -e ] && shift && exec \"$@\"\n";
    }
    script.close();
    chmod(path.c_str(), 0755);
}

// Every start recorded so far by the stand-ins in folder.
inline std::vector<StandInCall> standInCalls(const std::string& folder)
{
    std::vector<StandInCall> calls;
    const std::filesystem::path dir = std::filesystem::path(folder) / "calls";
    if (!std::filesystem::is_directory(dir))
    {
        return calls;
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir))
    {
        if (entry.path().extension() == ".tmp")
        {
            continue;
        }
        const std::string bytes = fileText(entry.path().string());
        std::vector<std::string> fields;
        std::string field;
        for (char c : bytes)
        {
            if (c == '\0')
            {
                fields.push_back(field);
                field.clear();
            }
            else
            {
                field += c;
            }
        }
        if (fields.size() < 3)
        {
            continue;
        }
        StandInCall call;
        call.pid = std::stol(fields[0]);
        call.session = std::stol(fields[1]);
        call.argv.assign(fields.begin() + 2, fields.end());
        calls.push_back(call);
    }
    return calls;
}

// Waits (calling idle between looks) until the stand-ins in folder have
// recorded at least count starts, or two minutes have passed; returns what
// they recorded. A start through a real terminal can take half a minute on a
// machine busy with the training suites; a passing wait ends at once.
inline std::vector<StandInCall> waitForStandInCalls(const std::string& folder, std::size_t count,
                                                    const std::function<void()>& idle = {})
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    std::vector<StandInCall> calls = standInCalls(folder);
    while (calls.size() < count && std::chrono::steady_clock::now() < end)
    {
        if (idle)
        {
            idle();
        }
        else
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        calls = standInCalls(folder);
    }
    return calls;
}
