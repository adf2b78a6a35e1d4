// The loader's memory on files forged to cost the most per byte of text:
// deep nesting, and long arrays of the smallest values JSON has. Each file is
// loaded in a child process whose data limit leaves room for a few times the
// file's size, and must end there as it ends without a limit: refused for
// what it is, or loaded, never out of memory.
#include "tests/nam/nam_test_helpers.h"

#include "nam/model_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace namtest;

namespace
{

// Files of this size (a quarter of the largest the loader reads) are loaded
// with this much memory beyond what the test process already maps. A whole
// JSON document of such a file takes 20 to 90 times its size.
constexpr size_t kFileBytes = 8u << 20;
constexpr size_t kMemoryPerFileByte = 8;

// The process's data size now (private writable memory, as RLIMIT_DATA counts it).
size_t dataBytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
    {
        if (line.rfind("VmData:", 0) == 0)
            return std::stoull(line.substr(7)) * 1024;
    }
    return 0;
}

// How loading the file ends in a child process with extraBytes of data
// beyond the test's own: "loaded", or the exception's text.
std::string loadWithin(const std::filesystem::path& path, size_t extraBytes)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child == 0)
    {
        close(fds[0]);
        const rlim_t limit = dataBytes() + extraBytes;
        const rlimit data{limit, limit};
        setrlimit(RLIMIT_DATA, &data);
        std::string outcome;
        try
        {
            nam::loadNamModel(path);
            outcome = "loaded";
        }
        catch (const std::exception& e)
        {
            outcome = e.what();
        }
        const ssize_t written =
            write(fds[1], outcome.data(), std::min<size_t>(outcome.size(), 4096));
        _exit(written < 0 ? 1 : 0);
    }
    close(fds[1]);
    std::string outcome;
    char chunk[4096];
    for (ssize_t got; (got = read(fds[0], chunk, sizeof chunk)) > 0;)
        outcome.append(chunk, static_cast<size_t>(got));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status))
        outcome += " [the child ended by signal " + std::to_string(WTERMSIG(status)) + "]";
    return outcome;
}

const std::string kHead = R"({"version":"0.5.4","architecture":"Linear",)";
const std::string kConfig = R"("config":{"receptive_field":2,"bias":false})";
const std::string kWeights = R"("weights":[0.5,0.25])";

// before, then element repeated with commas between, then after: bytes long.
std::string filled(const std::string& before, const std::string& element, const std::string& after,
                   size_t bytes)
{
    const size_t count = (bytes - before.size() - after.size() + 1) / (element.size() + 1);
    std::string text = before;
    text.reserve(bytes);
    for (size_t i = 0; i < count; ++i)
    {
        if (i > 0)
            text += ',';
        text += element;
    }
    return text + after;
}

// An array of element where a Linear model has it: its weights, its config,
// its metadata, or a key the loader does not read.
std::string arrayIn(const std::string& where, const std::string& element)
{
    if (where == "weights")
        return filled(kHead + kConfig + R"(,"weights":[)", element, "]}", kFileBytes);
    if (where == "config")
        return filled(kHead + kWeights + R"(,"config":{"receptive_field":2,"bias":false,"x":[)",
                      element, "]}}", kFileBytes);
    if (where == "metadata")
        return filled(kHead + kConfig + "," + kWeights + R"(,"metadata":{"x":[)", element, "]}}",
                      kFileBytes);
    return filled(kHead + kConfig + "," + kWeights + R"(,"x":[)", element, "]}", kFileBytes);
}

struct ForgedFile
{
    std::string name;
    std::function<std::string()> text;
    std::string outcome; // "loaded", or a part of the refusal's text
};

void PrintTo(const ForgedFile& f, std::ostream* out)
{
    *out << f.name;
}

std::vector<ForgedFile> forgedFiles()
{
    const std::string deep = "Model file nests arrays and objects deeper than 64 levels";
    const std::string manyValues =
        "Model file holds more than 100000 JSON values besides its weights";
    std::vector<ForgedFile> files = {
        {"NestedArrays",
         [] { return std::string(kFileBytes / 2, '[') + std::string(kFileBytes / 2, ']'); }, deep},
        {"UnclosedArrays", [] { return std::string(kFileBytes, '['); }, deep},
        {"WeightsOfZeros", [] { return arrayIn("weights", "0"); },
         "Params vector does not match expected size"},
        {"WeightsOfArrays", [] { return arrayIn("weights", "[]"); },
         "type must be number, but is array"},
        {"WeightsOfObjects", [] { return arrayIn("weights", "{}"); },
         "type must be number, but is object"},
    };
    const struct
    {
        const char* where;
        const char* name;
        std::string outcome;
    } places[] = {{"config", "Config", manyValues},
                  {"metadata", "Metadata", manyValues},
                  {"ignored", "IgnoredKey", "loaded"}};
    const struct
    {
        const char* element;
        const char* name;
    } elements[] = {{"0", "Zeros"}, {"[]", "Arrays"}, {"{}", "Objects"}};
    for (const auto& place : places)
    {
        for (const auto& element : elements)
        {
            const std::string where = place.where;
            const std::string text = element.element;
            files.push_back({std::string(place.name) + "Of" + element.name,
                             [where, text] { return arrayIn(where, text); }, place.outcome});
        }
    }
    return files;
}

class LoaderMemory : public ::testing::TestWithParam<ForgedFile>
{
};

} // namespace

TEST_P(LoaderMemory, StaysWithinAFewTimesTheFileSize)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's own memory does not fit a data limit";
#endif
    TempFolder folder;
    const std::filesystem::path path = folder.path("forged.nam");
    {
        const std::string text = GetParam().text();
        ASSERT_LE(text.size(), kFileBytes);
        std::ofstream(path, std::ios::binary) << text;
    }
    const std::string outcome = loadWithin(path, kMemoryPerFileByte * kFileBytes);
    EXPECT_NE(outcome.find(GetParam().outcome), std::string::npos) << outcome;
}

INSTANTIATE_TEST_SUITE_P(Forged, LoaderMemory, ::testing::ValuesIn(forgedFiles()),
                         [](const auto& info) { return info.param.name; });
