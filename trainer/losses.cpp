/*
 * Builds the training losses from three stages that work along the last axis: pre-emphasis filters
 * that drop two samples, a magnitude-only transform, and an error-to-signal ratio. selectLoss
 * chooses by mode and phase. Output and target always pass through the same filters before the
 * ratio is taken.
 */
#include "trainer/losses.h"

namespace drux
{

namespace
{

constexpr double kSquaredCoefficient = 0.7225; // 0.85^2
constexpr double kDoubledCoefficient = 1.7;    // 2 x 0.85
constexpr double kEnergyFloor = 1e-20;

// Samples a up to the end and a up to the end minus b, along the time axis.
torch::Tensor lastAxis(const torch::Tensor& x, int64_t from, int64_t toFromEnd)
{
    // For N = 10, (2, 0) keeps indices 2..9 and (0, 2) keeps 0..7. Both have N - 2 samples, so x[n
    // + 2] lines up against x[n].
    return x.slice(-1, from, x.size(-1) - toFromEnd);
}

} // namespace

torch::Tensor twoTapPreEmphasis(const torch::Tensor& x)
{
    return lastAxis(x, 2, 0) - kSquaredCoefficient * lastAxis(x, 0, 2);
}

torch::Tensor doublePreEmphasis(const torch::Tensor& x)
{
    return (lastAxis(x, 2, 0) - kDoubledCoefficient * lastAxis(x, 1, 1)) +
           kSquaredCoefficient * lastAxis(x, 0, 2);
}

torch::Tensor magnitudeOnly(const torch::Tensor& x)
{
    return torch::fft::irfft(torch::fft::rfft(x).abs());
}

torch::Tensor esrLoss(const torch::Tensor& output, const torch::Tensor& target)
{
    // With a silent target the floor keeps the ratio finite, and the loss becomes the output
    // energy times 1e20.
    return (target - output).pow(2).sum() / (target.pow(2).sum() + kEnergyFloor);
}

torch::Tensor basicLoss(const torch::Tensor& output, const torch::Tensor& target)
{
    return esrLoss(twoTapPreEmphasis(output), twoTapPreEmphasis(target));
}

torch::Tensor fineLoss(const torch::Tensor& output, const torch::Tensor& target)
{
    return esrLoss(magnitudeOnly(doublePreEmphasis(output)),
                   magnitudeOnly(doublePreEmphasis(target)));
}

torch::Tensor selectLoss(const torch::Tensor& output, const torch::Tensor& target, int phaseCounter,
                         halvex::TrainMode mode)
{
    if (halvex::modeFacts(mode).impulseResponse)
    {
        return esrLoss(output, target);
    }
    // Any nonzero phaseCounter, negative included, selects fineLoss.
    return phaseCounter != 0 ? fineLoss(output, target) : basicLoss(output, target);
}

} // namespace drux
