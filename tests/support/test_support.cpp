/*
 * Gives the suites scratch folders, whole-file reads and writes, a measure of peak memory, forged
 * AIFF, WAV and model images, snapshots of folders, a small tmpfs disk, and program runs with
 * their output captured. runProgramArgs is where each program is started. The *Problem checks run
 * a trainer through it, compare snapshots taken before and after, and return an empty string on
 * success or their notes followed by the output. The shape tables each pair a way to make a bad
 * input with the line a program must print about it.
 */
#include "tests/support/test_support.h"

#include "common/thread_count.h"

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
#include <map>
#include <poll.h>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utility>

ScratchFolder::ScratchFolder()
{
    const auto pattern = (std::filesystem::temp_directory_path() / "halvex_test_XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable copy; it creates the
    // folder with mode 0700 under a name no other call gets.
    std::string buffer = pattern;
    if (mkdtemp(buffer.data()) == nullptr)
    {
        throw std::runtime_error("cannot create a scratch folder");
    }
    path = buffer;
}

ScratchFolder::~ScratchFolder()
{
    // Removal errors are ignored so the destructor never throws; whatever cannot be removed stays
    // behind.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::vector<std::uint8_t> fileBytes(const std::string& path)
{
    // A missing or unreadable file gives an empty vector, since the unopened stream yields no
    // characters.
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string fileText(const std::string& path)
{
    // As fileBytes, but as a string; bytes are taken unchanged, nulls included.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    // Truncates any existing file; nothing reports a failed open or write.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

long peakGrowthKilobytes(const std::function<void()>& run)
{
    // Reads a field such as "VmRSS:   51200 kB" from the process's status: std::stol skips the
    // spaces and stops at " kB", giving 51200, and the result is -1 when the field is absent.
    const auto statusKilobytes = [](const std::string& name)
    {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
        {
            if (line.compare(0, name.size() + 1, name + ":") == 0)
            {
                return std::stol(line.substr(name.size() + 1));
            }
        }
        return -1L;
    };
    {
        // Writing 5 to clear_refs resets the peak resident size (VmHWM) to the current one, so the
        // peak read afterwards was reached during run; the brace closes the stream so the write
        // lands before the reading.
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
    }
    const long before = statusKilobytes("VmRSS");
    run();
    // The peak during run minus the resident size before it: 50000 kB before and a peak of 80000
    // kB give 30000.
    return statusKilobytes("VmHWM") - before;
}

namespace
{

std::uint32_t bigEndianAt(const std::vector<std::uint8_t>& bytes, size_t at)
{
    // Four bytes, most significant first: 00 00 01 02 gives 258; at + 4 must not pass the end.
    std::uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
    {
        value = value << 8 | bytes[at + i];
    }
    return value;
}

void addBigEndian(std::vector<std::uint8_t>& bytes, size_t at, std::uint32_t add)
{
    // The sum wraps modulo 2^32, so adding the unsigned negation of n subtracts n.
    const std::uint32_t value = bigEndianAt(bytes, at) + add;
    for (size_t i = 0; i < 4; ++i)
    {
        bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
}

size_t soundChunkAt(const std::vector<std::uint8_t>& aiff)
{
    // Offset of the first "SSND" bytes in the image; the chunk's size follows at +4, its offset
    // field at +8, its block size at +12 and its samples at +16.
    const char* tag = "SSND";
    return static_cast<size_t>(std::search(aiff.begin(), aiff.end(), tag, tag + 4) - aiff.begin());
}

} // namespace

std::vector<std::uint8_t> withSoundOffset(const std::vector<std::uint8_t>& aiff,
                                          std::uint32_t offset)
{
    // With offset 8, the FORM and SSND sizes grow by 8, the offset field goes from 0 to 8, and
    // eight 0x5A bytes come between the block-size field and the samples.
    const size_t sound = soundChunkAt(aiff);
    std::vector<std::uint8_t> shifted = aiff;
    addBigEndian(shifted, 4, offset);         // FORM size
    addBigEndian(shifted, sound + 4, offset); // SSND size
    addBigEndian(shifted, sound + 8, offset); // the offset field, 0 as sox writes it
    // Padding that is not silence, so samples read from the wrong place show.
    shifted.insert(shifted.begin() + static_cast<std::ptrdiff_t>(sound + 16), offset, 0x5A);
    return shifted;
}

std::vector<std::uint8_t> withSoundPadding(const std::vector<std::uint8_t>& aiff,
                                           std::uint32_t blockSize, std::uint32_t trailing)
{
    const size_t sound = soundChunkAt(aiff);
    std::vector<std::uint8_t> padded = aiff;
    // The SSND size counts the offset and block-size fields, so 8 less is the sample bytes, with
    // the offset field taken to be 0.
    const std::uint32_t data = bigEndianAt(aiff, sound + 4) - 8;
    // Bytes needed to reach the next multiple of blockSize: 17640 sample bytes with 4096-byte
    // blocks need 4096 - 1256 = 2840; the outer modulo turns a full block into 0 when the samples
    // already end on a boundary.
    const std::uint32_t toBlock = blockSize == 0 ? 0 : (blockSize - data % blockSize) % blockSize;
    const std::uint32_t grown = toBlock + trailing;
    addBigEndian(padded, 4, grown);         // FORM size
    addBigEndian(padded, sound + 4, grown); // SSND size
    // Added to the existing field, so a source block size of 0 ends as blockSize.
    addBigEndian(padded, sound + 12, blockSize);
    // Not silence, so padding read as samples shows.
    padded.insert(padded.begin() + static_cast<std::ptrdiff_t>(sound + 16 + data), grown, 0x5A);
    return padded;
}

std::vector<std::uint8_t> asSowt(const std::vector<std::uint8_t>& aifc)
{
    const char* none = "NONE";
    // The first "NONE" bytes are taken as the AIFC compression type and overwritten with "sowt",
    // which marks little-endian samples.
    const auto coding = std::search(aifc.begin(), aifc.end(), none, none + 4) - aifc.begin();
    std::vector<std::uint8_t> sowt = aifc;
    std::memcpy(&sowt[static_cast<size_t>(coding)], "sowt", 4);
    // Swaps each byte pair from the first sample to the end of the image, turning big-endian
    // 16-bit samples little-endian; an odd last byte stays put.
    for (size_t i = soundChunkAt(aifc) + 16; i + 1 < sowt.size(); i += 2)
    {
        std::swap(sowt[i], sowt[i + 1]);
    }
    return sowt;
}

std::vector<SoundLayout> aiffSoundLayouts()
{
    using Bytes = std::vector<std::uint8_t>;
    // Each entry gives a name, the sox type the source is written in, and the rewrite of its
    // bytes; in the sowt case the samples are swapped before the padding is added, so the padding
    // is not swapped.
    return {
        {"offset before the samples", "aiff",
         [](const Bytes& image) { return withSoundOffset(image, 8); }},
        {"padded to 4096-byte blocks", "aiff",
         [](const Bytes& image) { return withSoundPadding(image, 4096, 0); }},
        {"4 bytes after the samples", "aiff",
         [](const Bytes& image) { return withSoundPadding(image, 0, 4); }},
        {"sowt, 2 bytes after the samples", "aifc",
         [](const Bytes& image) { return withSoundPadding(asSowt(image), 0, 2); }},
    };
}

std::set<std::string> namesIn(const std::string& folder)
{
    std::set<std::string> names;
    std::error_code error;
    // An error, such as a missing folder, ends the walk quietly with the names seen so far; "."
    // and ".." are never listed.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error))
    {
        names.insert(it->path().filename().string());
    }
    return names;
}

std::map<std::string, std::string> treeState(const std::string& root)
{
    std::map<std::string, std::string> state;
    std::error_code error;
    // Walks the whole tree without following linked folders, keyed by path below root: root
    // "/tmp/a" and entry "/tmp/a/b/c" give "/b/c".
    for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error))
    {
        const std::string path = it->path().string();
        struct stat status = {};
        // lstat describes a link itself, not its target; mode, owner, device number and inode show
        // an entry that was replaced or given new permissions.
        lstat(path.c_str(), &status);
        std::ostringstream entry;
        entry << "mode " << std::oct << status.st_mode << std::dec << " owner " << status.st_uid
              << ":" << status.st_gid << " device " << status.st_rdev << " inode " << status.st_ino;
        // A folder's time tells only that a name in it came and went.
        if (!S_ISDIR(status.st_mode))
        {
            entry << " time " << status.st_mtim.tv_sec << "." << status.st_mtim.tv_nsec;
        }
        if (S_ISLNK(status.st_mode))
        {
            entry << " link " << std::filesystem::read_symlink(path, error).string();
        }
        if (S_ISREG(status.st_mode))
        {
            // The content hash catches a rewrite that kept the size and modification time.
            entry << " size " << status.st_size << " checksum "
                  << std::hash<std::string>{}(fileText(path));
        }
        state[path.substr(root.size())] = entry.str();
    }
    return state;
}

std::string treeChanges(const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& after)
{
    // Gone and changed entries come first, in before's order, then new ones; an empty result means
    // the two states match.
    std::string changes;
    for (const auto& [path, entry] : before)
    {
        const auto it = after.find(path);
        if (it == after.end())
        {
            changes += path + " is gone (was " + entry + ")\n";
        }
        else if (it->second != entry)
        {
            changes += path + " is " + it->second + " (was " + entry + ")\n";
        }
    }
    for (const auto& [path, entry] : after)
    {
        if (before.count(path) == 0)
        {
            changes += path + " is new: " + entry + "\n";
        }
    }
    return changes;
}

SmallDisk::SmallDisk(const std::string& folder) : folder(folder)
{
    // A 2 MiB tmpfs is mounted over the folder, hiding what was in it; mounting needs privilege,
    // and mounted records success so the destructor unmounts only what was mounted here.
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
    // Writes and flushes one 4096-byte block at a time until a write or flush fails, which on the
    // 2 MiB tmpfs is when it is full; the filler file stays.
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())).flush())
    {
    }
}

