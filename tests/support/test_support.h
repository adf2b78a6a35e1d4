#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// A fresh folder under the system temporary folder, removed with the object.
class ScratchFolder
{
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string operator/(const std::string& name) const
    {
        return (std::filesystem::path(path) / name).string();
    }
    std::string path;
};

// A whole file's bytes, or its text; empty when it cannot be read.
std::vector<std::uint8_t> fileBytes(const std::string& path);
std::string fileText(const std::string& path);
// Replaces (or makes) the file with exactly bytes.
void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
// The names of a folder's entries; empty when it cannot be listed.
std::set<std::string> namesIn(const std::string& folder);
// How many kilobytes the process's resident memory peaks above where it
// stood while run runs (from a reset of its high-water mark).
long peakGrowthKilobytes(const std::function<void()>& run);
// An AIFF image (as sox writes it, offset 0) with offset bytes of padding
// before its samples: the SSND chunk names the offset and counts the padding,
// as writers that align the samples to blocks do.
std::vector<std::uint8_t> withSoundOffset(const std::vector<std::uint8_t>& aiff,
                                          std::uint32_t offset);
// An AIFF image (as sox writes it, offset 0) whose SSND chunk holds more than
// its frames: the block size field set to blockSize and the sound data padded
// to a whole block of it (none when 0), then trailing bytes more, as writers
// leave them. The chunk and FORM sizes count them all.
std::vector<std::uint8_t> withSoundPadding(const std::vector<std::uint8_t>& aiff,
                                           std::uint32_t blockSize, std::uint32_t trailing);
// An AIFC image of 16-bit samples (as sox writes it: "NONE", SSND last)
// rewritten as little-endian "sowt" holding the same samples.
std::vector<std::uint8_t> asSowt(const std::vector<std::uint8_t>& aifc);
// The SSND chunk layouts writers leave that a reader takes as the plain
// file: each rewrites the image sox makes as a file of its type ("aiff" or
// "aifc").
struct SoundLayout
{
    std::string name;
    std::string type;
    std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>&)> rewrite;
};
std::vector<SoundLayout> aiffSoundLayouts();

// Captures whose quiet stretches are what a measure of weights over the pair
// must not be swayed by: a sweep that climbs above the device's cut-off, bursts
// between stretches of digital silence, an input that falls silent while the
// device's hiss goes on, a passage 50 dB below the rest, and a last second of
// digital silence.
enum class QuietStretch
{
    SweepAboveTheCutOff,
    SilenceGaps,
    NoiseFloor,
    QuietPassage,
    SilentEnd,
};
std::vector<QuietStretch> quietStretches();
std::string quietStretchName(QuietStretch kind);
// A pair of seconds at 44100 Hz with that stretch, the same on every call:
// left the dry signal (noise and a sine sweep), right it through a device, a
// soft clipper into a 4 kHz low-pass when amplifier, else the low-pass alone
// (a cabinet).
std::pair<std::vector<float>, std::vector<float>> quietStretchPair(QuietStretch kind, float seconds,
                                                                   bool amplifier);

// Every entry under root by its path (links not followed): its type and
// permission bits, owner and group, device number, inode, modification time
// (but a folder's), link text and, for a regular file, a checksum of its bytes
// (a pipe or a device is never opened). Equal states: nothing under root was made,
// removed, replaced or changed.
std::map<std::string, std::string> treeState(const std::string& root);
// What differs between two such states, one entry a line; empty when nothing.
std::string treeChanges(const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& after);

// Collects what is written to standard output while alive.
class StdoutCapture
{
public:
    StdoutCapture() : old(std::cout.rdbuf(buffer.rdbuf())) {}
    ~StdoutCapture()
    {
        std::cout.rdbuf(old);
    }
    std::string text() const
    {
        return buffer.str();
    }

private:
    std::stringstream buffer;
    std::streambuf* old;
};

// A small tmpfs (2 MB) mounted over a folder for the life of the object;
// mounted is false where the test has no right to mount.
struct SmallDisk
{
    explicit SmallDisk(const std::string& folder);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Takes the space that is left.
    void fill() const;

    std::string folder;
    bool mounted = false;
};

struct ProgramRun
{
    int exitCode;
    std::string output;
    long peakKilobytes = 0; // the program's peak resident memory
};

struct RunOptions
{
    bool joinStandardError = false; // standard error into output as well
    size_t memoryLimitBytes = 0;    // the program's data limit (RLIMIT_DATA); 0: none
    int timeoutSeconds = 0;         // killed after this long; 0: no limit
    std::string workingDirectory;   // where the program starts; empty: here
    std::vector<std::pair<std::string, std::string>> environment; // set for the program only
};

// Runs a program with one argument (no shell) and collects its standard output.
// exitCode is -1 when the program ended by a signal or was killed on time-out.
ProgramRun runProgram(const std::string& program, const std::string& argument,
                      const RunOptions& options = {});
// The same for a whole argument vector; argv[0] is looked up on PATH.
ProgramRun runProgramArgs(const std::vector<std::string>& argv, const RunOptions& options = {});

// How the tests start a trainer: output and errors in one text, five minutes,
// one thread (libtorch's spinning workers crawl when they cannot all get a
// core) and, when given, a data limit.
RunOptions trainerOptions(size_t memoryLimitBytes = 0);

// Runs a trainer on input it must refuse and describes what went wrong; empty
// when it ended with exit code -1 (255), printed expectedLine within exactly
// one output line, added, removed, replaced or changed no file in folder,
// stayed within a 1 GB data limit (and, given peakBelowBytes, its peak
// resident memory below that) and ended within five minutes (on one thread).
std::string refusalProblem(const std::string& program, const std::string& argument,
                           const std::string& folder, const std::string& expectedLine,
                           size_t peakBelowBytes = 0);

