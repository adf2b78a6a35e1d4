#include "trainer/elementwise_stages.h"
#include "trainer/kernel_threads.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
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
    return torch::log(x + torch::sqrt(x * x + 1));
}

std::vector<StageCase> cases()
{
    return {
        {"product sum, one row", {1, 3, 5}, 1.0, channelProductSum, referenceProductSum},
        {"product sum, training batch", {37, 3, 1022}, 1.0, channelProductSum,
         referenceProductSum},
        {"asinh, one sample", {1, 1, 1}, 1.0, inverseHyperbolicSine, referenceAsinh},
        {"asinh, training batch", {37, 1, 767}, 1.0, inverseHyperbolicSine, referenceAsinh},
        {"asinh, large values", {20, 1, 300}, 300.0, inverseHyperbolicSine, referenceAsinh},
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
