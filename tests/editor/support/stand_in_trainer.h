#pragma once

// Stand-in trainers for the tests of trainer starts: shell scripts that record
// how they were started. Header-only so the plain logic suite can use it too.

#include "tests/support/test_support.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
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

// Runs the rest of a test from folder, then goes back. The stand-ins start
// with the test's working folder as theirs, so a shell that wrongly ran a
// folder name's commands would leave its "pwned" in the test's own scratch
// folder, not in ctest's (where it would fail every later run).
class ScopedWorkingDirectory
{
public:
    explicit ScopedWorkingDirectory(const std::string& folder)
        : previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~ScopedWorkingDirectory()
    {
        std::filesystem::current_path(previous);
    }
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

private:
    std::filesystem::path previous;
};

// One start of a stand-in: its process and session ids and its argv
// ($0, which is the path it was started by, then every argument).
struct StandInCall
{
    long pid = 0;
    long session = 0;
    std::vector<std::string> argv;
};

// Writes an executable script at path that records what it inherited in
// <its folder>/started/<pid>.* and each start in <its folder>/calls/<pid>
// (fields NUL-separated, the file appearing whole), prints one line, then
// runs the rest of its arguments after a first "-e" when asked to (passOn:
// it then stands in for a terminal emulator, and what it runs writes to
// <its folder>/terminal.out). Otherwise it sleeps $STAND_IN_SECONDS when set
// (a trainer at work, until it is interrupted) and exits with
// $STAND_IN_EXIT_CODE (0 when unset).
inline void writeStandInTrainer(const std::string& path, bool passOn = false)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream script(path, std::ios::trunc);
    // Perl looks first: a shell clears the blocked signals as it starts.
    // Everything is read before any record is written, so the records' own
    // descriptors are not among those listed; then the same process (same
    // pid) goes on as a shell, with $0 and the arguments as they came.
    script << "#!/usr/bin/perl\n"
              "my $here = $0; $here =~ s{/[^/]*$}{};\n"
              "my $in = readlink('/proc/self/fd/0') // '';\n"
              "open(my $st, '<', '/proc/self/status');\n"
              "my $signals = join('', grep { /^Sig(Blk|Ign):/ } <$st>); close($st);\n"
              "opendir(my $d, '/proc/self/fdinfo'); my @fds = grep { /^\\d+$/ } readdir($d);"
              " closedir($d);\n"
              "my $flags = '';\n"
              "for my $fd (sort { $a <=> $b } @fds) {\n"
              "  open(my $f, '<', \"/proc/self/fdinfo/$fd\") or next;\n"
              "  while (<$f>) { $flags .= \"/proc/$$/fdinfo/$fd:$_\" if /^flags:/ } close($f);\n"
              "}\n"
              "mkdir(\"$here/started\");\n"
              "for (['stdin', \"$in\\n\"], ['signals', $signals], ['fds', $flags]) {\n"
              "  open(my $o, '>', \"$here/started/$$.$_->[0]\"); print $o $_->[1]; close($o);\n"
              "}\n"
              "exec('/bin/sh', '-c', <<'SHELL', $0, @ARGV);\n"
              "calls=\"$(dirname \"$0\")/calls\"\n"
              "mkdir -p \"$calls\"\n"
              "sid=$(cut -d' ' -f6 /proc/$$/stat)\n"
              "printf '%s\\0' \"$$\" \"$sid\" \"$0\" \"$@\" > \"$calls/$$.tmp\"\n"
              "mv \"$calls/$$.tmp\" \"$calls/$$\"\n"
              "echo \"stand-in ran with $# argument(s)\"\n";
    if (passOn)
    {
        script << "[ \"$1\" = -e ] && shift && exec \"$@\" > \"$(dirname \"$0\")/terminal.out\" "
                  "2>&1\n";
    }
    script << "[ -z \"$STAND_IN_SECONDS\" ] || sleep \"$STAND_IN_SECONDS\"\n"
              "exit \"${STAND_IN_EXIT_CODE:-0}\"\n"
              "SHELL\n";
    script.close();
    chmod(path.c_str(), 0755);
}

// What one start of a stand-in inherited: its standard input, its blocked and
// ignored signal sets (hexadecimal, as /proc shows them) and the descriptors
// it holds that would pass on to a program it runs (no close-on-exec).
struct StandInInheritance
{
    std::string standardInput;
    std::string blockedSignals;
    std::string ignoredSignals;
    std::vector<int> inheritedDescriptors;
};

inline StandInInheritance standInInheritance(const std::string& folder, long pid)
{
    const std::string base = folder + "/started/" + std::to_string(pid);
    StandInInheritance got;
    got.standardInput = fileText(base + ".stdin");
    while (!got.standardInput.empty() && got.standardInput.back() == '\n')
    {
        got.standardInput.pop_back();
    }
    std::istringstream signals(fileText(base + ".signals"));
    for (std::string line; std::getline(signals, line);)
    {
        const std::string value = line.substr(line.find_first_not_of(" \t", 7));
        (line.rfind("SigBlk:", 0) == 0 ? got.blockedSignals : got.ignoredSignals) = value;
    }
    // Lines "/proc/<pid>/fdinfo/<fd>:flags:\t<octal>".
    std::istringstream fds(fileText(base + ".fds"));
    for (std::string line; std::getline(fds, line);)
    {
        const std::size_t colon = line.find(':');
        const std::size_t slash = line.rfind('/', colon);
        const int fd = std::stoi(line.substr(slash + 1, colon - slash - 1));
        const unsigned long flags = std::stoul(line.substr(line.rfind('\t') + 1), nullptr, 8);
        if ((flags & 02000000UL) == 0)
        {
            got.inheritedDescriptors.push_back(fd);
        }
    }
    std::sort(got.inheritedDescriptors.begin(), got.inheritedDescriptors.end());
    return got;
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
