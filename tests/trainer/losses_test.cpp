/*
 * Checks the training losses in torch: two pre-emphasis filters that shorten each block along time
 * by two samples, a zero-phase magnitude transform, the error-to-signal ratio, the basic and fine
 * phase losses built on these, and selectLoss, which picks a loss by train mode and phase counter.
 * Most expected values come from small hand-worked inputs or from double-precision loops written
 * out from the definitions. selectLoss is checked against the losses computed directly. Blocks are
 * shaped batch, channel, time, and every loss returns one scalar for the whole batch.
 */
#include "common/file_naming.h"
#include "trainer/losses.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace drux
{
namespace
{

constexpr double kPi = 3.14159265358979323846;

// Wraps samples as one block of shape {1, 1, N}, with batch and channel of one and time last, the
// layout every loss here takes.
torch::Tensor block(const std::vector<float>& samples)
{
    return torch::tensor(samples).view({1, 1, -1});
}

std::vector<float> values(const torch::Tensor& t)
{
    // contiguous comes first because view(-1) and the raw pointer walk both need the elements laid
    // out in order; detach lets tensors that track gradients be read.
    const torch::Tensor c = t.detach().contiguous().view(-1);
    return {c.data_ptr<float>(), c.data_ptr<float>() + c.numel()};
}

void expectSamples(const torch::Tensor& actual, const std::vector<float>& expected,
                   double tolerance)
{
    const std::vector<float> got = values(actual);
    // ASSERT stops the comparison before indexing past a result of the wrong length.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
    {
        EXPECT_NEAR(got[i], expected[i], tolerance) << "sample " << i;
    }
}

TEST(Losses, PreEmphasisFiltersOnAnImpulse)
{
    const torch::Tensor x = block({0, 0, 1, 0, 0});
    // Two taps give y[n] = x[n+2] - 0.7225 x[n]. With the 1 at index 2 this gives y[0] = 1, y[1] =
    // 0 and y[2] = -0.7225, and the five samples shrink to three.
    expectSamples(twoTapPreEmphasis(x), {1.0f, 0.0f, -0.7225f}, 1e-7);
    // The double filter's taps 1, -1.7, 0.7225 are (1 - 0.85 z)^2 expanded, so the impulse passing
    // through them reads the taps out in that order.
    expectSamples(doublePreEmphasis(x), {1.0f, -1.7f, 0.7225f}, 1e-7);
}

TEST(Losses, PreEmphasisWorksPerBlockAlongTime)
{
    torch::manual_seed(1);
    const torch::Tensor x = torch::randn({3, 1, 512});
    const torch::Tensor two = twoTapPreEmphasis(x);
    const torch::Tensor twice = doublePreEmphasis(x);
    // Each of the 3 blocks is filtered on its own along time: 512 samples leave 510, and the batch
    // dimension stays 3.
    ASSERT_EQ(two.sizes().vec(), (std::vector<int64_t>{3, 1, 510}));
    ASSERT_EQ(twice.sizes().vec(), (std::vector<int64_t>{3, 1, 510}));
    const auto a = x.accessor<float, 3>();
    // The first and last block, and the first, a middle and the last output index, catch a filter
    // that mixes blocks or is shifted by one.
    for (int b : {0, 2})
    {
        for (int n : {0, 17, 509})
        {
            EXPECT_NEAR(two[b][0][n].item<float>(), a[b][0][n + 2] - 0.7225 * a[b][0][n], 1e-5);
            EXPECT_NEAR(twice[b][0][n].item<float>(),
                        a[b][0][n + 2] - 1.7 * a[b][0][n + 1] + 0.7225 * a[b][0][n], 1e-5);
        }
    }
}

TEST(Losses, MagnitudeOnlyMovesAnImpulseToTheFront)
{
    // An impulse has unit magnitude at every bin, so with zero phase its inverse is an impulse at
    // time 0 wherever it started, up to the last index 509.
    for (int position : {0, 1, 200, 509})
    {
        SCOPED_TRACE(position);
        std::vector<float> samples(510, 0.0f);
        samples[position] = 1.0f;
        std::vector<float> expected(510, 0.0f);
        expected[0] = 1.0f;
        expectSamples(magnitudeOnly(block(samples)), expected, 1e-6);
    }
}

TEST(Losses, MagnitudeOnlyMatchesDirectZeroPhaseTransform)
{
    // Reference: |DFT| of x, transformed back with zero phase, in double.
    torch::manual_seed(2);
    const int n = 24;
    const std::vector<float> x = values(torch::randn({n}));
    std::vector<double> magnitude(n);
    for (int k = 0; k < n; ++k)
    {
        // Forward DFT of the float input, accumulated in double.
        double re = 0, im = 0;
        for (int t = 0; t < n; ++t)
        {
            re += x[t] * std::cos(2 * kPi * k * t / n);
            im -= x[t] * std::sin(2 * kPi * k * t / n);
        }
        magnitude[k] = std::hypot(re, im);
    }
    std::vector<float> expected(n);
    for (int t = 0; t < n; ++t)
    {
        double sum = 0;
        for (int k = 0; k < n; ++k)
        {
            // The magnitude spectrum is real and even, so the inverse DFT reduces to a cosine sum
            // divided by n with no imaginary part.
            sum += magnitude[k] * std::cos(2 * kPi * k * t / n);
        }
        expected[t] = float(sum / n);
    }
    expectSamples(magnitudeOnly(block(x)), expected, 1e-5);
}

TEST(Losses, EsrCases)
{
    const torch::Tensor target = block({0.5f, -1.0f, 0.25f, 2.0f});
    // Identical signals give an exact zero.
    EXPECT_EQ(esrLoss(target, target).item<float>(), 0.0f);
    // A silent output leaves the whole target as error, so the ratio is 1.
    EXPECT_FLOAT_EQ(esrLoss(torch::zeros_like(target), target).item<float>(), 1.0f);
    // Only the target is in the denominator: an all-zero target divides by 1e-20.
    const torch::Tensor output = block({1.0f, 0.0f, 0.0f, -1.0f});
    EXPECT_NEAR(esrLoss(output, torch::zeros_like(output)).item<float>(), 2.0e20, 1e14);
    // Squared errors 0.25, 1, 0.0625 and 9 over target energy 0.25 + 1 + 0.0625 + 4 = 5.3125.
    EXPECT_FLOAT_EQ(esrLoss(output, target).item<float>(), (0.25f + 1 + 0.0625f + 9) / 5.3125f);
    // The result is one element, not one value per block.
    EXPECT_EQ(esrLoss(output, target).numel(), 1);
}

TEST(Losses, EsrSumsOverTheWholeBatch)
{
    // A per-example mean would give (1 + 0) / 2; the batch ratio is 1 / 101.
    const torch::Tensor target = torch::tensor({1.0f, 10.0f}).view({2, 1, 1});
    const torch::Tensor output = torch::tensor({0.0f, 10.0f}).view({2, 1, 1});
    EXPECT_FLOAT_EQ(esrLoss(output, target).item<float>(), 1.0f / 101.0f);
}

// References in double precision, written out from the definitions: the basic
// loss sample by sample, the fine loss through Parseval as the distance of the
// two magnitude spectra (the zero-phase signal's DFT is the magnitude).
TEST(Losses, PhaseLossesAgainstDirectFormulas)
{
    torch::manual_seed(3);
    const int blocks = 4, n = 64;
    const torch::Tensor output = torch::randn({blocks, 1, n});
    const torch::Tensor target = torch::randn({blocks, 1, n});
    const auto o = output.accessor<float, 3>();
    const auto t = target.accessor<float, 3>();

    // Both reference ratios pool error and energy across all blocks before dividing, as the batch
    // ESR test requires.
    double basicError = 0, basicEnergy = 0, fineError = 0, fineEnergy = 0;
    for (int b = 0; b < blocks; ++b)
    {
        std::vector<double> po(n - 2), pt(n - 2);
        for (int i = 0; i < n - 2; ++i)
        {
            // Basic loss: two-tap emphasis, compared sample by sample.
            const double eo = o[b][0][i + 2] - 0.7225 * o[b][0][i];
            const double et = t[b][0][i + 2] - 0.7225 * t[b][0][i];
            basicError += (et - eo) * (et - eo);
            basicEnergy += et * et;
            // Fine loss: double emphasis, kept whole for the DFT below.
            po[i] = o[b][0][i + 2] - 1.7 * o[b][0][i + 1] + 0.7225 * o[b][0][i];
            pt[i] = t[b][0][i + 2] - 1.7 * t[b][0][i + 1] + 0.7225 * t[b][0][i];
        }
        // Filtering leaves m = 62 samples per block, which is the DFT length.
        const int m = n - 2;
        for (int k = 0; k < m; ++k)
        {
            std::complex<double> so, st;
            for (int i = 0; i < m; ++i)
            {
                const std::complex<double> w = std::polar(1.0, -2 * kPi * k * i / m);
                so += po[i] * w;
                st += pt[i] * w;
            }
            // By Parseval, the zero-phase signals' time-domain difference equals this spectral sum
            // divided by m. The 1/m cancels in the ratio, so both sums leave it out.
            const double d = std::abs(st) - std::abs(so);
            fineError += d * d;
            fineEnergy += std::norm(st);
        }
    }
    EXPECT_NEAR(basicLoss(output, target).item<float>(), basicError / basicEnergy, 1e-5);
    EXPECT_NEAR(fineLoss(output, target).item<float>(), fineError / fineEnergy, 1e-5);
    // Fine-tuning compares magnitude spectra only: an inverted output is
    // perfect for it and four times the target energy for the basic loss.
    EXPECT_NEAR(fineLoss(-target, target).item<float>(), 0.0f, 1e-6);
    // (t - (-t))^2 = 4 t^2 at every sample, so the ratio is exactly 4.
    EXPECT_FLOAT_EQ(basicLoss(-target, target).item<float>(), 4.0f);
}

TEST(Losses, SelectLossByModeAndPhase)
{
    torch::manual_seed(4);
    const torch::Tensor output = torch::randn({2, 1, 512});
    const torch::Tensor target = torch::randn({2, 1, 512});
    const float esr = esrLoss(output, target).item<float>();
    const float basic = basicLoss(output, target).item<float>();
    const float fine = fineLoss(output, target).item<float>();
    // The cases below can only tell basic from fine, and ESR from basic, if these values differ.
    ASSERT_NE(basic, fine);
    ASSERT_NE(esr, basic);

    struct Case
    {
        halvex::TrainMode mode;
        int phaseCounter;
        float expected;
    };
    // Am3, Am4 and NamToAm3 use the basic loss at phase 0 and the fine loss at every later phase
    // tried. Both Ir modes use the ESR at every phase tried.
    const std::vector<Case> cases = {
        {halvex::TrainMode::Am3, 0, basic},     {halvex::TrainMode::Am3, 1, fine},
        {halvex::TrainMode::Am3, 5, fine},      {halvex::TrainMode::Am4, 0, basic},
        {halvex::TrainMode::Am4, 2, fine},      {halvex::TrainMode::Ir1024, 0, esr},
        {halvex::TrainMode::Ir1024, 3, esr},    {halvex::TrainMode::Ir2048, 0, esr},
        {halvex::TrainMode::Ir2048, 1, esr},    {halvex::TrainMode::NamToAm3, 0, basic},
        {halvex::TrainMode::NamToAm3, 1, fine},
    };
    for (const Case& c : cases)
    {
        // Exact equality: the selected loss must be the same computation, not an approximation of
        // it.
        EXPECT_EQ(selectLoss(output, target, c.phaseCounter, c.mode).item<float>(), c.expected)
            << "mode " << halvex::modeFacts(c.mode).name << " phase " << c.phaseCounter;
    }
}

TEST(Losses, EveryLossBackPropagatesToTheOutput)
{
    torch::manual_seed(5);
    const torch::Tensor target = torch::randn({2, 1, 512});
    // Phase 0 and 1 with Am3 and Ir2048 reach the basic, fine and ESR paths. Each gradient must
    // exist, be finite and not vanish entirely.
    for (int phase : {0, 1})
    {
        for (halvex::TrainMode mode : {halvex::TrainMode::Am3, halvex::TrainMode::Ir2048})
        {
            // A fresh leaf tensor on each pass keeps one loss's gradient from adding into the
            // next.
            const torch::Tensor output = torch::randn({2, 1, 512}).requires_grad_(true);
            selectLoss(output, target, phase, mode).backward();
            ASSERT_TRUE(output.grad().defined());
            EXPECT_TRUE(torch::isfinite(output.grad()).all().item<bool>());
            EXPECT_GT(output.grad().abs().sum().item<float>(), 0.0f);
        }
    }
}

} // namespace
} // namespace drux