ProgramRun runProgram(const std::string& program, const std::string& argument,
                      const RunOptions& options)
{
    // The program with a single argument.
    return runProgramArgs({program, argument}, options);
}

ProgramRun runProgramArgs(const std::vector<std::string>& argv, const RunOptions& options)
{
    std::vector<char*> args;
    // The array points into argv's strings and is built before fork, so the child only has to hand
    // it to exec.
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
        // Only the duplicated standard output, and error when joined, keep the write end, so the
        // parent sees the pipe end when the program closes them.
        close(pipeFds[0]);
        close(pipeFds[1]);
        if (options.memoryLimitBytes > 0)
        {
            // Caps the program's data segment, so heap allocations beyond the limit fail inside
            // the program instead of it growing past the limit.
            const rlimit limit{options.memoryLimitBytes, options.memoryLimitBytes};
            setrlimit(RLIMIT_DATA, &limit);
        }
        if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0)
        {
            // 127 when the folder cannot be entered or the program cannot be run, the shell's code
            // for a command that cannot run.
            _exit(127);
        }
        for (const auto& [name, value] : options.environment)
        {
            setenv(name.c_str(), value.c_str(), 1);
        }
        execvp(args[0], args.data());
        _exit(127);
    }
    // The parent closes its write end, so read gives 0 once the program's copies are closed.
    close(pipeFds[1]);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    bool killed = false;
    std::string output;
    std::array<char, 4096> chunk;
    for (;;)
    {
        // With a timeout, the deadline is checked only after a 100 ms wait in which nothing came;
        // once the program is killed, reading goes on until the pipe ends. Without a timeout the
        // read blocks.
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
    struct rusage usage = {};
    // wait4 reaps the child and gives its resource use; on Linux ru_maxrss is its peak resident
    // size in kilobytes.
    wait4(pid, &status, 0, &usage);
    if (killed)
    {
        output += "\n[killed after " + std::to_string(options.timeoutSeconds) + " s]";
    }
    // The exit code is -1 when the deadline killed the program or it ended on a signal; exit(255)
    // gives 255.
    return {WIFEXITED(status) && !killed ? WEXITSTATUS(status) : -1, output, usage.ru_maxrss};
}

