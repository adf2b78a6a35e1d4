/*
 * Tests saving and resuming trainer weights: model files made of a 60-byte header plus a body for
 * the two amplifier modes, and header-less tap files for the impulse-response modes. Each test
 * builds RNN networks, writes them with saveWeights and reads them back with loadWeights through
 * the paths runFiles gives for the fixture's folder. It then compares file bytes, parameters, the
 * load log and the fixture's header. fillWithPositions gives the stored floats distinct values,
 * and the header is reset between save and load so that what a load restores shows.
 */
#include "common/file_naming.h"
#include "tests/support/test_support.h"
#include "trainer/network.h"
#include "trainer/weight_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <sys/resource.h>

namespace drux
{
namespace
{

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

float floatAt(const Bytes& bytes, size_t offset)
{
    // Assembles the four bytes at offset as little-endian whatever the host's byte order; at()
    // throws when the file is too short, so the test fails instead of reading past the end.
    const std::uint32_t bits =
        std::uint32_t(bytes.at(offset)) | std::uint32_t(bytes.at(offset + 1)) << 8 |
        std::uint32_t(bytes.at(offset + 2)) << 16 | std::uint32_t(bytes.at(offset + 3)) << 24;
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

std::vector<float> flat(const torch::Tensor& t)
{
    // contiguous() makes data_ptr walk the elements in row-major order, the order the layout test
    // compares them in.
    const torch::Tensor c = t.detach().contiguous().view(-1);
    return {c.data_ptr<float>(), c.data_ptr<float>() + c.numel()};
}

// Parameter i element j gets 1000 i + j + 1, so every stored float names its
// array and position.
void fillWithPositions(RNN& network)
{
    // Without the guard, libtorch refuses an in-place copy into parameters that require gradients.
    torch::NoGradGuard noGrad;
    int index = 0;
    for (auto& parameter : network.parameters())
    {
        const auto count = parameter.numel();
        // ++index starts at 1, so parameter 2's element 4 (counting from 0) gets 2000 + 5 = 2005.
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
        // torch::equal is false for differing shapes as well as differing values.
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
    // The letters A and M and the version byte open the header. The name follows, padded with
    // zeros or cut to 14 bytes, and then the fixed values, for 4 + 14 + 42 = 60 bytes.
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
        // The folder's last name is the model name that the tests expect in headers and file
        // names, such as Crunch.am3Data.
        useFolder("Crunch");
        // A fixed seed makes the initial weights of each fresh network repeat from run to run.
        torch::manual_seed(11);
    }

    void useFolder(const std::string& name)
    {
        folder = scratch / name;
        fs::create_directories(folder);
    }

    std::string path(halvex::TrainMode mode, bool bare = false) const
    {
        const halvex::RunFiles files = halvex::runFiles(folder, mode);
        // bare picks the path of the body-only weights file instead of the model file.
        return bare ? files.bareWeights : files.model;
    }

    std::string load(RNN& network)
    {
        std::ostringstream log;
        // The boolean result is dropped here; tests that need it call loadWeights themselves.
        loadWeights(network, halvex::runFiles(folder, network.mode), header, log);
        return log.str();
    }

    ScratchFolder scratch; // removed with the fixture
    std::string folder;
    halvex::AmpParameterBlock header{}; // the run's currentAmpParameters
};

TEST_F(WeightFiles, FreshAmplifierRunPrintsBothPathsAndSavesTheFreshHeader)
{
    struct Case
    {
        halvex::TrainMode mode;
        char version;
        size_t fileBytes;
    };
    for (const Case& c :
         {Case{halvex::TrainMode::Am3, '3', 6204}, Case{halvex::TrainMode::Am4, '4', 7868}})
    {
        SCOPED_TRACE(halvex::modeFacts(c.mode).name);
        // The file is removed first so that each pass starts with no model.
        fs::remove(path(c.mode));
        header = halvex::AmpParameterBlock{};
        RNN network(false, c.mode);
        const Bytes built = encodeBody(network);
        // A fresh run logs both missing paths and keeps its initial weights, while the header is
        // filled in fresh.
        EXPECT_EQ(load(network),
                  "no exist " + path(c.mode) + "\nno exist " + path(c.mode, true) + "\n");
        EXPECT_EQ(encodeBody(network), built);
        ASSERT_TRUE(saveWeights(network, header, path(c.mode)));
        const Bytes file = fileBytes(path(c.mode));
        // 6204 is the 60-byte header plus the 6144-byte Am3 body; 7868 is the header plus 7808 for
        // Am4.
        ASSERT_EQ(file.size(), c.fileBytes);
        EXPECT_EQ(Bytes(file.begin(), file.begin() + 60), freshHeaderBytes(c.version, "Crunch"));
        EXPECT_EQ(Bytes(file.begin() + 60, file.end()), encodeBody(network));
    }
}

TEST_F(WeightFiles, FreshHeaderKeepsReservedBytesAndCutsLongNames)
{
    useFolder("ABCDEFGHIJKLMNOPQRST");
    // The reserved values are set before the load to show that filling in a fresh header leaves
    // them alone.
    header.reserved = {7, 9};
    RNN network(false, halvex::TrainMode::Am3);
    load(network);
    EXPECT_EQ(header.reserved[0], 7);
    EXPECT_EQ(header.reserved[1], 9);
    const auto image = halvex::encodeAmpParameterBlock(header);
    // Bytes 4 to 17 hold the name: the 20-letter folder name is cut to 13 letters followed by a
    // zero byte.
    EXPECT_EQ(std::string(image.begin() + 4, image.begin() + 18),
              std::string("ABCDEFGHIJKLM") + '\0');
}

struct BodyArray
{
    // Reads the array from the network; offset counts bytes from the start of the body, not the
    // file.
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
        halvex::TrainMode mode;
        size_t headerBytes;
        size_t bodyBytes;
        std::vector<BodyArray> arrays;
    };
    // In each layout the arrays sit back to back. Am3's fir1 takes 256 floats, which is 1024
    // bytes, so the next array starts at 1024, and cnn ends at 5376 + 768 = 6144, the body size.
    const std::vector<Layout> layouts = {
        {halvex::TrainMode::Am3,
         60,
         6144,
         {{fir1, 0, 256},
          {gru(0), 1024, 48},
          {gru(1), 1216, 768},
          {ln, 4288, 16},
          {fir2, 4352, 256},
          {cnn, 5376, 192}}},
        {halvex::TrainMode::Am4,
         60,
         7808,
         {{fir1, 0, 512},
          {gru(0), 2048, 48},
          {gru(1), 2240, 768},
          {gru(2), 5312, 48},
          {gru(3), 5504, 48},
          {ln, 5696, 16},
          {fir2, 5760, 512}}},
        {halvex::TrainMode::Ir1024, 0, 4096, {{fir1, 0, 1024}}},
        {halvex::TrainMode::Ir2048, 0, 8192, {{fir1, 0, 2048}}},
    };
    for (const Layout& layout : layouts)
    {
        SCOPED_TRACE(halvex::modeFacts(layout.mode).name);
        RNN network(false, layout.mode);
        fillWithPositions(network);
        header = halvex::freshAmpParameters(layout.mode, "Crunch");
        ASSERT_TRUE(saveWeights(network, header, path(layout.mode)));
        const Bytes file = fileBytes(path(layout.mode));
        ASSERT_EQ(file.size(), layout.headerBytes + layout.bodyBytes);
        EXPECT_EQ(halvex::modeFacts(layout.mode).bodyBytes, layout.bodyBytes);
        EXPECT_EQ(halvex::modeFacts(layout.mode).modelFileBytes(), file.size());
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
            // Summing the bytes covered shows that the listed arrays account for the whole body
            // with nothing left over.
            covered += 4 * array.floats;
        }
        EXPECT_EQ(covered, layout.bodyBytes);
    }
}

TEST_F(WeightFiles, SaveAndResumeRoundTripInEveryMode)
{
    for (halvex::TrainMode mode : {halvex::TrainMode::Am3, halvex::TrainMode::Am4,
                                   halvex::TrainMode::Ir1024, halvex::TrainMode::Ir2048})
    {
        SCOPED_TRACE(halvex::modeFacts(mode).name);
        RNN trained(false, mode);
        // Positions make the trained weights differ from any fresh network's weights, which the
        // ASSERT_FALSE below confirms.
        fillWithPositions(trained);
        header = halvex::freshAmpParameters(mode, "Crunch");
        // Changing two header fields away from their fresh values shows that the header came from
        // the file rather than being rebuilt.
        header.mix = 40;
        header.treble.maxDb = 9.5f;
        const halvex::AmpParameterBlock saved = header;
        ASSERT_TRUE(saveWeights(trained, header, path(mode)));

        header = halvex::AmpParameterBlock{};
        RNN resumed(false, mode);
        ASSERT_FALSE(sameParameters(trained, resumed));
        // An empty log means the model file was found and nothing was reported.
        EXPECT_EQ(load(resumed), "");
        EXPECT_TRUE(sameParameters(trained, resumed));
        if (trained.hasGru())
        {
            EXPECT_EQ(halvex::encodeAmpParameterBlock(header),
                      halvex::encodeAmpParameterBlock(saved));
        }
        else
        {
            // Tap files carry no header; it stays as it was.
            EXPECT_EQ(halvex::encodeAmpParameterBlock(header),
                      halvex::encodeAmpParameterBlock(halvex::AmpParameterBlock{}));
        }
        // The resumed network saves the same file again.
        ASSERT_TRUE(saveWeights(resumed, header, path(mode) + ".again"));
        EXPECT_EQ(fileBytes(path(mode) + ".again"), fileBytes(path(mode)));
    }
}

TEST_F(WeightFiles, ResumeKeepsTheFileHeaderButStampsTheCurrentName)
{
    RNN other(false, halvex::TrainMode::Am3);
    header = halvex::freshAmpParameters(halvex::TrainMode::Am3, "SomeOtherWord");
    header.mix = 40;
    ASSERT_TRUE(saveWeights(other, header, path(halvex::TrainMode::Am3)));

    header = halvex::AmpParameterBlock{};
    RNN network(false, halvex::TrainMode::Am3);
    load(network);
    Bytes expected = freshHeaderBytes('3', "Crunch");
    // Offset 18 is where the test expects the saved mix of 40. Every other byte matches a fresh
    // Crunch header, so the file's values are kept and its name is replaced by the folder's.
    expected[18] = 40;
    const auto image = halvex::encodeAmpParameterBlock(header);
    EXPECT_EQ(Bytes(image.begin(), image.end()), expected);
}

// Every header the editor exports after edits is resumed as it is: each
// control at either end of its range, ranges closed to one value, any name.
TEST_F(WeightFiles, HeadersTheEditorCanMakeAreResumed)
{
    using Edit = std::function<void(halvex::AmpParameterBlock&)>;
    const std::vector<std::pair<std::string, Edit>> edits = {
        {"lowest",
         [](auto& h)
         {
             h.mix = 0;
             h.level = 0;
             h.gainMin = h.gainMax = 0;
             h.bass = {20.0f, -24.0f, -24.0f};
             h.middle = {20.0f, -24.0f, 24.0f};
             // Headers are compared byte for byte after the round trip, so the sign of the -0.0f
             // must survive.
             h.treble = {20.0f, -0.0f, 0.0f};
         }},
        {"highest",
         [](auto& h)
         {
             h.mix = 100;
             h.level = 255;
             h.gainMin = h.gainMax = 100;
             h.bass = {20000.0f, 24.0f, 24.0f};
             h.middle = {20000.0f, -5.9f, 12.3f};
             h.treble = {19999.0f, -24.0f, 24.0f};
         }},
        {"name of any bytes", [](auto& h) { h.name.fill(0xE9); }},
    };
    for (halvex::TrainMode mode : {halvex::TrainMode::Am3, halvex::TrainMode::Am4})
    {
        for (const auto& [name, edit] : edits)
        {
            SCOPED_TRACE(std::string(halvex::modeFacts(mode).name) + " " + name);
            RNN saved(false, mode);
            header = halvex::freshAmpParameters(mode, "Crunch");
            edit(header);
            ASSERT_TRUE(saveWeights(saved, header, path(mode)));
            halvex::AmpParameterBlock expected = header;
            // The load stamps the run's name, so the expected header carries Crunch even after the
            // name edit.
            halvex::stampModelName(expected, "Crunch");

            header = halvex::AmpParameterBlock{};
            RNN network(false, mode);
            std::ostringstream log;
            ASSERT_TRUE(loadWeights(network, halvex::runFiles(folder, mode), header, log))
                << log.str();
            EXPECT_EQ(halvex::encodeAmpParameterBlock(header),
                      halvex::encodeAmpParameterBlock(expected));
            EXPECT_TRUE(sameParameters(saved, network));
        }
    }
}

// Weights up to the bound in size, and subnormal ones among normal weights,
// are a model's.
TEST_F(WeightFiles, WeightsWithinTheBoundAreResumed)
{
    for (halvex::TrainMode mode : {halvex::TrainMode::Am3, halvex::TrainMode::Ir1024})
    {
        SCOPED_TRACE(halvex::modeFacts(mode).name);
        RNN saved(false, mode);
        {
            torch::NoGradGuard noGrad;
            // 1e4 and -1e4 sit exactly at the 10000 bound named in the save refusal text, and
            // 1e-40 is below the smallest normal float.
            saved.fir1->weight.view(-1)[0] = 1e4f;
            saved.fir1->weight.view(-1)[1] = -1e4f;
            saved.fir1->weight.view(-1)[2] = 1e-40f;
        }
        header = halvex::freshAmpParameters(mode, "Crunch");
        ASSERT_TRUE(saveWeights(saved, header, path(mode)));
        RNN network(false, mode);
        EXPECT_EQ(load(network), "");
        EXPECT_TRUE(sameParameters(saved, network));
    }
}

TEST_F(WeightFiles, BareWeightsAloneGiveOneLineAndAFreshHeader)
{
    for (halvex::TrainMode mode : {halvex::TrainMode::Am3, halvex::TrainMode::Am4})
    {
        SCOPED_TRACE(halvex::modeFacts(mode).name);
        RNN source(false, mode);
        fillWithPositions(source);
        // Only the body goes to the bare-weights path, and no model file exists.
        writeFile(path(mode, true), encodeBody(source));
        ASSERT_FALSE(fs::exists(path(mode)));

        header = halvex::AmpParameterBlock{};
        RNN network(false, mode);
        // Only the model path is logged as missing; the weights come from the bare file.
        EXPECT_EQ(load(network), "no exist " + path(mode) + "\n");
        EXPECT_TRUE(sameParameters(source, network));
        ASSERT_TRUE(saveWeights(network, header, path(mode)));
        const Bytes file = fileBytes(path(mode));
        EXPECT_EQ(Bytes(file.begin(), file.begin() + 60),
                  freshHeaderBytes(mode == halvex::TrainMode::Am4 ? '4' : '3', "Crunch"));
        // The saved body must equal the bare file byte for byte, while the header in front of it
        // is a fresh one.
        EXPECT_EQ(Bytes(file.begin() + 60, file.end()), fileBytes(path(mode, true)));
        fs::remove(path(mode));
    }
}

TEST_F(WeightFiles, ImpulseResponseRunTriesTheTapFileTwice)
{
    RNN network(false, halvex::TrainMode::Ir2048);
    const std::string line = "no exist " + path(halvex::TrainMode::Ir2048) + "\n";
    // In impulse-response modes the model and bare paths name the same tap file, so its absence is
    // logged twice.
    EXPECT_EQ(load(network), line + line);
    ASSERT_TRUE(saveWeights(network, header, path(halvex::TrainMode::Ir2048)));
    const Bytes file = fileBytes(path(halvex::TrainMode::Ir2048));
    // 2048 taps of 4 bytes each, with no header.
    ASSERT_EQ(file.size(), 8192u);
    const std::vector<float> taps = flat(network.fir1->weight);
    for (size_t i = 0; i < taps.size(); ++i)
    {
        ASSERT_EQ(floatAt(file, 4 * i), taps[i]);
    }
}

TEST_F(WeightFiles, PartialBodiesFillAsFarAsTheirBytesGo)
{
    RNN source(false, halvex::TrainMode::Am3);
    fillWithPositions(source);
    const Bytes whole = encodeBody(source);

    struct Case
    {
        size_t bytes;
        size_t fullTaps;
        size_t partialBytes;
    };
    // 40 bytes: the first 10 taps; 42: tap 10 gets its two low bytes from the
    // image and keeps its own high bytes.
    for (const Case& c : {Case{40, 10, 0}, Case{42, 10, 2}, Case{0, 0, 0}})
    {
        SCOPED_TRACE(c.bytes);
        RNN network(false, halvex::TrainMode::Am3);
        const Bytes before = encodeBody(network);
        // decodeBodyInto returns how many bytes it consumed, here all that it was given.
        EXPECT_EQ(decodeBodyInto(network, whole.data(), c.bytes), c.bytes);

        Bytes expected = before;
        // fir1 comes first in the Am3 body, so the given bytes overwrite its leading taps and the
        // rest of the initial image stays; with 0 bytes nothing changes.
        std::copy_n(whole.begin(), 4 * c.fullTaps + c.partialBytes, expected.begin());
        EXPECT_EQ(encodeBody(network), expected);
    }
}

// A run trains only from a whole model of its mode. Anything else at the model
// path, or at the bare-weights path when there is no model, is named with its
// reason; the network and the header keep their values and the file stays.
TEST_F(WeightFiles, FilesThatAreNoWholeModelAreNotTrainedFrom)
{
    for (halvex::TrainMode mode : {halvex::TrainMode::Am3, halvex::TrainMode::Am4,
                                   halvex::TrainMode::Ir1024, halvex::TrainMode::Ir2048})
    {
        const halvex::ModeFacts& facts = halvex::modeFacts(mode);
        for (bool bare : {false, true})
        {
            if (bare && facts.impulseResponse)
            {
                continue; // the tap file is both
            }
            const std::string file = path(mode, bare);
            // The Am3 header is 6204 - 6144 = 60 bytes; a bare file has none.
            const size_t headerBytes = bare ? 0 : facts.modelFileBytes() - facts.bodyBytes;
            const size_t wholeBytes = headerBytes + facts.bodyBytes;
            std::vector<NotAModel> shapes = notAModelShapes();
            // Header shapes are added only when the file has a header to break.
            if (headerBytes != 0)
            {
                const std::vector<NotAModel> headers = notAHeaderShapes();
                shapes.insert(shapes.end(), headers.begin(), headers.end());
            }
            for (const NotAModel& shape : shapes)
            {
                SCOPED_TRACE(std::string(facts.name) + (bare ? " bare " : " model ") + shape.name);
                shape.make(file, wholeBytes, headerBytes);
                // Only a small regular file is read back: a pipe or /dev/zero never ends.
                const auto contents = [&file]
                {
                    const fs::file_status status = fs::symlink_status(file);
                    // Files that are not regular are recorded by their type number, so the
                    // before-and-after comparison works without reading them.
                    return fs::is_regular_file(status) && fs::file_size(file) < 65536
                               ? fileText(file)
                               : std::to_string(static_cast<int>(status.type()));
                };
                const std::string before = contents();
                // A header unlike the file's makes any overwrite of it visible.
                header = halvex::freshAmpParameters(mode, "Other");
                const halvex::AmpParameterBlock headerBefore = header;
                RNN network(false, mode);
                const Bytes weightsBefore = encodeBody(network);

                std::ostringstream log;
                EXPECT_FALSE(loadWeights(network, halvex::runFiles(folder, mode), header, log));
                // For a bare file the missing model is logged before the reason the bare file is
                // refused.
                EXPECT_EQ(log.str(), (bare ? "no exist " + path(mode) + "\n" : std::string()) +
                                         notAModelLine(file, shape.reason(wholeBytes)) + "\n");
                EXPECT_EQ(encodeBody(network), weightsBefore);
                if (!bare)
                {
                    EXPECT_EQ(halvex::encodeAmpParameterBlock(header),
                              halvex::encodeAmpParameterBlock(headerBefore));
                }
                EXPECT_EQ(contents(), before);
                fs::remove_all(file);
            }
        }
    }
}

TEST_F(WeightFiles, AResaveReplacesTheFileAndLeavesNoTemporaryFile)
{
    RNN network(false, halvex::TrainMode::Am4);
    load(network);
    ASSERT_TRUE(saveWeights(network, header, path(halvex::TrainMode::Am4)));
    fillWithPositions(network);
    ASSERT_TRUE(saveWeights(network, header, path(halvex::TrainMode::Am4)));
    const Bytes file = fileBytes(path(halvex::TrainMode::Am4));
    EXPECT_EQ(Bytes(file.begin() + 60, file.end()), encodeBody(network));
    // Only the model file remains, so the temporary file written on the way is gone.
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"Crunch.am4Data"});
}

