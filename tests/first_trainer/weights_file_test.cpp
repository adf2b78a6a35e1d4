/*
 * Checks that an RNN(16, false) turns into a 6144-byte image and back again: saveWeights writes
 * the image, loadWeights and fillWeightsFromBytes read it, and weightsToBytes gives the bytes that
 * a test compares. The helpers flatten parameters in weightsInFileOrder order, so a network's
 * values can be set against a file's floats at known byte offsets. Each test builds its own
 * networks and TemporaryFolder, so no state passes between tests. The refusal and failure cases
 * check that the network's weights, the file on disk and the folder's listing stay as they were.
 */
#include "first_trainer/weights_file.h"

#include "tests/first_trainer/test_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>

namespace morvik
{
namespace
{

using test::TemporaryFolder;

// Joins every parameter, in file order, into one list; for RNN(16, false) that is 1536 floats,
// which is 6144 bytes at four bytes each.
std::vector<float> allWeights(RNN& network)
{
    std::vector<float> values;
    for (const torch::Tensor& parameter : weightsInFileOrder(network))
    {
        // contiguous() is needed before data_ptr so the raw pointer walks the values in row-major
        // order; detach keeps the copy out of autograd.
        const torch::Tensor flat = parameter.detach().contiguous().reshape({-1});
        values.insert(values.end(), flat.data_ptr<float>(), flat.data_ptr<float>() + flat.numel());
    }
    return values;
}

// Reads count floats at a byte offset through memcpy, which works even when the offset is not
// float-aligned; the caller must keep offset plus four times count within the vector.
std::vector<float> floatsAt(const std::vector<uint8_t>& bytes, size_t offset, size_t count)
{
    std::vector<float> values(count);
    std::memcpy(values.data(), bytes.data() + offset, count * sizeof(float));
    return values;
}

std::vector<float> flatValues(const torch::Tensor& t)
{
    const torch::Tensor flat = t.detach().contiguous().reshape({-1});
    return {flat.data_ptr<float>(), flat.data_ptr<float>() + flat.numel()};
}

TEST(MorvikWeightsFile, RoundTripsBitForBit)
{
    TemporaryFolder folder;
    const std::string path = folder.path() + "/Amp.am2";
    RNN saved(16, false);
    ASSERT_TRUE(saveWeights(saved, path));
    // Saving again (the last epoch is a multiple of 20) still leaves one file.
    ASSERT_TRUE(saveWeights(saved, path));
    // 6144 bytes is 1536 floats of four bytes each.
    EXPECT_EQ(std::filesystem::file_size(path), 6144u);
    EXPECT_EQ(namesIn(folder.path()).size(), 1u) << "no temporary file left behind";

    RNN loaded(16, false);
    testing::internal::CaptureStdout();
    loadWeights(loaded, path);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const std::vector<float> a = allWeights(saved);
    const std::vector<float> b = allWeights(loaded);
    ASSERT_EQ(a.size(), 1536u);
    // memcmp compares bits, so a -0 against a +0 or a changed NaN payload fails here, where float
    // equality would pass.
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
}

TEST(MorvikWeightsFile, LaysOutTheArraysInFileOrder)
{
    RNN network(16, false);
    const std::vector<uint8_t> bytes = weightsToBytes(network);
    ASSERT_EQ(bytes.size(), 6144u);
    struct Block
    {
        size_t offset;
        torch::Tensor parameter;
    };
    // Each block's size follows from the offsets: 256 floats of fir1, 48 of weight_ih_l0, 768 of
    // weight_hh_l0, 16 of ln, 256 of fir2 and 192 of cnn (three rows of 64), ending at byte 6144.
    const Block blocks[] = {
        {0, network.fir1->weight},
        {1024, network.rnn->named_parameters()["weight_ih_l0"]},
        {1216, network.rnn->named_parameters()["weight_hh_l0"]},
        {4288, network.ln->weight},
        {4352, network.fir2->weight},
        {5376, network.cnn->weight},
    };
    for (const Block& block : blocks)
    {
        SCOPED_TRACE(block.offset);
        const std::vector<float> expected = flatValues(block.parameter);
        EXPECT_EQ(floatsAt(bytes, block.offset, expected.size()), expected);
    }
    // cnn is row-major: channel 0's 64 taps come first.
    EXPECT_EQ(floatsAt(bytes, 5376, 64), flatValues(network.cnn->weight[0]));
    EXPECT_EQ(floatsAt(bytes, 5376 + 64 * 4, 64), flatValues(network.cnn->weight[1]));
}

TEST(MorvikWeightsFile, ShortAndLongImagesFillAsFarAsTheyReach)
{
    RNN source(16, false);
    std::vector<uint8_t> image = weightsToBytes(source);
    image.resize(7000, 0xAB); // bytes past 6144 are ignored

    // The lengths stop inside fir1, inside the second array, at the end and past it; 1030 reaches
    // all 256 fir1 floats plus six bytes, which is one whole float of weight_ih_l0 and half of the
    // next.
    for (size_t length : {size_t(100), size_t(1030), size_t(6144), size_t(7000)})
    {
        SCOPED_TRACE(length);
        RNN network(16, false);
        const std::vector<uint8_t> before = weightsToBytes(network);
        fillWeightsFromBytes(network, image.data(), length);
        const std::vector<uint8_t> after = weightsToBytes(network);
        // Only the first min(length, 6144) bytes are copied, even when that splits a float, and
        // every later byte keeps the network's own starting value.
        const size_t reached = std::min<size_t>(length, 6144);
        for (size_t i = 0; i < after.size(); ++i)
        {
            ASSERT_EQ(after[i], i < reached ? image[i] : before[i]) << "byte " << i;
        }
    }
}

// Only a whole weights file is trained from: a short or long one is named with
// its reason, the network keeps its weights and the file stays.
TEST(MorvikWeightsFile, FilesOfAnotherLengthAreNotTrainedFrom)
{
    TemporaryFolder folder;
    RNN source(16, false);
    std::vector<uint8_t> image = weightsToBytes(source);
    image.resize(7000, 0xAB);
    const std::string path = folder.path() + "/Amp.am2";
    // The lengths are empty, far short, one byte on each side of 6144, and far long.
    for (size_t length : {size_t(0), size_t(100), size_t(6143), size_t(6145), size_t(7000)})
    {
        SCOPED_TRACE(length);
        const std::vector<uint8_t> file(image.begin(), image.begin() + length);
        writeFile(path, file);
        RNN network(16, false);
        const std::vector<uint8_t> before = weightsToBytes(network);
        std::ostringstream log;
        // loadWeights returns false and writes its reason to the given stream, not to stdout.
        EXPECT_FALSE(loadWeights(network, path, log));
        EXPECT_EQ(log.str(), notAModelLine(path, "it is " + std::to_string(length) +
                                                     " bytes long, not the 6144 of a whole model") +
                                 "\n");
        // A refused load leaves both the network's weights and the file's bytes untouched.
        EXPECT_EQ(weightsToBytes(network), before);
        EXPECT_EQ(fileBytes(path), file);
    }
}

TEST(MorvikWeightsFile, MissingFileKeepsTheInitialWeights)
{
    TemporaryFolder folder;
    const std::string path = folder.path() + "/Nothing.am2";
    RNN network(16, false);
    const std::vector<uint8_t> before = weightsToBytes(network);
    std::ostringstream log;
    // A missing file is not an error: loadWeights returns true, logs the path, and the network
    // keeps the weights it was built with.
    EXPECT_TRUE(loadWeights(network, path, log));
    EXPECT_EQ(log.str(), "no exist " + path + "\n");
    EXPECT_EQ(weightsToBytes(network), before);
}

// Weights the next run would refuse to resume from are never written: the
// weights saved before stay, and the reason is the resume check's.
TEST(MorvikWeightsFile, WeightsTheResumeCheckRefusesAreNotWritten)
{
    TemporaryFolder folder;
    const std::string path = folder.path() + "/Amp.am2";
    RNN network(16, false);
    ASSERT_TRUE(saveWeights(network, path));
    const std::vector<uint8_t> saved = fileBytes(path);
    {
        // NoGradGuard lets the in-place write reach a parameter that requires gradients; without
        // it, torch refuses the change.
        torch::NoGradGuard noGradients;
        // Sets the eighth value of fir2 to 20000, twice the 10000 bound that the resume check's
        // message names.
        network.fir2->weight.view(-1)[7] = 2.0e4f;
    }
    std::string reason;
    // The third argument receives the resume check's reason when the save is refused.
    EXPECT_FALSE(saveWeights(network, path, &reason));
    EXPECT_NE(reason.find("it holds a weight of 20000, beyond the 10000"), std::string::npos)
        << reason;
    EXPECT_EQ(fileBytes(path), saved);
    EXPECT_EQ(namesIn(folder.path()).size(), 1u) << "no temporary file left behind";
}

TEST(MorvikWeightsFile, FailedSaveLeavesWhatWasThere)
{
    TemporaryFolder folder;
    RNN network(16, false);
    // A save into an absent folder fails and does not create that folder.
    EXPECT_FALSE(saveWeights(network, folder.path() + "/missing/Amp.am2"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() + "/missing"));

    // A folder in the way of the file cannot be replaced by it.
    const std::string blocked = folder.path() + "/Blocked.am2";
    std::filesystem::create_directory(blocked);
    writeFile(blocked + "/keep", {1, 2, 3});
    EXPECT_FALSE(saveWeights(network, blocked));
    EXPECT_EQ(fileBytes(blocked + "/keep"), (std::vector<uint8_t>{1, 2, 3}));
    // Only Blocked.am2 remains in the folder, so no temporary file is left beside it.
    EXPECT_EQ(namesIn(folder.path()).size(), 1u) << "no temporary file left behind";
}

} // namespace
} // namespace morvik