RunOptions trainerOptions(size_t memoryLimitBytes)
{
    RunOptions options;
    options.joinStandardError = true;
    options.memoryLimitBytes = memoryLimitBytes;
    options.timeoutSeconds = 300;
    // Standard error joins the output so error lines are matched too; OMP_NUM_THREADS=1 holds
    // OpenMP to one thread.
    options.environment = {{"OMP_NUM_THREADS", "1"}};
    return options;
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
        // The entries are compared as whole strings, so a change in any one field makes the sets
        // differ.
        state.insert(name + " " + std::to_string(status.st_mode) + " " +
                     std::to_string(status.st_ino) + " " + std::to_string(status.st_size) + " " +
                     std::to_string(status.st_mtim.tv_sec) + "." +
                     std::to_string(status.st_mtim.tv_nsec));
    }
    return state;
}

// What is wrong unless output has exactly one line with expectedLine: said
// once, however many times the run met it.
std::string onceProblem(const std::string& output, const std::string& expectedLine)
{
    int found = 0;
    std::istringstream lines(output);
    // Counts lines, not occurrences, and only the text after a line's last carriage return: "epoch
    // 1\repoch 2 done" is checked as "epoch 2 done"; with no \r, rfind gives npos and npos + 1
    // wraps to 0, the whole line.
    for (std::string line; std::getline(lines, line);)
    {
        // Progress lines are rewritten in place after a carriage return.
        found += line.substr(line.rfind('\r') + 1).find(expectedLine) != std::string::npos;
    }
    // Empty when exactly one line matches; none or two give a note such as "2 lines with ...".
    return found == 1 ? "" : std::to_string(found) + " lines with \"" + expectedLine + "\"; ";
}

} // namespace

std::string refusalProblem(const std::string& program, const std::string& argument,
                           const std::string& folder, const std::string& expectedLine,
                           size_t peakBelowBytes)
{
    // folderState compares only the folder's own entries, not what lies below them.
    const std::set<std::string> before = folderState(folder);
    // The time limit ends a hang, not a slow run: on a machine loaded far
    // beyond its cores a two-epoch run has taken more than a minute.
    const ProgramRun run = runProgram(program, argument, trainerOptions(size_t{1} << 30));

    std::string problem;
    // A refusal must end with exit code 255; 0 or any other code is noted.
    if (run.exitCode != 255)
    {
        problem += "exit code " + std::to_string(run.exitCode) + "; ";
    }
    // 0 turns the memory check off; a peak of 300000 kB is 307200000 bytes and is printed as 292
    // MB.
    if (peakBelowBytes > 0 && static_cast<size_t>(run.peakKilobytes) * 1024 >= peakBelowBytes)
    {
        problem += "a peak of " + std::to_string(run.peakKilobytes / 1024) + " MB in memory; ";
    }
    problem += onceProblem(run.output, expectedLine);
    if (folderState(folder) != before)
    {
        problem += "the folder's files changed; ";
    }
    // Empty means the run refused as expected; otherwise the notes are followed by everything it
    // printed.
    return problem.empty() ? problem : problem + "output:\n" + run.output;
}

std::string finishProblem(const std::string& program, const std::string& argument,
                          const std::pair<std::string, std::string>& variable,
                          const std::string& expectedLine)
{
    RunOptions options;
    options.joinStandardError = true;
    // 1 GiB plus 16 MiB for each thread mostThreads counts from the hardware's concurrency: a
    // count of 8 gives 1 GiB + 128 MiB.
    options.memoryLimitBytes =
        (size_t{1} << 30) +
        static_cast<size_t>(halvex::mostThreads(std::thread::hardware_concurrency())) * (16u << 20);
    options.timeoutSeconds = 300;
    // Only the given variable is set; unlike trainerOptions, this leaves OMP_NUM_THREADS as
    // inherited.
    options.environment = {variable};
    const ProgramRun run = runProgram(program, argument, options);
    std::string problem;
    if (run.exitCode != 0)
    {
        problem += "exit code " + std::to_string(run.exitCode) + "; ";
    }
    problem += onceProblem(run.output, expectedLine);
    return problem.empty() ? problem : problem + "output:\n" + run.output;
}

// googletest prints parameter values through PrintTo, so a failing case shows its name rather than
// its bytes.
void PrintTo(const HostileCase& c, std::ostream* out)
{
    *out << c.name;
}

void PrintTo(const ArrangedFilesCase& c, std::ostream* out)
{
    *out << c.name;
}

namespace
{

// What a save may not change about an entry, and what it does change.
struct EntryForm
{
    // Whether the name itself is a symbolic link, and if so its text.
    bool link = false;
    std::string linkText;
    unsigned permissions = 0; // of the file, behind a link
    ino_t inode = 0;          // likewise
};

std::map<std::string, EntryForm> formsIn(const std::string& folder)
{
    std::map<std::string, EntryForm> forms;
    for (const std::string& name : namesIn(folder))
    {
        const std::filesystem::path path = std::filesystem::path(folder) / name;
        EntryForm form;
        // is_symlink looks at the name itself, but stat follows the link, so permissions and inode
        // are those of the file behind it; a dangling link leaves them 0.
        form.link = std::filesystem::is_symlink(path);
        if (form.link)
        {
            // read_symlink throws if the link cannot be read.
            form.linkText = std::filesystem::read_symlink(path).string();
        }
        struct stat status = {};
        stat(path.c_str(), &status);
        // 07777 keeps the permission bits with setuid, setgid and sticky, and drops the file type.
        form.permissions = status.st_mode & 07777;
        form.inode = status.st_ino;
        forms[name] = form;
    }
    return forms;
}

ProgramRun runTrainer(const std::string& program, const std::string& argument)
{
    // trainerOptions with its default memory limit.
    return runProgram(program, argument, trainerOptions());
}

} // namespace

