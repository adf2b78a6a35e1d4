/*
 * Guards optimiser steps and saved weights against values that are not finite, testing each tensor
 * with torch::isfinite and reading the answer back as one boolean.
 */
#include "trainer/finite_step.h"

#include <cmath>

namespace drux
{

namespace
{

bool allFinite(const torch::Tensor& t)
{
    // An undefined tensor, such as the gradient of a parameter that took no part in the loss,
    // counts as finite.
    return !t.defined() || torch::isfinite(t).all().item<bool>();
}

} // namespace

bool parametersFinite(const torch::nn::Module& module)
{
    for (const auto& parameter : module.parameters())
    {
        if (!allFinite(parameter.detach()))
        {
            return false;
        }
    }
    return true;
}

bool stepWhenFinite(torch::optim::Optimizer& optimizer, const torch::Tensor& loss)
{
    // Gradients are cleared before the loss is checked, so a skipped step leaves no stale
    // gradients behind.
    optimizer.zero_grad();
    if (!std::isfinite(loss.item<float>()))
    {
        return false;
    }
    loss.backward();
    for (const auto& group : optimizer.param_groups())
    {
        for (const auto& parameter : group.params())
        {
            if (!allFinite(parameter.grad()))
            {
                return false;
            }
        }
    }
    optimizer.step();
    return true;
}

} // namespace drux
