/*
 * Tests the minimum-phase path of the trainer: the 4096-point Hilbert kernel table, a partitioned
 * convolver that filters fixed-size blocks, makeMinimumPhase, which keeps a response's magnitude
 * spectrum while moving its energy to the start, and the writer that stores taps as a WAV file of
 * 24-bit samples. The writer takes taps with time 0 as the last tap, rewrites them in place,
 * prints a progress line and stores exactly the image minimumPhaseWavImage builds from the
 * reversed taps. Expected values come from double-precision DFTs and direct convolution written
 * here. File tests run in a scratch folder that each fixture removes, with stdout captured to
 * check what is printed.
 */
#include "trainer/minimum_phase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace
{

namespace fs = std::filesystem;
using drux::kMinimumPhaseLength;

constexpr double kPi = 3.14159265358979323846;

int32_t pcm24At(const std::vector<uint8_t>& image, int k)
{
    // Sample k lies after the 44-byte header as three little-endian bytes, sign-extended from bit
    // 23, so FF FF FF gives 0xFFFFFF - 0x1000000 = -1.
    const size_t at = 44 + 3 * static_cast<size_t>(k);
    int32_t v = image[at] | (image[at + 1] << 8) | (image[at + 2] << 16);
    return (v & 0x800000) ? v - 0x1000000 : v;
}

uint32_t le32At(const std::vector<uint8_t>& image, size_t at)
{
    // The top byte is widened to unsigned first, so that shifting it by 24 cannot overflow a
    // signed int.
    return image[at] | (image[at + 1] << 8) | (image[at + 2] << 16) |
           (static_cast<uint32_t>(image[at + 3]) << 24);
}

// |DFT| of x at bin k over 4096 points, in double, independent of KissFFT.
double dftMagnitude(const std::vector<float>& x, int k)
{
    std::complex<double> sum = 0.0;
    for (size_t t = 0; t < x.size(); ++t)
    {
        const double angle = -2.0 * kPi * k * static_cast<double>(t) / kMinimumPhaseLength;
        sum += static_cast<double>(x[t]) * std::polar(1.0, angle);
    }
    return std::abs(sum);
}

// Deterministic values in [-1, 1) for test signals.
class TestNoise
{
public:
    float next()
    {
        // A 64-bit linear congruential step; unsigned wraparound supplies the modulo.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The top 24 bits, 0 to 16777215, divided by 2^23 give [0, 2), which is shifted to [-1,
        // 1).
        return static_cast<float>(static_cast<double>(state >> 40) / 8388608.0 - 1.0);
    }

private:
    // A fixed seed gives every TestNoise the same sequence, so each case is reproducible.
    uint64_t state = 12345;
};

class MinimumPhaseFileTest : public ::testing::Test
{
protected:
    std::string pathOf(const std::string& name) const
    {
        return scratch / name;
    }

    // Runs the writer with stdout captured; returns what it printed.
    std::string write(const std::string& path, std::vector<float>& taps, bool expectWritten)
    {
        ::testing::internal::CaptureStdout();
        const bool written =
            drux::writeMinimumPhaseImpulse(path, taps.data(), static_cast<int32_t>(taps.size()));
        const std::string printed = ::testing::internal::GetCapturedStdout();
        // The EXPECT records a wrong result but still returns the printed text, so the caller can
        // check the messages too.
        EXPECT_EQ(written, expectWritten);
        return printed;
    }

    ScratchFolder scratch; // removed with the fixture
};

TEST(HilbertKernelTest, ValuesFollowTheCotangentFormula)
{
    const auto& h = drux::HilbertKernel4096;
    EXPECT_EQ(h[0], 0.0f);
    EXPECT_EQ(h[2048], 0.0f);
    // m = 1 gives (2/4096)/tan(pi/4096), close to (2/4096)(4096/pi) = 2/pi, about 0.6366.
    EXPECT_NEAR(h[2049], 0.6366196f, 1e-6f);
    EXPECT_NEAR(h[2047], -0.6366196f, 1e-6f);
    for (int k = 0; k < kMinimumPhaseLength; ++k)
    {
        const int m = k - 2048;
        // Even offsets from the center are exact zeros, including the center itself and k = 0 at m
        // = -2048.
        if (m % 2 == 0)
        {
            ASSERT_EQ(h[k], 0.0f) << "k=" << k;
            continue;
        }
        const double expected = (2.0 / 4096.0) / std::tan(kPi * m / 4096.0);
        // The tolerance adds an absolute 1e-7 for values near zero to a relative 1e-6 for the
        // large values next to the center.
        ASSERT_NEAR(h[k], expected, 1e-7 + 1e-6 * std::fabs(expected)) << "k=" << k;
        // k = 0 is skipped because 4096 - k would be out of range. For the rest, k -> 4096 - k
        // maps m to -m and cot is odd, which gives the antisymmetry.
        if (k > 0)
        {
            ASSERT_EQ(h[k], -h[4096 - k]) << "antisymmetry at k=" << k;
        }
    }
}

TEST(PartitionedConvolverTest, RefusesBadLengths)
{
    std::vector<float> kernel(8192, 0.0f);
    struct Case
    {
        int length;
        int block;
    };
    // The refused pairs are a block of 100, a block equal to or larger than the length, a zero or
    // negative block, and a zero length.
    for (const Case c : {Case{4096, 100}, Case{4096, 4096}, Case{4096, 8192}, Case{4096, 0},
                         Case{4096, -128}, Case{0, 0}})
    {
        EXPECT_EQ(drux::PartitionedConvolver::create(kernel.data(), c.length, c.block), nullptr)
            << "L=" << c.length << " B=" << c.block;
    }
    EXPECT_EQ(drux::PartitionedConvolver::create(nullptr, 4096, 128), nullptr);
    const auto convolver = drux::PartitionedConvolver::create(kernel.data(), 4096, 128);
    ASSERT_NE(convolver, nullptr);
    // 4096 / 128 = 32 partitions, one block each.
    EXPECT_EQ(convolver->partitionCount(), 32);
}

TEST(PartitionedConvolverTest, UnitImpulseGivesTheKernelBlockByBlock)
{
    const auto& kernel = drux::HilbertKernel4096;
    const auto convolver = drux::PartitionedConvolver::create(kernel.data(), 4096, 128);
    ASSERT_NE(convolver, nullptr);
    std::vector<float> block(128, 0.0f);
    block[0] = 1.0f;
    // The output overwrites the input in the same buffer. With the impulse only in the first
    // block, output block b is kernel samples b*128 through b*128+127.
    for (int b = 0; b < 32; ++b)
    {
        ASSERT_EQ(convolver->process(block.data(), block.data()), 128);
        for (int i = 0; i < 128; ++i)
        {
            ASSERT_NEAR(block[i], kernel[b * 128 + i], 2e-6f) << "block " << b << " sample " << i;
        }
        // Every later input block is silent, so each output comes only from the convolver's stored
        // history of the impulse.
        std::fill(block.begin(), block.end(), 0.0f);
    }
    // The kernel has run out: silence in, silence out.
    convolver->process(block.data(), block.data());
    for (float v : block)
    {
        ASSERT_NEAR(v, 0.0f, 2e-6f);
    }
}

TEST(PartitionedConvolverTest, MatchesDirectConvolution)
{
    struct Case
    {
        int length;
        int block;
        int blocks;
    };
    // The cases cover several partitions of 16, a length of three blocks of 32 that is not a power
    // of two, the full 4096 length, and one-sample blocks.
    for (const Case c : {Case{64, 16, 12}, Case{96, 32, 7}, Case{4096, 128, 40}, Case{4, 1, 30}})
    {
        // A fresh TestNoise per case makes the kernel and input depend only on the case.
        TestNoise noise;
        std::vector<float> kernel(c.length);
        for (auto& v : kernel)
        {
            v = noise.next();
        }
        std::vector<float> input(static_cast<size_t>(c.block) * c.blocks);
        for (auto& v : input)
        {
            v = noise.next();
        }
        const auto convolver = drux::PartitionedConvolver::create(kernel.data(), c.length, c.block);
        ASSERT_NE(convolver, nullptr);
        std::vector<float> output(input.size());
        for (int b = 0; b < c.blocks; ++b)
        {
            // Blocks go in in order; the convolver carries the tail of earlier blocks from call to
            // call.
            convolver->process(input.data() + b * c.block, output.data() + b * c.block);
        }
        // Every output sample is checked. The tolerance grows with sqrt(L): 2e-5 * 64 * 4 =
        // 0.00512 for L = 4096, and 0.00016 for L = 4.
        for (size_t t = 0; t < input.size(); ++t)
        {
            double expected = 0.0;
            // Direct causal convolution in double. Terms with t - k below zero are left out, which
            // matches a convolver that starts from silence.
            for (int k = 0; k < c.length && k <= static_cast<int>(t); ++k)
            {
                expected += static_cast<double>(kernel[k]) * input[t - k];
            }
            // Float FFT error grows with the kernel's length and energy.
            ASSERT_NEAR(output[t], expected, 2e-5 * std::sqrt(static_cast<double>(c.length)) * 4)
                << "L=" << c.length << " B=" << c.block << " t=" << t;
        }
    }
}

TEST(MakeMinimumPhaseTest, TwoEchoesMoveToTheFront)
{
    // The source is z^-10 (0.5 + z^-10). Its zeros sit at |z| = 2^0.1, outside the unit circle.
    // The minimum-phase response with the same magnitude is 1 + 0.5 z^-10, so the echoes swap
    // order and the delay disappears.
    std::vector<float> src(kMinimumPhaseLength, 0.0f);
    src[10] = 0.5f;
    src[20] = 1.0f;
    // The output is prefilled with 7.0, so any sample the function leaves unwritten shows up.
    std::vector<float> dst(kMinimumPhaseLength, 7.0f);
    drux::makeMinimumPhase(src.data(), dst.data());
    EXPECT_NEAR(dst[0], 1.0f, 1e-3f);
    EXPECT_NEAR(dst[10], 0.5f, 1e-3f);
    for (int t = 0; t < kMinimumPhaseLength; ++t)
    {
        if (t != 0 && t != 10)
        {
            ASSERT_NEAR(dst[t], 0.0f, 1e-3f) << "t=" << t;
        }
    }
}

TEST(MakeMinimumPhaseTest, KeepsMagnitudeAndMovesEnergyToTheFront)
{
    // A decaying response that starts late and rises slowly: far from minimum phase.
    TestNoise noise;
    std::vector<float> src(kMinimumPhaseLength, 0.0f);
    for (int t = 0; t < 600; ++t)
    {
        const double envelope = std::exp(-(t - 300) * (t - 300) / 8000.0);
        // The Gaussian envelope peaks at sample 500, and all energy lies between samples 200 and
        // 799.
        src[200 + t] = static_cast<float>(0.4 * envelope * noise.next());
    }
    std::vector<float> dst = src;
    // The same pointer is passed as source and destination, so the in-place call is what gets
    // tested.
    drux::makeMinimumPhase(dst.data(), dst.data());

    // The bins run from DC to 2048, the top bin for 4096 points. Each bin gets 1% relative slack
    // plus 1e-3 absolute slack.
    for (int k : {0, 1, 17, 100, 511, 1024, 1500, 2047, 2048})
    {
        const double before = dftMagnitude(src, k);
        const double after = dftMagnitude(dst, k);
        EXPECT_NEAR(after, before, 1e-3 + 0.01 * before) << "bin " << k;
    }

    double totalBefore = 0.0;
    double totalAfter = 0.0;
    for (int t = 0; t < kMinimumPhaseLength; ++t)
    {
        totalBefore += static_cast<double>(src[t]) * src[t];
        totalAfter += static_cast<double>(dst[t]) * dst[t];
    }
    // By Parseval, equal magnitudes at all bins mean equal total energy, so this checks every bin
    // at once.
    EXPECT_NEAR(totalAfter, totalBefore, 0.01 * totalBefore);

    // A minimum-phase signal has the largest partial energy at every point.
    double partialBefore = 0.0;
    double partialAfter = 0.0;
    for (int t = 0; t < kMinimumPhaseLength; ++t)
    {
        partialBefore += static_cast<double>(src[t]) * src[t];
        partialAfter += static_cast<double>(dst[t]) * dst[t];
        // A slack of 0.1% of the total absorbs rounding where both partial sums are close
        // together.
        ASSERT_GE(partialAfter + 1e-3 * totalBefore, partialBefore) << "t=" << t;
    }
    double first200 = 0.0;
    for (int t = 0; t < 200; ++t)
    {
        first200 += static_cast<double>(dst[t]) * dst[t];
    }
    // Before the transform nothing lies below sample 200; afterwards more than half the energy
    // does.
    EXPECT_GT(first200, 0.5 * totalAfter);
}

TEST(MinimumPhaseWavImageTest, HeaderAndSampleBytesAreExact)
{
    const std::vector<float> samples = {
        0.0f,          1.0f, -1.0f, 2.5f, -3.0f, 0.5f, -0.5f, 1.5f / 8388608.0f, -1.5f / 8388608.0f,
        std::nanf(""), 0.25f};
    const std::vector<uint8_t> image =
        drux::minimumPhaseWavImage(samples.data(), static_cast<int>(samples.size()));
    // Eleven samples of 3 bytes give 33 data bytes, and 36 + 33 = 69 fits in the low byte, so the
    // expected size fields have zero upper bytes.
    const uint32_t data = 3 * static_cast<uint32_t>(samples.size());
    const std::vector<uint8_t> header = {'R',
                                         'I',
                                         'F',
                                         'F',
                                         static_cast<uint8_t>(36 + data),
                                         0,
                                         0,
                                         0,
                                         'W',
                                         'A',
                                         'V',
                                         'E',
                                         'f',
                                         'm',
                                         't',
                                         ' ',
                                         16,
                                         0,
                                         0,
                                         0,
                                         1,
                                         0,
                                         1,
                                         0,
                                         0x44,
                                         0xAC,
                                         0,
                                         0,
                                         0xCC,
                                         0x04,
                                         0x02,
                                         0,
                                         3,
                                         0,
                                         24,
                                         0,
                                         'd',
                                         'a',
                                         't',
                                         'a',
                                         static_cast<uint8_t>(data),
                                         0,
                                         0,
                                         0};
    ASSERT_EQ(image.size(), 44 + data);
    EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.begin() + 44), header);
    const std::vector<uint8_t> body(image.begin() + 44, image.end());
    // Full scale is 2^23. Values are scaled, clamped to [-8388608, 8388607], truncated toward zero
    // and stored as three little-endian two's-complement bytes, so -0.5 becomes -4194304 =
    // 0xC00000.
    const std::vector<uint8_t> expectedBody = {
        0x00, 0x00, 0x00, // 0
        0xFF, 0xFF, 0x7F, // 1.0 limited to 8388607
        0x00, 0x00, 0x80, // -1.0 = -8388608
        0xFF, 0xFF, 0x7F, // 2.5 limited
        0x00, 0x00, 0x80, // -3.0 limited
        0x00, 0x00, 0x40, // 0.5 = 4194304
        0x00, 0x00, 0xC0, // -0.5
        0x01, 0x00, 0x00, // 1.5 steps truncate to 1
        0xFF, 0xFF, 0xFF, // -1.5 steps truncate to -1
        0x00, 0x00, 0x00, // not a number gives silence
        0x00, 0x00, 0x20, // 0.25
    };
    EXPECT_EQ(body, expectedBody);
}

