#include "file_naming.h"
#include "network.h"
#include "weight_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

namespace drux
{
namespace
{

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

float floatAt(const Bytes& bytes, size_t offset)
{
    const std::uint32_t bits =
        std::uint32_t(bytes.at(offset)) | std::uint32_t(bytes.at(offset + 1)) << 8 |
        std::uint32_t(bytes.at(offset + 2)) << 16 | std::uint32_t(bytes.at(offset + 3)) << 24;
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

std::vector<float> flat(const torch::Tensor& t)
{
    const torch::Tensor c = t.detach().contiguous().view(-1);
    return {c.data_ptr<float>(), c.data_ptr<float>() + c.numel()};
}

// Parameter i element j gets 1000 i + j + 1, so every stored float names its
// array and position.
void fillWithPositions(RNN& network)
{
    torch::NoGradGuard noGrad;
    int index = 0;
    for (auto& parameter : network.parameters())
    {
        const auto count = parameter.numel();
        parameter.copy_(torch::arange(1, count + 1, torch::kFloat).view(parameter.sizes()) +
                        1000.0f * float(++index));
    }
}

bool sameParameters(RNN& a, RNN& b)
{
    const auto pa = a.parameters();
    const auto pb = b.parameters();
    for (size_t i = 0; i < pa.size(); ++i)
    {
        if (!torch::equal(pa[i], pb[i]))
        {
            return false;
        }
    }
    return pa.size() == pb.size();
}

// The 60 header bytes of a fresh model, written out by hand.
Bytes freshHeaderBytes(char version, const std::string& name)
{
    Bytes bytes = {'A', 'M', std::uint8_t(version), 0};
    for (size_t i = 0; i < 14; ++i)
    {
        bytes.push_back(i < name.size() ? std::uint8_t(name[i]) : 0);
    }
    const Bytes rest = {100, 100, 60,   30,   0, 0,                                //
                        0,   0,   0xC8, 0x42, 0, 0, 0xC0, 0xC0, 0, 0, 0xC0, 0x40,  // 100, -6, 6
                        0,   0,   0xFA, 0x44, 0, 0, 0xC0, 0xC0, 0, 0, 0xC0, 0x40,  // 2000, -6, 6
                        0,   0,   0x7A, 0x45, 0, 0, 0xC0, 0xC0, 0, 0, 0xC0, 0x40}; // 4000, -6, 6
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return bytes;
}

class WeightFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root = fs::temp_directory_path() /
               (std::string("drux-weights-") + info->name() + "-" + std::to_string(::getpid()));
        fs::remove_all(root);
        useFolder("Crunch");
        currentAmpParameters = AmpParameterBlock{};
        torch::manual_seed(11);
    }

    void TearDown() override
    {
        fs::remove_all(root);
    }

    void useFolder(const std::string& name)
    {
        folder = (root / name).string();
        fs::create_directories(folder);
    }

    std::string path(int mode, bool bare = false) const
    {
        return trainFilePath(folder, bare ? bareWeightsSuffix(mode) : modelFileSuffix(mode));
    }

    std::string load(RNN& network)
    {
        std::ostringstream log;
        loadWeights(network, folder, trainName(folder), log);
        return log.str();
    }

