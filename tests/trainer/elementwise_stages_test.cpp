#include "trainer/elementwise_stages.h"
#include "trainer/kernel_threads.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace drux
{
namespace
{

struct StageCase
{
    std::string name;
    std::vector<int64_t> shape;
    double scale; // of the random input
    std::function<torch::Tensor(const torch::Tensor&)> fused;
    std::function<torch::Tensor(const torch::Tensor&)> reference;
};

torch::Tensor referenceProductSum(const torch::Tensor& c)
{
    const auto i = torch::TensorOptions().dtype(torch::kLong);
    return c.index_select(1, torch::tensor({0}, i)) * c.index_select(1, torch::tensor({1}, i)) +
           c.index_select(1, torch::tensor({2}, i));
}

torch::Tensor referenceAsinh(const torch::Tensor& x)
{
    return symmetricAsinh(x);
}

// libtorch's own inverse hyperbolic sine, the function both forms stand for.
torch::Tensor libraryAsinh(const torch::Tensor& x)
{
    return torch::asinh(x);
}

std::vector<StageCase> cases()
{
    return {
        {"product sum, one row", {1, 3, 5}, 1.0, channelProductSum, referenceProductSum},
        {"product sum, training batch", {37, 3, 1022}, 1.0, channelProductSum, referenceProductSum},
        {"asinh, one sample", {1, 1, 1}, 1.0, inverseHyperbolicSine, referenceAsinh},
        {"asinh, training batch", {37, 1, 767}, 1.0, inverseHyperbolicSine, referenceAsinh},
        {"asinh, large values", {20, 1, 300}, 300.0, inverseHyperbolicSine, referenceAsinh},
        // Below about -2896 log(x + sqrt(x x + 1)) as written rounds to minus
        // infinity, and its gradient to NaN.
        {"asinh, values to -1e6", {20, 1, 300}, 1e6, inverseHyperbolicSine, referenceAsinh},
        {"asinh against libtorch's asinh", {20, 1, 300}, 1.0, inverseHyperbolicSine, libraryAsinh},
        {"asinh against libtorch's asinh, values to -1e6",
         {20, 1, 300},
         1e6,
         inverseHyperbolicSine,
         libraryAsinh},
        {"written-out asinh against libtorch's asinh, values to -1e6",
         {20, 1, 300},
         1e6,
         symmetricAsinh,
         libraryAsinh},
    };
}

TEST(ElementwiseStages, MatchLibtorchExpressionsInOutputAndGradient)
{
    for (const StageCase& c : cases())
    {
        SCOPED_TRACE(c.name);
        torch::manual_seed(11);
        const torch::Tensor input = torch::randn(c.shape) * c.scale;
        auto run = [&](const std::function<torch::Tensor(const torch::Tensor&)>& stage)
        {
            auto x = input.clone().requires_grad_(true);
            const torch::Tensor y = stage(x);
            const torch::Tensor weights = torch::linspace(-1.0, 2.0, y.numel()).view(y.sizes());
            (y * weights).sum().backward();
            return std::make_pair(y.detach(), x.grad());
        };
        const auto expected = run(c.reference);
        const auto actual = run(c.fused);
        ASSERT_EQ(actual.first.sizes(), expected.first.sizes());
        EXPECT_TRUE(torch::allclose(actual.first, expected.first, 1e-5, 1e-6))
            << (actual.first - expected.first).abs().max().item<float>();
        EXPECT_TRUE(torch::allclose(actual.second, expected.second, 1e-5, 1e-6))
            << (actual.second - expected.second).abs().max().item<float>();
    }
}

// Values where log(x + sqrt(x x + 1)) as written rounds to minus infinity,
// as fir1 gives them in a long run on a hard-clipping capture: the GRU then
// takes -inf, and the gradients of fir1, cnn and the GRU's input weights
// turn NaN. (-3000 is one it gets badly wrong instead: -8.32 for -8.70.)
// Both forms of the stage (the fused one on the CPU, the written-out one that
// restores the sign, used on CUDA) give libtorch's asinh and its derivative.
TEST(ElementwiseStages, AsinhOfLargeNegativeValuesIsFinite)
{
    const torch::Tensor overflowing = torch::tensor({-2896.4f, -4096.0f, -1e4f, -1e6f});
    // The fixture: the written formula cannot give these.
    EXPECT_TRUE(torch::isinf(torch::log(overflowing + torch::sqrt(overflowing * overflowing + 1)))
                    .all()
                    .item<bool>());

    const torch::Tensor input =
        torch::cat({overflowing, torch::tensor({-3000.0f, -2.0f, 0.0f, 5000.0f})}).view({1, 1, -1});
    const std::pair<const char*, std::function<torch::Tensor(const torch::Tensor&)>> stages[] = {
        {"fused", inverseHyperbolicSine}, {"sign-restoring", symmetricAsinh}};
    for (const auto& [name, stage] : stages)
    {
        SCOPED_TRACE(name);
        auto x = input.clone().requires_grad_(true);
        const torch::Tensor y = stage(x);
        y.sum().backward();
        EXPECT_TRUE(torch::allclose(y.detach(), torch::asinh(input), 1e-6, 0.0))
            << y << torch::asinh(input);
        const torch::Tensor derivative = 1.0 / torch::sqrt(input.to(torch::kDouble).pow(2) + 1);
        EXPECT_TRUE(torch::allclose(x.grad().to(torch::kDouble), derivative, 1e-5, 0.0))
            << x.grad();
    }
}

TEST(ElementwiseStages, SameBitsOnAnyThreadCount)
{
    torch::manual_seed(12);
    const torch::Tensor c = torch::randn({70, 3, 200});
    const int before = kernelThreads();
    setKernelThreads(1);
    const torch::Tensor single = inverseHyperbolicSine(channelProductSum(c));
    setKernelThreads(4);
    const torch::Tensor several = inverseHyperbolicSine(channelProductSum(c));
    setKernelThreads(before);
    EXPECT_TRUE(torch::equal(single, several));
}

TEST(ElementwiseStages, RejectWrongShapes)
{
    EXPECT_THROW(channelProductSum(torch::zeros({2, 2, 5})), c10::Error);
    EXPECT_THROW(channelProductSum(torch::zeros({2, 3, 5}, torch::kDouble)), c10::Error);
}

} // namespace
} // namespace drux