TEST_F(MinimumPhaseFileTest, FileSizesAndSizeFields)
{
    struct Case
    {
        int n;
        size_t fileSize;
        uint32_t riffSize;
    };
    // 1024 taps give 44 + 3 * 1024 = 3116 bytes with a RIFF size of 3116 - 8 = 3108; 2048 taps
    // give 6188 and 6180.
    for (const Case c : {Case{1024, 3116, 3108}, Case{2048, 6188, 6180}})
    {
        std::vector<float> taps(c.n, 0.0f);
        const std::string path = pathOf("zero" + std::to_string(c.n) + ".wav");
        const std::string printed = write(path, taps, true);
        // Exact match: on success only the progress line is printed.
        EXPECT_EQ(printed, "Minu phase processing...\n");
        const auto image = fileBytes(path);
        ASSERT_EQ(image.size(), c.fileSize);
        EXPECT_EQ(le32At(image, 4), c.riffSize);
        // The field at byte 40 holds the data length, three bytes per sample.
        EXPECT_EQ(le32At(image, 40), 3u * c.n);
        for (size_t i = 44; i < image.size(); ++i)
        {
            ASSERT_EQ(image[i], 0) << "byte " << i;
        }
        std::vector<float> zeros(c.n, 0.0f);
        // The file is byte for byte what minimumPhaseWavImage makes from the same count of zero
        // samples.
        EXPECT_EQ(image, drux::minimumPhaseWavImage(zeros.data(), c.n));
    }
}

