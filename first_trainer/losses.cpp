/*
 * Implements the pre-emphasis filter and the pre-emphasised error-to-signal loss.
 */
#include "first_trainer/losses.h"

namespace morvik
{

using torch::indexing::None;
using torch::indexing::Slice;

torch::Tensor preEmphasis(const torch::Tensor& x)
{
    // The first sample has no predecessor and passes through unfiltered; cat then rejoins it with
    // the filtered rest at full length.
    const torch::Tensor first = x.index({"...", Slice(0, 1)});
    const torch::Tensor rest =
        x.index({"...", Slice(1, None)}) - 0.9 * x.index({"...", Slice(0, -1)});
    return torch::cat({first, rest}, -1);
}

torch::Tensor preEmphasisEsrLoss(const torch::Tensor& output, const torch::Tensor& target)
{
    const torch::Tensor p = preEmphasis(target);
    const torch::Tensor q = preEmphasis(output);
    // The 1e-10 keeps a silent target from dividing by zero.
    return (p - q).pow(2).sum() / (p.pow(2).sum() + 1e-10);
}

} // namespace morvik
