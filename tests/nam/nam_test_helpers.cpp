#include "nam_test_helpers.h"

#include "nam/model_loader.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <stdexcept>
#include <unistd.h>

namespace namtest
{

namespace
{
// The references are small; one torch thread per test process keeps parallel
// ctest runs from oversubscribing the machine.
const bool singleTorchThread = []
{
    torch::set_num_threads(1);
    return true;
}();
} // namespace

std::filesystem::path writeNamFile(const TempFolder& folder, const nlohmann::json& model,
                                   const std::string& name)
{
    const std::filesystem::path file = folder.path(name);
    std::ofstream out(file, std::ios::binary);
    out << model.dump();
    return file;
}

nlohmann::json namFile(const std::string& architecture, const nlohmann::json& config,
                       const std::vector<float>& weights)
{
    return {{"version", "0.5.4"},
            {"architecture", architecture},
            {"config", config},
            {"weights", weights}};
}

std::unique_ptr<nam::DSP> loadFromJson(const nlohmann::json& model, bool fastTanh)
{
    TempFolder folder;
    return nam::loadNamModel(writeNamFile(folder, model), fastTanh);
}

std::vector<float> render(nam::DSP& model, const std::vector<float>& signal, int blockLength)
{
    std::vector<float> output(signal.size());
    for (size_t start = 0; start < signal.size(); start += blockLength)
    {
        const int n = static_cast<int>(std::min<size_t>(blockLength, signal.size() - start));
        model.processSamples(signal.data() + start, output.data() + start, n);
    }
    return output;
}

std::vector<float> noise(size_t length, float amplitude, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(-amplitude, amplitude);
    std::vector<float> values(length);
    for (float& v : values)
        v = distribution(generator);
    return values;
}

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
    return torch::from_blob(const_cast<float*>(values.data()), {static_cast<long>(values.size())},
                            torch::kFloat32)
        .clone();
}

float maxDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return INFINITY;
    float worst = 0.0f;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
}

float peak(const std::vector<float>& a)
{
    float worst = 0.0f;
    for (float v : a)
        worst = std::max(worst, std::fabs(v));
    return worst;
}

} // namespace namtest
