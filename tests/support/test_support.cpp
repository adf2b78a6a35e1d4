#include "tests/support/test_support.h"

#include <vector>

#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

ScratchFolder::ScratchFolder()
{
    const auto pattern =
        (std::filesystem::temp_directory_path() / "halvex_test_XXXXXX").string();
    std::string buffer = pattern;
    if (mkdtemp(buffer.data()) == nullptr)
    {
        throw std::runtime_error("cannot create a scratch folder");
    }
    path = buffer;
}

ScratchFolder::~ScratchFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::vector<std::uint8_t> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::set<std::string> namesIn(const std::string& folder)
{
    std::set<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error))
    {
        names.insert(it->path().filename().string());
    }
    return names;
}

SmallDisk::SmallDisk(const std::string& folder) : folder(folder)
{
    mounted = mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=2m") == 0;
}

SmallDisk::~SmallDisk()
{
    if (mounted)
    {
        umount(folder.c_str());
    }
}

void SmallDisk::fill() const
{
    std::ofstream filler(folder + "/filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())).flush())
    {
    }
}

ProgramRun runProgram(const std::string& program, const std::string& argument,
                      const RunOptions& options)
{
    return runProgramArgs({program, argument}, options);
}

ProgramRun runProgramArgs(const std::vector<std::string>& argv, const RunOptions& options)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
    {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
    {
        throw std::runtime_error("pipe failed");
    }
    const pid_t pid = fork();
    if (pid == 0)
    {
        dup2(pipeFds[1], STDOUT_FILENO);
        if (options.joinStandardError)
        {
            dup2(pipeFds[1], STDERR_FILENO);
        }
        close(pipeFds[0]);
        close(pipeFds[1]);
        if (options.memoryLimitBytes > 0)
        {
            const rlimit limit{options.memoryLimitBytes, options.memoryLimitBytes};
            setrlimit(RLIMIT_DATA, &limit);
        }
        if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0)
        {
            _exit(127);
        }
        for (const auto& [name, value] : options.environment)
        {
            setenv(name.c_str(), value.c_str(), 1);
        }
        execvp(args[0], args.data());
        _exit(127);
    }
    close(pipeFds[1]);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    bool killed = false;
    std::string output;
    std::array<char, 4096> chunk;
    for (;;)
    {
        if (options.timeoutSeconds > 0 && !killed)
        {
            pollfd ready{pipeFds[0], POLLIN, 0};
            if (poll(&ready, 1, 100) == 0)
            {
                if (std::chrono::steady_clock::now() > deadline)
                {
                    kill(pid, SIGKILL);
                    killed = true;
                }
                continue;
            }
        }
        const ssize_t got = read(pipeFds[0], chunk.data(), chunk.size());
        if (got <= 0)
        {
            break;
        }
        output.append(chunk.data(), static_cast<size_t>(got));
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (killed)
    {
        output += "\n[killed after " + std::to_string(options.timeoutSeconds) + " s]";
    }
    return {WIFEXITED(status) && !killed ? WEXITSTATUS(status) : -1, output};
}

std::string refusalProblem(const std::string& program, const std::string& argument,
                           const std::string& folder, const std::string& expectedLine)
{
    const std::set<std::string> before = namesIn(folder);
    RunOptions options;
    options.joinStandardError = true;
    options.memoryLimitBytes = size_t{1} << 30;
    options.timeoutSeconds = 60;
    const ProgramRun run = runProgram(program, argument, options);

    std::string problem;
    if (run.exitCode != 255)
    {
        problem += "exit code " + std::to_string(run.exitCode) + "; ";
    }
    bool found = false;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);)
    {
        // Progress lines are rewritten in place after a carriage return.
        found = found || line.substr(line.rfind('\r') + 1).find(expectedLine) != std::string::npos;
    }
    if (!found)
    {
        problem += "no line with \"" + expectedLine + "\"; ";
    }
    if (namesIn(folder) != before)
    {
        problem += "the folder's files changed; ";
    }
    return problem.empty() ? problem : problem + "output:\n" + run.output;
}

void PrintTo(const HostileCase& c, std::ostream* out)
{
    *out << c.name;
}

std::pair<std::vector<float>, std::vector<float>> spoiledPair(unsigned rate, float spoiled)
{
    std::vector<float> tone(rate);
    for (size_t i = 0; i < tone.size(); ++i)
    {
        tone[i] = 0.5f * std::sin(0.03f * static_cast<float>(i));
    }
    std::vector<float> right = tone;
    right[rate / 2] = spoiled;
    return {tone, right};
}