// Weights the next run would refuse to resume from are never written: the
// model saved before stays, and the reason is the resume check's.
TEST_F(WeightFiles, WeightsTheResumeCheckRefusesAreNotWritten)
{
    RNN network(false, halvex::TrainMode::Am3);
    load(network);
    ASSERT_TRUE(saveWeights(network, header, path(halvex::TrainMode::Am3)));
    const Bytes saved = fileBytes(path(halvex::TrainMode::Am3));
    const struct
    {
        float weight;
        std::string reason;
    } rows[] = {{-1.00109e10f, "it holds a weight of -1.00109e+10, beyond the 10000"},
                {std::nanf(""), "it holds weights that are not finite numbers"}};
    for (const auto& row : rows)
    {
        {
            torch::NoGradGuard noGradients;
            // The same element is reused, so the NaN row overwrites the out-of-bound weight.
            network.fir2->weight.view(-1)[7] = row.weight;
        }
        std::string reason;
        // The last argument receives the refusal reason.
        EXPECT_FALSE(saveWeights(network, header, path(halvex::TrainMode::Am3), &reason));
        EXPECT_NE(reason.find(row.reason), std::string::npos) << reason;
        // The file saved before stays byte for byte.
        EXPECT_EQ(fileBytes(path(halvex::TrainMode::Am3)), saved);
    }
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"Crunch.am3Data"});
}

