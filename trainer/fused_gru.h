#pragma once

#include <torch/torch.h>

#include <utility>

namespace drux
{

// Hidden units of the trainer's GRU; the fused path is built for this size.
constexpr int kFusedGruHidden = 16;

// Bound on each hidden state's gradient as it travels back through time. A
// GRU without bias stays exactly at h = 0 through digital silence, and once
// training makes that state unstable (step Jacobian 0.5 I + 0.25 W_hn with a
// spectral radius above 1) the gradient grows by that radius every silent
// step and overflows within a few hundred steps, turning the weight
// gradients into inf x 0 = NaN. In training these gradients stay below about
// 0.03 until that happens, so the bound only cuts the explosion.
constexpr float kGruStateGradientLimit = 1.0f;

// A one-layer GRU of input size 1 and 16 hidden units followed by its linear
// read-out (16 -> 1, no bias), run over the whole sequence as one autograd
// node on the CPU with a hand-written back-propagation through time, so a
// training batch costs a few loops over the sequence instead of thousands of
// small tensor operations, and the 16 hidden values of every step never
// leave the node.
// It computes exactly what torch::nn::GRU followed by torch::nn::Linear
// computes, with libtorch's gate order (reset, update, new) and formulas:
//   r = sigmoid(W_ir x + b_ir + W_hr h + b_hr)
//   z = sigmoid(W_iz x + b_iz + W_hz h + b_hz)
//   n = tanh(W_in x + b_in + r * (W_hn h + b_hn))
//   h' = (1 - z) * n + z * h,   y = W_out h'
// input: float [B, T, 1] (batch first); h0: float [1, B, 16];
// weightIh [48, 1], weightHh [48, 16], readout [1, 16], biasIh and biasHh
// [48] or undefined (no bias). Back-propagation bounds each hidden state's
// gradient to +-stateGradientLimit (infinity: exactly libtorch's). Gives (read-out sequence [B, T, 1], final
// state [1, B, 16]) and gradients for every input that requires them.
std::pair<torch::Tensor, torch::Tensor>
fusedGru(const torch::Tensor& input, const torch::Tensor& h0, const torch::Tensor& weightIh,
         const torch::Tensor& weightHh, const torch::Tensor& readout,
         const torch::Tensor& biasIh = {}, const torch::Tensor& biasHh = {},
         float stateGradientLimit = kGruStateGradientLimit);

// Whether fusedGru can run on these tensors: CPU float tensors.
bool fusedGruSupports(const torch::Tensor& input, const torch::Tensor& weightHh);

} // namespace drux
