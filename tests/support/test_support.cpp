#include "tests/support/test_support.h"

#include <vector>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

namespace
{

// Each entry of a folder by name, with what tells a changed or replaced file:
// its type, inode, size and modification time (links are not followed).
std::set<std::string> folderState(const std::string& folder)
{
    std::set<std::string> state;
    for (const std::string& name : namesIn(folder))
    {
        struct stat status = {};
        lstat((folder + "/" + name).c_str(), &status);
        state.insert(name + " " + std::to_string(status.st_mode) + " " +
                     std::to_string(status.st_ino) + " " + std::to_string(status.st_size) + " " +
                     std::to_string(status.st_mtim.tv_sec) + "." +
                     std::to_string(status.st_mtim.tv_nsec));
    }
    return state;
}

} // namespace

std::string refusalProblem(const std::string& program, const std::string& argument,
                           const std::string& folder, const std::string& expectedLine)
{
    const std::set<std::string> before = folderState(folder);
    RunOptions options;
    options.joinStandardError = true;
    options.memoryLimitBytes = size_t{1} << 30;
    // The limit ends a hang, not a slow run: on a machine loaded far beyond
    // its cores a two-epoch run has taken more than a minute. One thread, as
    // libtorch's spinning workers crawl when they cannot all get a core.
    options.timeoutSeconds = 300;
    options.environment = {{"OMP_NUM_THREADS", "1"}};
    const ProgramRun run = runProgram(program, argument, options);

    std::string problem;
    if (run.exitCode != 255)
    {
        problem += "exit code " + std::to_string(run.exitCode) + "; ";
    }
    int found = 0;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);)
    {
        // Progress lines are rewritten in place after a carriage return.
        found += line.substr(line.rfind('\r') + 1).find(expectedLine) != std::string::npos;
    }
    // Said once, however many times the run met it.
    if (found != 1)
    {
        problem += std::to_string(found) + " lines with \"" + expectedLine + "\"; ";
    }
    if (folderState(folder) != before)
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

namespace
{

// A model's file of wholeBytes bytes: the header bytes set, then weights.
void writeModel(const std::string& path, size_t wholeBytes, size_t headerBytes, float weight)
{
    std::vector<std::uint8_t> bytes(wholeBytes, 0x41);
    for (size_t i = headerBytes; i + 4 <= wholeBytes; i += 4)
    {
        std::memcpy(&bytes[i], &weight, 4);
    }
    writeFile(path, bytes);
}

std::function<std::string(size_t)> fixedReason(const std::string& reason)
{
    return [reason](size_t) { return reason; };
}

std::function<std::string(size_t)> sizeReason(size_t length)
{
    return [length](size_t wholeBytes)
    {
        return "it is " + std::to_string(length) + " bytes long, not the " +
               std::to_string(wholeBytes) + " of a whole model";
    };
}

} // namespace

std::vector<NotAModel> notAModelShapes()
{
    const std::string notFinite = "it holds weights that are not finite numbers";
    return {
        {"Empty", [](const std::string& path, size_t, size_t) { writeFile(path, {}); },
         sizeReason(0)},
        // Header-sized: an export of the header alone.
        {"HeaderOnly",
         [](const std::string& path, size_t, size_t) { writeFile(path, std::vector<uint8_t>(59)); },
         sizeReason(59)},
        {"OneByteLonger",
         [](const std::string& path, size_t whole, size_t header)
         {
             writeModel(path, whole, header, 0.25f);
             std::filesystem::resize_file(path, whole + 1);
         },
         [](size_t whole) { return sizeReason(whole + 1)(whole); }},
        {"Sparse1GiB",
         [](const std::string& path, size_t, size_t)
         {
             writeFile(path, {});
             std::filesystem::resize_file(path, std::uintmax_t{1} << 30);
         },
         sizeReason(std::size_t{1} << 30)},
        {"LinkToDevZero",
         [](const std::string& path, size_t, size_t)
         { std::filesystem::create_symlink("/dev/zero", path); },
         fixedReason("it is a device, not a regular file")},
        {"Pipe", [](const std::string& path, size_t, size_t) { mkfifo(path.c_str(), 0644); },
         fixedReason("it is a pipe, not a regular file")},
        {"Folder",
         [](const std::string& path, size_t, size_t) { std::filesystem::create_directory(path); },
         fixedReason("it is a folder, not a regular file")},
        {"RandomBytes",
         [](const std::string& path, size_t whole, size_t)
         {
             // This seed's bytes hold NaNs and infinities, as random bytes of this size almost
             // always do.
             std::mt19937 random(29);
             std::vector<std::uint8_t> bytes(whole);
             for (std::uint8_t& byte : bytes)
             {
                 byte = static_cast<std::uint8_t>(random());
             }
             writeFile(path, bytes);
         },
         fixedReason(notFinite)},
        {"NanWeights",
         [](const std::string& path, size_t whole, size_t header)
         { writeModel(path, whole, header, std::nanf("")); },
         fixedReason(notFinite)},
        {"InfiniteWeights",
         [](const std::string& path, size_t whole, size_t header)
         { writeModel(path, whole, header, -INFINITY); },
         fixedReason(notFinite)},
        {"ZeroWeights",
         [](const std::string& path, size_t whole, size_t header)
         { writeModel(path, whole, header, 0.0f); },
         fixedReason("its weights are all zero")},
    };
}