    std::vector<std::string> folderEntries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
        {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path root;
    std::string folder;
};

TEST_F(WeightFiles, FreshAmplifierRunPrintsBothPathsAndSavesTheFreshHeader)
{
    struct Case
    {
        int mode;
        char version;
        size_t fileBytes;
    };
    for (const Case& c : {Case{kModeAm3, '3', 6204}, Case{kModeAm4, '4', 7868}})
    {
        SCOPED_TRACE(c.mode);
        fs::remove(path(c.mode));
        currentAmpParameters = AmpParameterBlock{};
        RNN network(false, c.mode);
        const Bytes built = encodeBody(network);
        EXPECT_EQ(load(network),
                  "no exist " + path(c.mode) + "\nno exist " + path(c.mode, true) + "\n");
        EXPECT_EQ(encodeBody(network), built);
        ASSERT_TRUE(saveWeights(network, path(c.mode)));
        const Bytes file = readFile(path(c.mode));
        ASSERT_EQ(file.size(), c.fileBytes);
        EXPECT_EQ(Bytes(file.begin(), file.begin() + 60), freshHeaderBytes(c.version, "Crunch"));
        EXPECT_EQ(Bytes(file.begin() + 60, file.end()), encodeBody(network));
    }
}

TEST_F(WeightFiles, FreshHeaderKeepsReservedBytesAndCutsLongNames)
{
    useFolder("ABCDEFGHIJKLMNOPQRST");
    currentAmpParameters.reserved = {7, 9};
    RNN network(false, kModeAm3);
    load(network);
    EXPECT_EQ(currentAmpParameters.reserved[0], 7);
    EXPECT_EQ(currentAmpParameters.reserved[1], 9);
    const auto header = encodeAmpParameterBlock(currentAmpParameters);
    EXPECT_EQ(std::string(header.begin() + 4, header.begin() + 18),
              std::string("ABCDEFGHIJKLM") + '\0');
}

struct BodyArray
{
    std::function<torch::Tensor(const RNN&)> parameter;
    size_t offset;
    size_t floats;
};

TEST_F(WeightFiles, BodyLayoutsAreByteExact)
{
    auto gru = [](size_t i) { return [i](const RNN& n) { return n.rnn->all_weights().at(i); }; };
    auto fir1 = [](const RNN& n) { return n.fir1->weight; };
    auto ln = [](const RNN& n) { return n.ln->weight; };
    auto fir2 = [](const RNN& n) { return n.fir2->weight; };
    auto cnn = [](const RNN& n) { return n.cnn->weight; };
    struct Layout
    {
        int mode;
        size_t headerBytes;
        size_t bodyBytes;
        std::vector<BodyArray> arrays;
    };
    const std::vector<Layout> layouts = {
        {kModeAm3,
         60,
         6144,
         {{fir1, 0, 256},
          {gru(0), 1024, 48},
          {gru(1), 1216, 768},
          {ln, 4288, 16},
          {fir2, 4352, 256},
          {cnn, 5376, 192}}},
        {kModeAm4,
         60,
         7808,
         {{fir1, 0, 512},
          {gru(0), 2048, 48},
          {gru(1), 2240, 768},
          {gru(2), 5312, 48},
          {gru(3), 5504, 48},
          {ln, 5696, 16},
          {fir2, 5760, 512}}},
        {kModeIr1024, 0, 4096, {{fir1, 0, 1024}}},
        {kModeIr2048, 0, 8192, {{fir1, 0, 2048}}},
    };
    for (const Layout& layout : layouts)
    {
        SCOPED_TRACE(modeName(layout.mode));
        RNN network(false, layout.mode);
        fillWithPositions(network);
        currentAmpParameters = freshAmpParameters(layout.mode, "Crunch");
        ASSERT_TRUE(saveWeights(network, path(layout.mode)));
        const Bytes file = readFile(path(layout.mode));
        ASSERT_EQ(file.size(), layout.headerBytes + layout.bodyBytes);
        EXPECT_EQ(bodyByteCount(layout.mode), layout.bodyBytes);
        EXPECT_EQ(modelFileByteCount(layout.mode), file.size());
        size_t covered = 0;
        for (const BodyArray& array : layout.arrays)
        {
            const std::vector<float> expected = flat(array.parameter(network));
            ASSERT_EQ(expected.size(), array.floats);
            for (size_t i = 0; i < array.floats; ++i)
            {
                ASSERT_EQ(floatAt(file, layout.headerBytes + array.offset + 4 * i), expected[i])
                    << "array at " << array.offset << " float " << i;
            }
            covered += 4 * array.floats;
        }
        EXPECT_EQ(covered, layout.bodyBytes);
    }
}

TEST_F(WeightFiles, SaveAndResumeRoundTripInEveryMode)
{
    for (int mode : {kModeAm3, kModeAm4, kModeIr1024, kModeIr2048})
    {
        SCOPED_TRACE(modeName(mode));
        RNN trained(false, mode);
        fillWithPositions(trained);
        currentAmpParameters = freshAmpParameters(mode, "Crunch");
        currentAmpParameters.mix = 40;
        currentAmpParameters.treble.maxDb = 9.5f;
        const AmpParameterBlock saved = currentAmpParameters;
        ASSERT_TRUE(saveWeights(trained, path(mode)));

        currentAmpParameters = AmpParameterBlock{};
        RNN resumed(false, mode);
        ASSERT_FALSE(sameParameters(trained, resumed));
        EXPECT_EQ(load(resumed), "");
        EXPECT_TRUE(sameParameters(trained, resumed));
        if (trained.hasGru())
        {
            EXPECT_EQ(encodeAmpParameterBlock(currentAmpParameters),
                      encodeAmpParameterBlock(saved));
        }
        else
        {
            // Tap files carry no header; it stays as it was.
            EXPECT_EQ(encodeAmpParameterBlock(currentAmpParameters),
                      encodeAmpParameterBlock(AmpParameterBlock{}));
        }
        // The resumed network saves the same file again.
        ASSERT_TRUE(saveWeights(resumed, path(mode) + ".again"));
        EXPECT_EQ(readFile(path(mode) + ".again"), readFile(path(mode)));
    }
}

TEST_F(WeightFiles, ResumeKeepsTheFileHeaderButStampsTheCurrentName)
{
    RNN other(false, kModeAm3);
    currentAmpParameters = freshAmpParameters(kModeAm3, "SomeOtherWord");
    currentAmpParameters.mix = 40;
    currentAmpParameters.version = '7';
    ASSERT_TRUE(saveWeights(other, path(kModeAm3)));

    currentAmpParameters = AmpParameterBlock{};
    RNN network(false, kModeAm3);
    load(network);
    Bytes expected = freshHeaderBytes('7', "Crunch");
    expected[18] = 40;
    const auto header = encodeAmpParameterBlock(currentAmpParameters);
    EXPECT_EQ(Bytes(header.begin(), header.end()), expected);
}

TEST_F(WeightFiles, BareWeightsAloneGiveOneLineAndAFreshHeader)
{
    for (int mode : {kModeAm3, kModeAm4})
    {
        SCOPED_TRACE(modeName(mode));
        RNN source(false, mode);
        fillWithPositions(source);
        writeFile(path(mode, true), encodeBody(source));
        ASSERT_FALSE(fs::exists(path(mode)));

        currentAmpParameters = AmpParameterBlock{};
        RNN network(false, mode);
        EXPECT_EQ(load(network), "no exist " + path(mode) + "\n");
        EXPECT_TRUE(sameParameters(source, network));
        ASSERT_TRUE(saveWeights(network, path(mode)));
        const Bytes file = readFile(path(mode));
        EXPECT_EQ(Bytes(file.begin(), file.begin() + 60),
                  freshHeaderBytes(mode == kModeAm4 ? '4' : '3', "Crunch"));
        EXPECT_EQ(Bytes(file.begin() + 60, file.end()), readFile(path(mode, true)));
        fs::remove(path(mode));
    }
}

TEST_F(WeightFiles, ImpulseResponseRunTriesTheTapFileTwice)
{
    RNN network(false, kModeIr2048);
    const std::string line = "no exist " + path(kModeIr2048) + "\n";
    EXPECT_EQ(load(network), line + line);
    ASSERT_TRUE(saveWeights(network, path(kModeIr2048)));
    const Bytes file = readFile(path(kModeIr2048));
    ASSERT_EQ(file.size(), 8192u);
    const std::vector<float> taps = flat(network.fir1->weight);
    for (size_t i = 0; i < taps.size(); ++i)
    {
        ASSERT_EQ(floatAt(file, 4 * i), taps[i]);
    }
}

TEST_F(WeightFiles, PartialFilesFillAsFarAsTheirBytesGo)
{
    RNN source(false, kModeAm3);
    fillWithPositions(source);
    currentAmpParameters = freshAmpParameters(kModeAm3, "Crunch");
    currentAmpParameters.level = 55;
    ASSERT_TRUE(saveWeights(source, path(kModeAm3)));
    const Bytes whole = readFile(path(kModeAm3));

    struct Case
    {
        size_t bytes;
        size_t fullTaps;
        size_t partialBytes;
    };
    // 100 bytes: the header and the first 10 taps; 102: tap 10 gets its two
    // low bytes from the file and keeps its own high bytes.
    for (const Case& c : {Case{100, 10, 0}, Case{102, 10, 2}, Case{60, 0, 0}})
    {
        SCOPED_TRACE(c.bytes);
        writeFile(path(kModeAm3), Bytes(whole.begin(), whole.begin() + c.bytes));
        currentAmpParameters = AmpParameterBlock{};
        RNN network(false, kModeAm3);
        const Bytes before = encodeBody(network);
        EXPECT_EQ(load(network), "");
        EXPECT_EQ(currentAmpParameters.level, 55);

        Bytes expected = before;
        const size_t taken = 4 * c.fullTaps + c.partialBytes;
        std::copy_n(whole.begin() + 60, taken, expected.begin());
        EXPECT_EQ(encodeBody(network), expected);
    }
}

TEST_F(WeightFiles, BytesBeyondTheBodyAreIgnored)
{
    RNN source(false, kModeIr1024);
    fillWithPositions(source);
    Bytes file = encodeBody(source);
    file.resize(file.size() + 100, 0xFF);
    writeFile(path(kModeIr1024), file);
    RNN network(false, kModeIr1024);
    EXPECT_EQ(load(network), "");
    EXPECT_TRUE(sameParameters(source, network));
}

TEST_F(WeightFiles, AResaveReplacesTheFileAndLeavesNoTemporaryFile)
{
    RNN network(false, kModeAm4);
    load(network);
    ASSERT_TRUE(saveWeights(network, path(kModeAm4)));
    fillWithPositions(network);
    ASSERT_TRUE(saveWeights(network, path(kModeAm4)));
    const Bytes file = readFile(path(kModeAm4));
    EXPECT_EQ(Bytes(file.begin() + 60, file.end()), encodeBody(network));
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"Crunch.am4Data"});
}