TEST_F(WeightFiles, UnwritableTargetsReportFailureAndKeepWhatWasThere)
{
    RNN network(false, halvex::TrainMode::Am3);
    load(network);
    const std::string missingFolder = folder + "/missing/Crunch.am3Data";
    // saveWeights does not create the missing folder.
    EXPECT_FALSE(saveWeights(network, header, missingFolder));
    EXPECT_FALSE(fs::exists(folder + "/missing"));

    // A folder where the model file should be cannot be replaced.
    fs::create_directory(path(halvex::TrainMode::Am3));
    // The rename cannot replace a directory, so the save fails and the directory stays.
    EXPECT_FALSE(saveWeights(network, header, path(halvex::TrainMode::Am3)));
    EXPECT_TRUE(fs::is_directory(path(halvex::TrainMode::Am3)));
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"Crunch.am3Data"});
}

// Lowers the file size limit so writes stop part-way, like a full disk.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // The current limits are saved first so that the destructor can put them back.
        getrlimit(RLIMIT_FSIZE, &saved);
        // Going past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process; ignoring it
        // makes the write fail with an error instead.
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved;
        // Only the soft limit is lowered, and a process may raise it back up to the hard limit.
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit()
    {
        // The limit is restored before the handler, so no write in between can be ended by the
        // signal.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    }

private:
    rlimit saved{};
    void (*previousHandler)(int) = nullptr;
};

TEST_F(WeightFiles, AWriteThatStopsPartWayKeepsThePreviousModel)
{
    RNN network(false, halvex::TrainMode::Am3);
    load(network);
    ASSERT_TRUE(saveWeights(network, header, path(halvex::TrainMode::Am3)));
    const Bytes previous = fileBytes(path(halvex::TrainMode::Am3));

    fillWithPositions(network);
    bool saved = true;
    {
        // 1000 bytes is well below the 6204-byte Am3 model file, so the write of the temporary
        // file stops part-way.
        FileSizeLimit limit(1000);
        saved = saveWeights(network, header, path(halvex::TrainMode::Am3));
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(fileBytes(path(halvex::TrainMode::Am3)), previous);
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"Crunch.am3Data"});

    // The save stays possible once the disk has room again.
    ASSERT_TRUE(saveWeights(network, header, path(halvex::TrainMode::Am3)));
    const Bytes file = fileBytes(path(halvex::TrainMode::Am3));
    EXPECT_EQ(Bytes(file.begin() + 60, file.end()), encodeBody(network));
}

} // namespace
} // namespace drux