TEST_F(MinimumPhaseFileTest, ImpulseAtAnyPositionBecomesFirstSample)
{
    struct Case
    {
        int n;
        int position;
    };
    // The positions include both ends of each length.
    for (const Case c : {Case{1024, 0}, Case{1024, 1}, Case{1024, 500}, Case{1024, 1023},
                         Case{2048, 7}, Case{2048, 2047}})
    {
        std::vector<float> taps(c.n, 0.0f);
        taps[c.position] = 1.0f;
        const std::string path = pathOf("impulse.wav");
        write(path, taps, true);
        const auto image = fileBytes(path);
        ASSERT_EQ(image.size(), 44 + 3 * static_cast<size_t>(c.n));
        // A unit impulse has flat magnitude, so its minimum-phase form is an impulse at time 0,
        // and 1.0 clamps to 8388607.
        EXPECT_EQ(pcm24At(image, 0), 8388607) << "n=" << c.n << " at " << c.position;
        for (int k = 1; k < c.n; ++k)
        {
            // Eight steps, under 1e-6 of full scale, allow for FFT rounding.
            ASSERT_LE(std::abs(pcm24At(image, k)), 8)
                << "n=" << c.n << " at " << c.position << " sample " << k;
        }
        // The taps keep their orientation: time 0 is the last tap.
        EXPECT_NEAR(taps[c.n - 1], 1.0f, 1e-5f);
        // Reversing the rewritten taps puts them in time order, and the file must be exactly the
        // image of that order.
        EXPECT_EQ(image, drux::minimumPhaseWavImage(
                             std::vector<float>(taps.rbegin(), taps.rend()).data(), c.n));
    }
}