// Runs a trainer on input it must take, with the environment variable given
// (a thread count, say), and describes what went wrong; empty when it ended
// with exit code 0, printed expectedLine within exactly one output line, and
// ended within five minutes, within a data limit of 1 GB plus 16 MB for each
// of the most threads a run takes here (their stacks).
std::string finishProblem(const std::string& program, const std::string& argument,
                          const std::pair<std::string, std::string>& variable,
                          const std::string& expectedLine);

// What stands where a previous model is read but is no model: each shape makes
// the file at path for a model of wholeBytes bytes (a header of headerBytes in
// front of the weights) and gives the reason the trainers print for it.
struct NotAModel
{
    std::string name;
    std::function<void(const std::string& path, size_t wholeBytes, size_t headerBytes)> make;
    std::function<std::string(size_t wholeBytes)> reason;
};
std::vector<NotAModel> notAModelShapes();
// Headers of an amplifier model file (6204 or 7868 bytes, headerBytes 60) that
// neither the trainer writes nor the editor lets a user make, in front of good
// weights.
std::vector<NotAModel> notAHeaderShapes();

// The line a trainer ends with when the file at path is not a model to train from.
std::string notAModelLine(const std::string& path, const std::string& reason);

// What stands where a training pair is read but is none a trainer can use,
// told by what the file is or by its header alone: each shape makes the file
// at path and gives the line both trainers print for it.
struct NotAPair
{
    std::string name;
    std::function<void(const std::string& path)> make;
    std::string line;
};
std::vector<NotAPair> notAPairShapes();

// A row of a trainer's table of hostile inputs.
struct HostileCase
{
    std::string name;
    std::function<void(const std::string& folder)> prepare; // writes the folder's files
    std::string fields;                                     // the argument after the folder
    std::string line;                                       // what the run must print on one line
    size_t peakBelowBytes = 0; // given, the run's peak resident memory stays below it
};

void PrintTo(const HostileCase& c, std::ostream* out);

// A row of a trainer's table of saves over files a user arranged: a run trains
// in the folder, then the files it wrote that are named by suffix are made
// links into another folder (as to a model kept on another disk) or read-only,
// and a second run resumes and saves over them.
struct ArrangedFilesCase
{
    std::string name;
    std::vector<std::string> linked;   // <name><suffix> moved to ../Store and linked to
    std::vector<std::string> readOnly; // <name><suffix> (or the file it links to) made 0444
};

void PrintTo(const ArrangedFilesCase& c, std::ostream* out);

// Runs program on folder + firstFields, then, once the files are arranged as c
// says, on folder + fields (its name is the folder's last component), and
// describes what went wrong; empty when both runs ended with 0, every link is
// still a link with its text, every arranged file (behind its link) was
// replaced by a new one in its own folder, the first one named (the model)
// with other bytes, every file kept its permission bits, and neither folder
// gained or lost a name. A save is never worse than the model it replaces:
// beforeSecond (when given) runs between the runs, to make the first run's
// model one the second betters.
std::string arrangedFilesProblem(const std::string& program, const std::string& folder,
                                 const std::string& firstFields, const std::string& fields,
                                 const ArrangedFilesCase& c,
                                 const std::function<void()>& beforeSecond = {});

// notAPairShapes as rows of a trainer's table: each makes the folder's file
// pairName and runs the trainer with fields.
std::vector<HostileCase> notAPairCases(const std::string& pairName, const std::string& fields);

// The channels of a one-second training pair at rate: a tone in both, the
// right channel's middle sample set to spoiled.
std::pair<std::vector<float>, std::vector<float>> spoiledPair(unsigned rate, float spoiled);

// What stands where a file is read but cannot be opened as one: each shape
// makes it at path and gives the reason every reader names for it.
struct Unopenable
{
    std::string name;
    std::function<void(const std::string& path)> make;
    std::string reason;
};
std::vector<Unopenable> unopenableShapes();

// unopenableShapes as rows of a trainer's table: each makes the folder's file
// pairName, and the run names it in "error: cannot read <folder>/<pairName>:
// <reason>." (the row's line is the part from "/<pairName>" on).
std::vector<HostileCase> unopenablePairCases(const std::string& pairName,
                                             const std::string& fields);

// What runs program with its one argument under the file permissions, which
// root otherwise passes over: for root a script made in folder that starts it
// through setpriv without the capabilities that override them; for anyone
// else program itself. Empty when root cannot drop them here.
std::string permissionBoundProgram(const std::string& program, const std::string& folder);

// Makes <folder>/<file> (for a row's prepare): a stereo WAV made by sox at
// rate and bits whose data chunk claims frames, made that long as a sparse
// file, so it takes no disk, and no memory unless its samples are read.
std::function<void(const std::string& folder)> sparsePairWav(const std::string& file, unsigned rate,
                                                             int bits, uint32_t frames);

// Runs a trainer whose run must keep the folder's model and describes what
// went wrong; empty when it ended with exit code 0 or -1 (255), printed
// expectedLine within exactly one output line, and left every entry under
// folder as it was (treeState: type, owner, permission bits, inode, time, link
// text and bytes) but those named in rewritten (files every run writes afresh,
// as the check render), and stayed within a 1 GB data limit and five minutes
// (on one thread).
std::string keptFolderProblem(const std::string& program, const std::string& argument,
                              const std::string& folder, const std::string& expectedLine,
                              const std::set<std::string>& rewritten = {});