std::string arrangedFilesProblem(const std::string& program, const std::string& folder,
                                 const std::string& firstFields, const std::string& fields,
                                 const ArrangedFilesCase& c,
                                 const std::function<void()>& beforeSecond)
{
    namespace fs = std::filesystem;
    // The first run makes the files the case then arranges; a failure there ends the check at
    // once.
    const ProgramRun first = runTrainer(program, folder + firstFields);
    if (first.exitCode != 0)
    {
        return "the first run ended with " + std::to_string(first.exitCode) + ":\n" + first.output;
    }
    if (beforeSecond)
    {
        beforeSecond();
    }
    // Files are named after the folder: for folder "/s/Amp1" and suffix ".model",
    // "/s/Amp1/Amp1.model" moves to "/s/Store/Amp1.model", and a link under the old name points
    // there.
    const std::string name = fs::path(folder).filename().string();
    const std::string store = (fs::path(folder).parent_path() / "Store").string();
    fs::create_directories(store);
    std::vector<std::string> arranged; // where each arranged file is, behind its link
    for (const std::string& suffix : c.linked)
    {
        fs::rename(folder + "/" + name + suffix, store + "/" + name + suffix);
        fs::create_symlink(store + "/" + name + suffix, folder + "/" + name + suffix);
        arranged.push_back(store + "/" + name + suffix);
    }
    for (const std::string& suffix : c.readOnly)
    {
        // Read-only for everyone; the save must replace the file yet keep this mode, which the
        // checks below compare.
        fs::permissions(folder + "/" + name + suffix, fs::perms(0444));
        // The resolved path is recorded, so later stat calls reach the file itself.
        arranged.push_back(fs::canonical(folder + "/" + name + suffix).string());
    }
    // The first arranged file (the first linked one, if any) is taken as the model whose bytes
    // must change; a case that arranges none makes at() throw std::out_of_range.
    const std::vector<std::uint8_t> model = fileBytes(arranged.at(0));
    std::map<std::string, ino_t> inodes;
    for (const std::string& file : arranged)
    {
        struct stat status = {};
        stat(file.c_str(), &status);
        // Inodes before the run: a save that writes a new file and renames it over the old gives a
        // new inode, while writing in place keeps the old one.
        inodes[file] = status.st_ino;
    }
    const auto folderBefore = formsIn(folder);
    const auto storeBefore = formsIn(store);

    const ProgramRun second = runTrainer(program, folder + fields);
    std::string problem;
    if (second.exitCode != 0)
    {
        problem += "the second run ended with " + std::to_string(second.exitCode) + "; ";
    }
    const auto folderAfter = formsIn(folder);
    const auto storeAfter = formsIn(store);
    // Both folders are held to the same rules: as many entries as before, each link still a link
    // with the same text, and each file's permissions kept.
    for (const auto& [before, after, where] : {std::tuple{&folderBefore, &folderAfter, folder},
                                               std::tuple{&storeBefore, &storeAfter, store}})
    {
        if (before->size() != after->size())
        {
            problem += where + " went from " + std::to_string(before->size()) + " to " +
                       std::to_string(after->size()) + " entries; ";
        }
        for (const auto& [entry, form] : *before)
        {
            const auto it = after->find(entry);
            if (it == after->end())
            {
                problem += entry + " is gone; ";
            }
            else if (it->second.link != form.link || it->second.linkText != form.linkText)
            {
                problem += entry + " is no longer the link it was; ";
            }
            else if (it->second.permissions != form.permissions)
            {
                std::ostringstream modes;
                modes << std::oct << it->second.permissions << " (" << form.permissions
                      << " before)";
                problem += entry + " has the permissions " + modes.str() + "; ";
            }
        }
    }
    for (const std::string& file : arranged)
    {
        struct stat status = {};
        // A file that is gone, or that still has its old inode, counts as not replaced.
        if (stat(file.c_str(), &status) != 0 || status.st_ino == inodes[file])
        {
            problem += file + " was not replaced; ";
        }
    }
    if (fileBytes(arranged.at(0)) == model)
    {
        problem += "the model holds the bytes it held; ";
    }
    return problem.empty() ? problem : problem + "output:\n" + second.output;
}

std::vector<QuietStretch> quietStretches()
{
    // Every kind, for parameterized suites.
    return {QuietStretch::SweepAboveTheCutOff, QuietStretch::SilenceGaps, QuietStretch::NoiseFloor,
            QuietStretch::QuietPassage, QuietStretch::SilentEnd};
}

std::string quietStretchName(QuietStretch kind)
{
    // The enumerator's own name, for test names; "" only for a value outside the enumeration.
    switch (kind)
    {
    case QuietStretch::SweepAboveTheCutOff:
        return "SweepAboveTheCutOff";
    case QuietStretch::SilenceGaps:
        return "SilenceGaps";
    case QuietStretch::NoiseFloor:
        return "NoiseFloor";
    case QuietStretch::QuietPassage:
        return "QuietPassage";
    case QuietStretch::SilentEnd:
        return "SilentEnd";
    }
    return "";
}

