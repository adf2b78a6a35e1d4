#pragma once

#include <torch/torch.h>

namespace drux
{

// One training step: clears the gradients, back-propagates loss and lets the
// optimiser step, unless the loss or a gradient is not a finite number. Such
// a step would write NaN into the weights and the optimiser's moments, where
// it stays for the rest of the run; skipped, it costs one batch. Returns
// whether the step was taken.
bool stepWhenFinite(torch::optim::Optimizer& optimizer, const torch::Tensor& loss);

// Whether every parameter of module is a finite number. A step with a finite
// gradient can still carry a weight beyond single precision (a huge learning
// rate), and such weights are never saved.
bool parametersFinite(const torch::nn::Module& module);

} // namespace drux
