/*
 * Holds the libtorch side of the reference tests. It builds the library's fast tanh from tensor
 * operations and moves values between tensors and flat float vectors: appendTensor packs
 * parameters into a weight list in memory order, and toVector and toTensor convert in each
 * direction. A static initializer limits torch to one thread before any test runs.
 */
#include "tests/nam/torch_helpers.h"

namespace namtest
{

namespace
{
// The references are small; one torch thread per test process keeps parallel
// ctest runs from oversubscribing the machine.
const bool singleTorchThread = []
{
    // Runs once, during static initialization, before any reference tensor is computed.
    torch::set_num_threads(1);
    return true;
}();
} // namespace

// The same rational formula, in the same order of operations as the library. At x = 0 the
// numerator is 0 and the denominator is 2.4450665, so the result is exactly 0.
torch::Tensor fastTanhTorch(const torch::Tensor& x)
{
    const torch::Tensor a = x.abs();
    const torch::Tensor x2 = x * x;
    const torch::Tensor n =
        ((0.82122666f * a + 0.89322984f) * x2 + (2.4555075f * a + 2.4555075f)) * x;
    const torch::Tensor d = (0.8146427f * x * a + x).abs() * (x2 + 2.4450665f) + 2.4450665f;
    return n / d;
}

void appendTensor(std::vector<float>& weights, const torch::Tensor& tensor)
{
    // Detaching, making the tensor contiguous, converting to float32 and flattening means data_ptr
    // walks the values in memory order, whatever the source's layout or dtype.
    const torch::Tensor flat = tensor.detach().contiguous().to(torch::kFloat32).reshape({-1});
    const float* data = flat.data_ptr<float>();
    weights.insert(weights.end(), data, data + flat.numel());
}

std::vector<float> toVector(const torch::Tensor& tensor)
{
    std::vector<float> values;
    appendTensor(values, tensor);
    return values;
}

torch::Tensor toTensor(const std::vector<float>& values)
{
    // from_blob wraps the vector's memory without copying. The clone gives the returned tensor its
    // own storage, so it outlives the vector and no write ever reaches it.
    return torch::from_blob(const_cast<float*>(values.data()), {static_cast<long>(values.size())},
                            torch::kFloat32)
        .clone();
}

} // namespace namtest