std::pair<std::vector<float>, std::vector<float>> quietStretchPair(QuietStretch kind, float seconds,
                                                                   bool amplifier)
{
    constexpr double kRate = 44100.0;
    constexpr double kPi = 3.14159265358979323846;
    // Two seconds give 88200 samples; any fraction of a sample is dropped.
    const size_t count = static_cast<size_t>(seconds * kRate);
    std::vector<float> dry(count);
    // A linear congruential generator with a fixed seed, so every call makes the same noise; state
    // >> 8 keeps 24 bits, and dividing by 2^23 and subtracting 1 gives a value in [-1, 1).
    std::uint32_t state = 2024;
    auto noise = [&state]
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    };
    // Noise in the first half, a sine sweep from 50 Hz to 20 kHz in the second.
    const size_t half = count / 2;
    double phase = 0.0;
    for (size_t i = 0; i < count; ++i)
    {
        if (i < half)
        {
            dry[i] = 0.5f * noise();
            continue;
        }
        // at runs from 0 to just under 1, so 50 × 400^at goes from 50 Hz towards 20 kHz; the phase
        // is summed sample by sample so the frequency can change without a jump in the wave.
        const double at = static_cast<double>(i - half) / static_cast<double>(count - half);
        phase += 2.0 * kPi * 50.0 * std::pow(400.0, at) / kRate;
        dry[i] = static_cast<float>(0.7 * std::sin(phase));
    }
    const size_t third = count / 3;
    std::vector<bool> silentInput(count, false);
    for (size_t i = 0; i < count; ++i)
    {
        const bool middle = i >= third && i < 2 * third;
        switch (kind)
        {
        case QuietStretch::SweepAboveTheCutOff:
            break;
        case QuietStretch::SilenceGaps:
            // Silence in every other 0.3 s stretch: samples 13230 to 26459 are silent, 26460 to
            // 39689 are not, and so on.
            silentInput[i] = (i / static_cast<size_t>(0.3 * kRate)) % 2 == 1;
            break;
        case QuietStretch::NoiseFloor:
            // Silent input in the middle third; the output below still gets a faint hiss
            // throughout.
            silentInput[i] = middle;
            break;
        case QuietStretch::QuietPassage:
            // 0.00316 is about -50 dB, since 20 log10 0.00316 ≈ -50.
            dry[i] *= middle ? 0.00316f : 1.0f;
            break;
        case QuietStretch::SilentEnd:
            // The last 44100 samples, the final second, are silent.
            silentInput[i] = i + static_cast<size_t>(kRate) >= count;
            break;
        }
        // Silenced samples are zeroed in the dry signal itself, so input and output agree on where
        // the silence is.
        dry[i] = silentInput[i] ? 0.0f : dry[i];
    }
    // The device: a soft clipper (amplifier), then four one-pole low-passes
    // at 4 kHz, steep enough that the top of the sweep comes out far below.
    std::vector<float> wet(count);
    // The coefficient for a 4 kHz cut-off at 44.1 kHz: exp(-2π·4000/44100) ≈ 0.566.
    const double pole = std::exp(-2.0 * kPi * 4000.0 / kRate);
    double stages[4] = {0.0, 0.0, 0.0, 0.0};
    for (size_t i = 0; i < count; ++i)
    {
        // tanh(3x) flattens the peaks when amplifier is set; otherwise the input goes straight to
        // the filters.
        double x = amplifier ? std::tanh(3.0 * dry[i]) : dry[i];
        for (double& stage : stages)
        {
            stage = (1.0 - pole) * x + pole * stage;
            x = stage;
        }
        wet[i] = static_cast<float>(0.5 * x);
        // The device's hiss is added to every output sample, silent input included, and drawn from
        // the same generator, so it continues the input's sequence.
        if (kind == QuietStretch::NoiseFloor)
        {
            wet[i] += 0.0003f * noise();
        }
        else if (silentInput[i])
        {
            // Elsewhere silent input gives exactly silent output, cutting off the filters'
            // decaying tail.
            wet[i] = 0.0f;
        }
    }
    return {dry, wet};
}

std::pair<std::vector<float>, std::vector<float>> spoiledPair(unsigned rate, float spoiled)
{
    // rate samples make one second; the tone steps 0.03 radians per sample whatever the rate.
    std::vector<float> tone(rate);
    for (size_t i = 0; i < tone.size(); ++i)
    {
        tone[i] = 0.5f * std::sin(0.03f * static_cast<float>(i));
    }
    std::vector<float> right = tone;
    // Only the middle sample differs: at rate 48000, sample 24000 takes spoiled.
    right[rate / 2] = spoiled;
    return {tone, right};
}

namespace
{

// The version digit of the amplifier model whose file is wholeBytes long.
char versionDigitOf(size_t wholeBytes)
{
    // Any other length gives '3'.
    return wholeBytes == 7868 ? '4' : '3';
}

void putFloat(std::vector<std::uint8_t>& bytes, size_t offset, float value)
{
    // The float's four bytes in the host's byte order, unconverted; offset + 4 must not pass the
    // end.
    std::memcpy(&bytes[offset], &value, 4);
}

// A model's file of wholeBytes bytes: a header as the trainer writes it (when
// headerBytes is not 0), then weights.
std::vector<std::uint8_t> modelBytes(size_t wholeBytes, size_t headerBytes, float weight)
{
    std::vector<std::uint8_t> bytes(wholeBytes, 0);
    if (headerBytes != 0)
    {
        // As the header-shape reasons read it: bytes 0 to 3 are the tag, byte 18 the mix, bytes 20
        // and 21 the top and bottom of the gain range (30 to 60 here), 22 and 23 reserved, and
        // from 24 on a frequency and a gain range for each of bass, middle and treble.
        const std::uint8_t start[] = {'A', 'M', std::uint8_t(versionDigitOf(wholeBytes)), 0};
        std::copy(std::begin(start), std::end(start), bytes.begin());
        bytes[4] = 'X';
        const std::uint8_t bytes18[] = {100, 100, 60, 30};
        std::copy(std::begin(bytes18), std::end(bytes18), bytes.begin() + 18);
        const float bands[] = {100, -6, 6, 2000, -6, 6, 4000, -6, 6};
        for (size_t i = 0; i < 9; ++i)
        {
            putFloat(bytes, 24 + 4 * i, bands[i]);
        }
    }
    // Each whole four-byte slot from headerBytes on holds weight: with 10 bytes and no header,
    // slots 0 and 4 are filled, and bytes 8 and 9 stay 0.
    for (size_t i = headerBytes; i + 4 <= wholeBytes; i += 4)
    {
        putFloat(bytes, i, weight);
    }
    return bytes;
}

void writeModel(const std::string& path, size_t wholeBytes, size_t headerBytes, float weight)
{
    writeFile(path, modelBytes(wholeBytes, headerBytes, weight));
}

std::function<std::string(size_t)> fixedReason(const std::string& reason)
{
    // Reasons take the whole model's size so that some can name it; this one ignores it.
    return [reason](size_t) { return reason; };
}

std::function<std::string(size_t)> sizeReason(size_t length)
{
    // With a 7868-byte model, sizeReason(0) reads "it is 0 bytes long, not the 7868 of a whole
    // model".
    return [length](size_t wholeBytes)
    {
        return "it is " + std::to_string(length) + " bytes long, not the " +
               std::to_string(wholeBytes) + " of a whole model";
    };
}

} // namespace