std::string notAModelLine(const std::string& path, const std::string& reason)
{
    return "error: cannot resume from " + path + ": " + reason +
           "; it is left as it is (move it away to train afresh).";
}

namespace
{

// The 44-byte header of a PCM WAV: two channels at rate, 8 bits, a data
// chunk of dataSize bytes.
std::vector<std::uint8_t> eightBitWavHeader(std::uint32_t rate, std::uint32_t dataSize)
{
    std::vector<std::uint8_t> header;
    const auto put = [&header](std::uint32_t value, int width)
    {
        for (int i = 0; i < width; ++i)
        {
            header.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    };
    const auto tag = [&header](const char* text)
    {
        for (int i = 0; i < 4; ++i)
        {
            header.push_back(static_cast<std::uint8_t>(text[i]));
        }
    };
    tag("RIFF");
    put(36 + dataSize, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(1, 2); // PCM
    put(2, 2); // channels
    put(rate, 4);
    put(rate * 2, 4); // bytes per second
    put(2, 2);        // block align
    put(8, 2);        // bits
    tag("data");
    put(dataSize, 4);
    return header;
}

// A one-second 8-bit pair at 8000 Hz with its first four bytes replaced.
std::function<void(const std::string&)> pairTagged(const char* tag)
{
    return [tag](const std::string& path)
    {
        std::vector<std::uint8_t> wav = eightBitWavHeader(8000, 16000);
        wav.resize(wav.size() + 16000, 0x90);
        std::memcpy(wav.data(), tag, 4);
        writeFile(path, wav);
    };
}

} // namespace

std::vector<NotAPair> notAPairShapes()
{
    const std::string notAudio = "ERROR: this file is not a WAV or AIFF file: ";
    return {
        {"Empty", [](const std::string& path) { writeFile(path, {}); }, notAudio + "it is empty"},
        {"Text",
         [](const std::string& path) { std::ofstream(path) << "hello, this is no recording\n"; },
         notAudio + "it begins with \"hell\""},
        {"Rifx", pairTagged("RIFX"), notAudio + "it is a big-endian RIFX file"},
        {"Rf64", pairTagged("RF64"), notAudio + "it is an RF64 file (a WAV with 64-bit sizes)"},
        // 2 GB of 8-bit stereo at 8000 Hz is 37 hours, longer than a pair may
        // be: refused from the header, in a sparse file that takes no disk.
        {"HeaderClaims37Hours",
         [](const std::string& path)
         {
             writeFile(path, eightBitWavHeader(8000, 0x7FFFFFFE));
             std::filesystem::resize_file(path, 44 + std::uintmax_t{0x7FFFFFFE});
         },
         "error: the training pair is longer than 48695 seconds."},
    };
}

std::vector<HostileCase> notAPairCases(const std::string& pairName, const std::string& fields)
{
    std::vector<HostileCase> cases;
    for (const NotAPair& shape : notAPairShapes())
    {
        cases.push_back({shape.name,
                         [make = shape.make, pairName](const std::string& folder)
                         { make(folder + "/" + pairName); },
                         fields, shape.line});
    }
    return cases;
}

std::function<void(const std::string& folder)> sparsePairWav(const std::string& file, unsigned rate,
                                                             int bits, uint32_t frames)
{
    return [=](const std::string& folder)
    {
        const std::string path = folder + "/" + file;
        const std::string sox = "sox -n -r " + std::to_string(rate) + " -c 2 -b " +
                                std::to_string(bits) + " " + path + " synth 0.001 sine 300";
        if (std::system(sox.c_str()) != 0)
        {
            throw std::runtime_error("failed: " + sox);
        }
        std::vector<uint8_t> wav = fileBytes(path);
        const char* tag = "data";
        const auto data =
            static_cast<size_t>(std::search(wav.begin(), wav.end(), tag, tag + 4) - wav.begin());
        if (data + 8 > wav.size())
        {
            throw std::runtime_error("sox wrote no data chunk: " + sox);
        }
        const uint32_t size = frames * 2 * static_cast<uint32_t>(bits / 8);
        std::memcpy(&wav[data + 4], &size, 4);
        writeFile(path, wav);
        std::filesystem::resize_file(path, data + 8 + size);
    };
}
