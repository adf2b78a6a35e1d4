#include "trainer/fir_filter.h"
#include "trainer/kernel_threads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace drux
{
namespace
{

// Float sums of up to a few thousand products in two different orders.
constexpr double kRelativeTolerance = 1e-4;
constexpr double kAbsoluteTolerance = 1e-4;

struct FirCase
{
    int64_t outChannels;
    int64_t taps;
    int64_t batch;
    int64_t length;
};

std::string describe(const FirCase& c)
{
    return std::to_string(c.outChannels) + " x " + std::to_string(c.taps) + " taps, batch " +
           std::to_string(c.batch) + ", length " + std::to_string(c.length);
}

void expectClose(const torch::Tensor& actual, const torch::Tensor& expected,
                 const std::string& what)
{
    ASSERT_TRUE(actual.defined()) << what;
    ASSERT_EQ(actual.sizes(), expected.sizes()) << what;
    const double scale = expected.abs().max().item<double>();
    const double difference = (actual - expected).abs().max().item<double>();
    // Sums grow with the number of terms; compare against the largest value.
    EXPECT_LE(difference, kAbsoluteTolerance + kRelativeTolerance * scale)
        << what << ": largest difference " << difference << " for values up to " << scale;
}

struct FirResult
{
    torch::Tensor output;
    torch::Tensor inputGradient;
    torch::Tensor weightGradient;
};

// Filters the input through filter (libtorch's Conv1d or firFilter) and
// back-propagates a fixed random weighting of the output.
template <typename Filter>
FirResult runAndDifferentiate(const torch::Tensor& input, const torch::Tensor& weight,
                              const torch::Tensor& outputWeights, const Filter& filter)
{
    auto x = input.clone().requires_grad_(true);
    auto w = weight.clone().requires_grad_(true);
    torch::Tensor y = filter(x, w);
    (y * outputWeights).sum().backward();
    return {y.detach(), x.grad(), w.grad()};
}

TEST(FirFilter, MatchesConv1dOutputAndGradients)
{
    // Kernel sizes of every FIR stage of the network, the degenerate ones, and
    // lengths that leave partial vectors and register blocks at the end.
    const std::vector<FirCase> cases = {
        {1, 1, 1, 1},      {1, 1, 7, 100},     {1, 3, 1, 3},       {1, 3, 40, 97},
        {3, 64, 1, 64},    {3, 64, 7, 1085},   {3, 64, 40, 200},   {1, 256, 7, 1022},
        {1, 256, 40, 767}, {1, 256, 1, 300},   {1, 512, 7, 1534},  {1, 512, 40, 1023},
        {1, 512, 1, 513},  {1, 2048, 7, 2559}, {1, 2048, 1, 2048}, {2, 5, 9, 37},
    };
    torch::manual_seed(11);
    for (const FirCase& c : cases)
    {
        SCOPED_TRACE(describe(c));
        const auto input = torch::randn({c.batch, 1, c.length});
        const auto weight = torch::randn({c.outChannels, 1, c.taps}) / std::sqrt(double(c.taps));
        const auto outputWeights = torch::randn({c.batch, c.outChannels, c.length - c.taps + 1});

        const FirResult expected = runAndDifferentiate(
            input, weight, outputWeights,
            [](const torch::Tensor& x, const torch::Tensor& w) { return torch::conv1d(x, w); });
        const FirResult actual = runAndDifferentiate(input, weight, outputWeights, firFilter);

        expectClose(actual.output, expected.output, "output");
        expectClose(actual.inputGradient, expected.inputGradient, "input gradient");
        expectClose(actual.weightGradient, expected.weightGradient, "weight gradient");
    }
}

TEST(FirFilter, GradientsOnlyWhereRequiredAndIndependentOfThreads)
{
    torch::manual_seed(5);
    const auto input = torch::randn({40, 1, 1085});
    const auto weight = torch::randn({3, 1, 64}).requires_grad_(true);
    const auto outputWeights = torch::randn({40, 3, 1022});

    // A data input (as at the network's front) needs no gradient of its own.
    auto gradientWith = [&](int threads)
    {
        const int before = kernelThreads();
        setKernelThreads(threads);
        weight.mutable_grad() = torch::Tensor();
        (firFilter(input, weight) * outputWeights).sum().backward();
        setKernelThreads(before);
        return weight.grad().clone();
    };
    const auto single = gradientWith(1);
    const auto several = gradientWith(4);
    EXPECT_FALSE(input.grad().defined());
    EXPECT_TRUE(torch::equal(single, several));
}

TEST(FirFilter, AcceptsNonContiguousInput)
{
    // The network's last stage gets the read-out transposed from [B, T, 1].
    torch::manual_seed(3);
    const auto sequence = torch::randn({7, 300, 1});
    const auto weight = torch::randn({1, 1, 256});
    expectClose(firFilter(sequence.transpose(1, 2), weight),
                torch::conv1d(sequence.transpose(1, 2), weight), "output");
    const auto wide = torch::randn({7, 2, 300}).narrow(1, 1, 1);
    expectClose(firFilter(wide, weight), torch::conv1d(wide, weight), "output of a narrowed view");
}

TEST(FirFilter, RejectsWrongShapesAndTypes)
{
    const auto weight = torch::randn({1, 1, 8});
    // Two input channels, no channel dimension, input shorter than the kernel.
    EXPECT_THROW(firFilter(torch::randn({2, 2, 20}), weight), c10::Error);
    EXPECT_THROW(firFilter(torch::randn({2, 20}), weight), c10::Error);
    EXPECT_THROW(firFilter(torch::randn({2, 1, 7}), weight), c10::Error);
    // Weight with more input channels, no taps, or the wrong rank.
    EXPECT_THROW(firFilter(torch::randn({2, 1, 20}), torch::randn({1, 2, 8})), c10::Error);
    EXPECT_THROW(firFilter(torch::randn({2, 1, 20}), torch::randn({1, 1, 0})), c10::Error);
    EXPECT_THROW(firFilter(torch::randn({2, 1, 20}), torch::randn({1, 8})), c10::Error);
    // Doubles, and undefined tensors.
    EXPECT_THROW(firFilter(torch::randn({2, 1, 20}, torch::kDouble), weight), c10::Error);
    EXPECT_THROW(firFilter(torch::Tensor(), weight), c10::Error);
    EXPECT_FALSE(firFilterSupports(torch::randn({2, 1, 20}, torch::kDouble), weight));
    EXPECT_TRUE(firFilterSupports(torch::randn({2, 1, 20}), weight));
}

} // namespace
} // namespace drux