TEST_F(MinimumPhaseFileTest, TwoEchoTapsWrittenInTimeOrder)
{
    std::vector<float> taps(1024, 0.0f);
    // Taps run backwards in time: index 1023 - t holds time t, so these are echoes at times 10 and
    // 20, as in the makeMinimumPhase test.
    taps[1023 - 10] = 0.5f;
    taps[1023 - 20] = 1.0f;
    const std::string path = pathOf("echo.wav");
    write(path, taps, true);
    const auto image = fileBytes(path);
    // 8400 steps is about 0.1% of full scale, the same tolerance as the 1e-3 checks on floats.
    EXPECT_NEAR(pcm24At(image, 0), 8388607, 8400);
    EXPECT_NEAR(pcm24At(image, 10), 4194304, 8400);
    EXPECT_NEAR(pcm24At(image, 20), 0, 8400);
}

TEST_F(MinimumPhaseFileTest, ReplacesAnExistingFileAndLeavesNoTemporary)
{
    const std::string path = pathOf("take.wav");
    {
        std::ofstream old(path, std::ios::binary);
        // The file's final size of 3116 shows this text was replaced whole, not kept or appended
        // to.
        old << "an older, longer impulse file that must be replaced whole";
    }
    std::vector<float> taps(1024, 0.0f);
    taps[3] = 1.0f;
    write(path, taps, true);
    EXPECT_EQ(fs::file_size(path), 3116u);
    // One name in the folder: no temporary or second file remains beside the result.
    EXPECT_EQ(namesIn(scratch.path).size(), 1u);
}