namespace
{
// The largest weight in size a model is resumed from, as the trainers print it.
const std::string kBound = "10000";
} // namespace

std::vector<NotAModel> notAModelShapes()
{
    const std::string notFinite = "it holds weights that are not finite numbers";
    // Each shape makes a bad file at path, given the sizes of the whole model and of its header,
    // and gives the reason notAModelLine must carry for it.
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
             // Growing the file by one adds a single zero byte.
             std::filesystem::resize_file(path, whole + 1);
         },
         [](size_t whole) { return sizeReason(whole + 1)(whole); }},
        {"Sparse1GiB",
         [](const std::string& path, size_t, size_t)
         {
             writeFile(path, {});
             // Extending with resize_file leaves a hole, so the 1 GiB file takes almost no disk.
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
         [](const std::string& path, size_t whole, size_t header)
         {
             // This seed's bytes hold NaNs and infinities, as random bytes of this size almost
             // always do. The header is kept, so that it is the weights that are refused.
             std::mt19937 random(29);
             std::vector<std::uint8_t> bytes = modelBytes(whole, header, 0.0f);
             for (size_t i = header; i < whole; ++i)
             {
                 bytes[i] = static_cast<std::uint8_t>(random());
             }
             writeFile(path, bytes);
         },
         fixedReason(notFinite)},
        {"NanWeights",
         [](const std::string& path, size_t whole, size_t header)
         { writeModel(path, whole, header, std::nanf("")); },
         fixedReason(notFinite)},
        // The weights are read to the very last: a rule that stopped one
        // short would take this model.
        {"LastWeightNan",
         [](const std::string& path, size_t whole, size_t header)
         {
             std::vector<std::uint8_t> bytes = modelBytes(whole, header, 0.25f);
             // The last whole slot: with 100 bytes and a 20-byte header, 80 / 4 = 20 slots, the
             // last at 20 + 76 = 96.
             putFloat(bytes, header + 4 * ((whole - header) / 4 - 1), std::nanf(""));
             writeFile(path, bytes);
         },
         fixedReason(notFinite)},
        {"InfiniteWeights",
         [](const std::string& path, size_t whole, size_t header)
         { writeModel(path, whole, header, -INFINITY); },
         fixedReason(notFinite)},
        {"ZeroWeights",
         [](const std::string& path, size_t whole, size_t header)
         { writeModel(path, whole, header, 0.0f); },
         fixedReason("its weights are all zero")},
        // They train like zeros: the loss stays at exactly 1.
        {"SubnormalWeights",
         [](const std::string& path, size_t whole, size_t header)
         {
             std::vector<std::uint8_t> bytes = modelBytes(whole, header, 1e-40f);
             // 1e-40 is below the smallest normal float and stays subnormal; -1e-45 rounds to the
             // smallest negative subnormal, and one slot is exactly 0.
             putFloat(bytes, header, 0.0f);
             putFloat(bytes, header + 4, -1e-45f);
             writeFile(path, bytes);
         },
         fixedReason("its weights are all zero or subnormal (below 1.2e-38 in size), as good as "
                     "zero")},
        // All of them overflow the loss; a single one is trained on and saved back.
        {"HugeWeights",
         [](const std::string& path, size_t whole, size_t header)
         { writeModel(path, whole, header, 1e30f); },
         fixedReason("it holds a weight of 1e+30, beyond the " + kBound +
                     " in size that no trained model reaches")},
        {"OneHugeWeight",
         [](const std::string& path, size_t whole, size_t header)
         {
             std::vector<std::uint8_t> bytes = modelBytes(whole, header, 0.25f);
             // A slot halfway through the weights: with 80 weight bytes, 80 / 8 = 10, so header +
             // 40.
             putFloat(bytes, header + 4 * ((whole - header) / 8), -1e30f);
             writeFile(path, bytes);
         },
         fixedReason("it holds a weight of -1e+30, beyond the " + kBound +
                     " in size that no trained model reaches")},
        // A model kept on a disk that is not mounted now: training afresh
        // would replace it once the disk is back.
        {"LinkToNothing",
         [](const std::string& path, size_t, size_t)
         { std::filesystem::create_symlink("Gone/Amp1.model", path); },
         fixedReason("it is a link to Gone/Amp1.model, which is not there")},
    };
}