TEST_F(WeightFiles, UnwritableTargetsReportFailureAndKeepWhatWasThere)
{
    RNN network(false, kModeAm3);
    load(network);
    const std::string missingFolder = folder + "/missing/Crunch.am3Data";
    EXPECT_FALSE(saveWeights(network, missingFolder));
    EXPECT_FALSE(fs::exists(folder + "/missing"));

    // A folder where the model file should be cannot be replaced.
    fs::create_directory(path(kModeAm3));
    EXPECT_FALSE(saveWeights(network, path(kModeAm3)));
    EXPECT_TRUE(fs::is_directory(path(kModeAm3)));
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"Crunch.am3Data"});
}

// Lowers the file size limit so writes stop part-way, like a full disk.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved;
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    }

private:
    rlimit saved{};
    void (*previousHandler)(int) = nullptr;
};

TEST_F(WeightFiles, AWriteThatStopsPartWayKeepsThePreviousModel)
{
    RNN network(false, kModeAm3);
    load(network);
    ASSERT_TRUE(saveWeights(network, path(kModeAm3)));
    const Bytes previous = readFile(path(kModeAm3));

    fillWithPositions(network);
    bool saved = true;
    {
        FileSizeLimit limit(1000);
        saved = saveWeights(network, path(kModeAm3));
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(readFile(path(kModeAm3)), previous);
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"Crunch.am3Data"});

    // The save stays possible once the disk has room again.
    ASSERT_TRUE(saveWeights(network, path(kModeAm3)));
    const Bytes file = readFile(path(kModeAm3));
    EXPECT_EQ(Bytes(file.begin() + 60, file.end()), encodeBody(network));
}

} // namespace
} // namespace drux