TEST_F(MinimumPhaseFileTest, UnwritablePathReportsAndKeepsWhatWasThere)
{
    // The target is a folder: the image cannot replace it.
    const std::string blocked = pathOf("blocked.wav");
    fs::create_directory(blocked);
    std::vector<float> taps(1024, 0.0f);
    taps[0] = 1.0f;
    std::string printed = write(blocked, taps, false);
    // The error line is searched for rather than matched whole, so other printed lines do not fail
    // this check.
    EXPECT_NE(printed.find("cannot generate " + blocked + "\n"), std::string::npos) << printed;
    EXPECT_TRUE(fs::is_directory(blocked));
    EXPECT_FALSE(fs::exists(blocked + ".tmp"));

    // A folder that does not exist: nothing is created and the taps are untouched.
    const std::string missing = pathOf("no/such/folder/x_impulse1024.wav");
    std::vector<float> untouched(1024, 0.0f);
    untouched[5] = 0.75f;
    const std::vector<float> before = untouched;
    printed = write(missing, untouched, false);
    // Exact match: for a missing folder nothing but the error line is printed, and the taps stay
    // as they were given.
    EXPECT_EQ(printed, "cannot generate " + missing + "\n");
    EXPECT_EQ(untouched, before);
    EXPECT_FALSE(fs::exists(pathOf("no")));
}

TEST(MinimumPhaseArgumentsTest, RefusesBadTapCounts)
{
    // The vector has 4097 entries, so even the refused count 4097 points at readable memory. Each
    // call must throw before the file system is touched.
    std::vector<float> taps(4097, 0.0f);
    const std::string path = (fs::temp_directory_path() / "never_written_impulse.wav").string();
    EXPECT_THROW(drux::writeMinimumPhaseImpulse(path, taps.data(), 0), std::invalid_argument);
    EXPECT_THROW(drux::writeMinimumPhaseImpulse(path, taps.data(), -5), std::invalid_argument);
    EXPECT_THROW(drux::writeMinimumPhaseImpulse(path, taps.data(), 4097), std::invalid_argument);
    EXPECT_THROW(drux::writeMinimumPhaseImpulse(path, nullptr, 1024), std::invalid_argument);
    EXPECT_FALSE(fs::exists(path));
}

} // namespace