std::vector<NotAModel> notAHeaderShapes()
{
    struct Row
    {
        const char* name;
        std::function<void(std::vector<std::uint8_t>& bytes, char digit)> forge;
        std::function<std::string(char digit)> reason;
    };
    // begins(start) builds a reason naming the bytes found and the tag a model of that digit
    // should have; the backslashes appear as text.
    const auto begins = [](const std::string& start)
    {
        return [start](char digit)
        {
            return "its header begins \"" + start + "\", not the \"AM" + digit +
                   "\\x00\" of an AM" + digit + " model";
        };
    };
    const auto fixed = [](const std::string& reason) { return [reason](char) { return reason; }; };
    // Each row spoils one part of an otherwise whole header and says how the program must describe
    // it, given the version digit.
    const Row rows[] = {
        {"OtherKindsHeader", [](auto& b, char digit) { b[2] = digit == '3' ? '4' : '3'; },
         [](char digit)
         {
             // The other version's digit: 3 becomes 4 and anything else 3, so the tag is a real
             // one, but for the other model.
             const char other = digit == '3' ? '4' : '3';
             return "its header begins \"AM" + std::string(1, other) + "\\x00\", not the \"AM" +
                    digit + "\\x00\" of an AM" + digit + " model";
         }},
        {"TagXX9",
         [](auto& b, char)
         {
             b[0] = b[1] = 'X';
             b[2] = '9';
         },
         begins("XX9\\x00")},
        {"FourthByteNotZero", [](auto& b, char) { b[3] = 0xFF; },
         [begins](char digit) { return begins(std::string("AM") + digit + "\\xFF")(digit); }},
        {"MixAndLevel255", [](auto& b, char) { b[18] = b[19] = 255; },
         fixed("its header's mix is 255, outside 0 to 100")},
        {"GainsReversed",
         [](auto& b, char)
         {
             b[20] = 30;
             b[21] = 60;
         },
         fixed("its header's gain range is 60 to 30, not a range within 0 to 100")},
        {"GainAbove100", [](auto& b, char) { b[20] = 101; },
         fixed("its header's gain range is 30 to 101, not a range within 0 to 100")},
        {"ReservedBytesSet", [](auto& b, char) { b[23] = 7; },
         fixed("its header's reserved bytes are 0 and 7, not zero")},
        {"NanBassFrequency", [](auto& b, char) { putFloat(b, 24, std::nanf("")); },
         fixed("its header's bass frequency is nan Hz, outside 20 to 20000 Hz")},
        {"InfiniteTrebleFrequency", [](auto& b, char) { putFloat(b, 48, INFINITY); },
         fixed("its header's treble frequency is inf Hz, outside 20 to 20000 Hz")},
        {"MiddleFrequency19Hz", [](auto& b, char) { putFloat(b, 36, 19.0f); },
         fixed("its header's middle frequency is 19 Hz, outside 20 to 20000 Hz")},
        {"BassGainBeyond24dB", [](auto& b, char) { putFloat(b, 32, 24.1f); },
         fixed("its header's bass gain range is -6 to 24.1 dB, not a range within -24 to 24 dB")},
        {"TrebleGainReversed",
         [](auto& b, char)
         {
             putFloat(b, 52, 3.0f);
             putFloat(b, 56, -3.0f);
         },
         fixed("its header's treble gain range is 3 to -3 dB, not a range within -24 to 24 dB")},
        {"NanMiddleGain", [](auto& b, char) { putFloat(b, 40, std::nanf("")); },
         fixed("its header's middle gain range is nan to 6 dB, not a range within -24 to 24 dB")},
    };
    std::vector<NotAModel> shapes;
    for (const Row& row : rows)
    {
        // forge and reason are copied into the lambdas, since rows ends with this function.
        const auto forge = row.forge;
        const auto reason = row.reason;
        shapes.push_back({row.name,
                          [forge](const std::string& path, size_t whole, size_t header)
                          {
                              std::vector<std::uint8_t> bytes = modelBytes(whole, header, 0.25f);
                              // The digit comes from the whole size, so only the forged part
                              // differs from a header the trainer would write for a model of that
                              // length.
                              forge(bytes, versionDigitOf(whole));
                              writeFile(path, bytes);
                          },
                          [reason](size_t whole) { return reason(versionDigitOf(whole)); }});
    }
    return shapes;
}

std::string notAModelLine(const std::string& path, const std::string& reason)
{
    // The whole refusal line: the path, then the reason, then the note that the file is left in
    // place.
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
    // Writes width bytes of value, least significant first, as WAV is little-endian.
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
    // The RIFF size is the file's length less 8, the other 36 header bytes plus the data: 16000
    // data bytes give 16036.
    put(36 + dataSize, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(1, 2); // PCM
    put(2, 2); // channels
    put(rate, 4);
    // Two one-byte samples per frame: at 8000 Hz, 16000 bytes a second.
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
        // 16000 bytes are 8000 two-byte frames, one second at 8000 Hz.
        std::vector<std::uint8_t> wav = eightBitWavHeader(8000, 16000);
        // 8-bit WAV samples are unsigned around 0x80, so 0x90 is a steady offset, not silence.
        wav.resize(wav.size() + 16000, 0x90);
        // The tag overwrites "RIFF" and leaves the rest a well-formed WAV.
        std::memcpy(wav.data(), tag, 4);
        writeFile(path, wav);
    };
}

} // namespace

std::vector<NotAPair> notAPairShapes()
{
    // Each shape writes a file that is not a pair and gives the line the program must print about
    // it.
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
        // An SSND chunk a frame short of what COMM counts: the reader's line
        // and, beside it, the figures that disagree.
        {"AiffChunkAFrameShort",
         [](const std::string& path)
         {
             const std::string sox =
                 "sox -n -t aiff -r 44100 -c 2 -b 16 " + path + " synth 0.1 sine 300 sine 500";
             if (std::system(sox.c_str()) != 0)
             {
                 throw std::runtime_error("failed: " + sox);
             }
             std::vector<std::uint8_t> aiff = fileBytes(path);
             // 0.1 s at 44100 Hz is 4410 frames of two 16-bit samples, 4 bytes each; both sizes
             // drop by 4 through the modulo-2^32 wrap and the last 4 bytes go, so COMM counts 4410
             // while SSND holds 4409.
             const std::uint32_t frameBytes = 4;
             addBigEndian(aiff, 4, -frameBytes);                      // FORM size
             addBigEndian(aiff, soundChunkAt(aiff) + 4, -frameBytes); // SSND size
             aiff.resize(aiff.size() - frameBytes);
             writeFile(path, aiff);
         },
         "ERROR: the COMM chunk counts 4410 frames, but the SSND chunk holds 4409"},
        {"HeaderClaims37Hours",
         [](const std::string& path)
         {
             // 0x7FFFFFFE data bytes at 16000 a second last about 134218 s, some 37 hours, beyond
             // the 48695 s of the expected line.
             writeFile(path, eightBitWavHeader(8000, 0x7FFFFFFE));
             // Extending leaves a hole, so the file's samples take no disk.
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
        // Each case makes the bad pair under pairName in the case's folder and expects the shape's
        // line unchanged.
        cases.push_back({shape.name,
                         [make = shape.make, pairName](const std::string& folder)
                         { make(folder + "/" + pairName); },
                         fields, shape.line});
    }
    return cases;
}

std::vector<Unopenable> unopenableShapes()
{
    const auto link = [](const std::string& target)
    {
        // An empty target makes the link point at itself.
        return [target](const std::string& path)
        { std::filesystem::create_symlink(target.empty() ? path : target, path); };
    };
    // Each reason is what opening the name reports; the last two are the C library's texts for
    // ELOOP and ENAMETOOLONG, a 300-byte name component being beyond the 255-byte limit.
    return {
        {"Folder", [](const std::string& path) { std::filesystem::create_directory(path); },
         "it is a folder, not a regular file"},
        {"Pipe", [](const std::string& path) { mkfifo(path.c_str(), 0644); },
         "it is a pipe, not a regular file"},
        {"LinkToDevZero", link("/dev/zero"), "it is a device, not a regular file"},
        {"LinkToDevUrandom", link("/dev/urandom"), "it is a device, not a regular file"},
        // A link to itself.
        {"LinkLoop", link(""), "Too many levels of symbolic links"},
        // A name longer than any file system takes (255 bytes).
        {"LinkToALongName", link(std::string(300, 'n')), "File name too long"},
    };
}

std::vector<HostileCase> unopenablePairCases(const std::string& pairName, const std::string& fields)
{
    std::vector<HostileCase> cases;
    for (const Unopenable& shape : unopenableShapes())
    {
        // The expected line ends with the pair's own name, so it matches whatever folder comes
        // before it.
        cases.push_back({shape.name,
                         [make = shape.make, pairName](const std::string& folder)
                         { make(folder + "/" + pairName); },
                         fields, "/" + pairName + ": " + shape.reason + "."});
    }
    return cases;
}

std::string permissionBoundProgram(const std::string& program, const std::string& folder)
{
    // A user other than root is already bound by permissions, so the program runs as it is.
    if (geteuid() != 0)
    {
        return program;
    }
    // Root gets past permission checks through CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH; dropping
    // both from the bounding set keeps them from the program setpriv runs.
    const std::string drop = "--bounding-set=-dac_override,-dac_read_search";
    // setpriv is tried first on true; "" tells the caller the capabilities cannot be dropped here.
    if (runProgramArgs({"setpriv", drop, "true"}).exitCode != 0)
    {
        return "";
    }
    const std::string script = folder + "/permission-bound";
    // The script passes its one argument on; the program's path is quoted for the shell.
    std::ofstream(script) << "#!/bin/sh\nexec setpriv " << drop << " '" << program << "' \"$1\"\n";
    // owner_all (0700) makes it executable.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

std::function<void(const std::string& folder)> sparsePairWav(const std::string& file, unsigned rate,
                                                             int bits, uint32_t frames)
{
    return [=](const std::string& folder)
    {
        const std::string path = folder + "/" + file;
        // sox writes a tiny real file, whose header is then made to claim the given number of
        // frames.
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
        // search returns the end when there is no "data", and the size field needs 8 bytes from
        // there.
        if (data + 8 > wav.size())
        {
            throw std::runtime_error("sox wrote no data chunk: " + sox);
        }
        // Frames times two channels times bytes per sample: 1000 frames at 16 bits give 4000.
        const uint32_t size = frames * 2 * static_cast<uint32_t>(bits / 8);
        // The size is copied in the host's byte order.
        std::memcpy(&wav[data + 4], &size, 4);
        writeFile(path, wav);
        // The file is cut or extended to exactly that much data, with a hole where it is extended.
        std::filesystem::resize_file(path, data + 8 + size);
    };
}

std::string keptFolderProblem(const std::string& program, const std::string& argument,
                              const std::string& folder, const std::string& expectedLine,
                              const std::set<std::string>& rewritten)
{
    // A recursive snapshot, unlike refusalProblem's, so changes deep in the tree show.
    std::map<std::string, std::string> before = treeState(folder);
    const ProgramRun run = runProgram(program, argument, trainerOptions(size_t{1} << 30));

    std::string problem;
    // Either a clean exit or a refusal (255) is accepted here.
    if (run.exitCode != 0 && run.exitCode != 255)
    {
        problem += "exit code " + std::to_string(run.exitCode) + "; ";
    }
    problem += onceProblem(run.output, expectedLine);
    std::map<std::string, std::string> after = treeState(folder);
    for (const std::string& name : rewritten)
    {
        // Entries the run may rewrite are left out on both sides; keys begin with '/', and only
        // that exact entry is dropped, not what lies below it.
        before.erase("/" + name);
        after.erase("/" + name);
    }
    const std::string changes = treeChanges(before, after);
    if (!changes.empty())
    {
        problem += "the folder changed:\n" + changes;
    }
    return problem.empty() ? problem : problem + "output:\n" + run.output;
}
