/*
 * Gives the tests a short path from a JSON description to a running model and back to numbers to
 * compare. namFile builds the .nam object, writeNamFile stores it inside a TempFolder, and
 * loadFromJson hands that file to nam::loadNamModel before the folder goes away. render then feeds
 * a signal through the model block by block. noise, maxDifference and peak provide seeded inputs
 * and the measures the tests assert on.
 */
#include "tests/nam/nam_test_helpers.h"

#include "nam/model_loader.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <stdexcept>
#include <unistd.h>

namespace namtest
{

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
    // The folder and its file are deleted when this function returns, so the returned model must
    // not depend on the file still existing.
    TempFolder folder;
    return nam::loadNamModel(writeNamFile(folder, model), fastTanh);
}

std::vector<float> render(nam::DSP& model, const std::vector<float>& signal, int blockLength)
{
    std::vector<float> output(signal.size());
    // The last block is shorter when the length is not a multiple of blockLength: 200 samples in
    // blocks of 7 give 28 blocks of 7 and one of 4.
    for (size_t start = 0; start < signal.size(); start += blockLength)
    {
        const int n = static_cast<int>(std::min<size_t>(blockLength, signal.size() - start));
        model.processSamples(signal.data() + start, output.data() + start, n);
    }
    return output;
}

std::vector<float> noise(size_t length, float amplitude, unsigned seed)
{
    // A fixed seed gives the same sequence on every call within one build, so expected outputs can
    // be recomputed from the same input.
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(-amplitude, amplitude);
    std::vector<float> values(length);
    for (float& v : values)
        v = distribution(generator);
    return values;
}

float maxDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    // A length mismatch returns infinity so that any tolerance check on the result fails.
    if (a.size() != b.size())
        return INFINITY;
    float worst = 0.0f;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
}

float peak(const std::vector<float>& a)
{
    // Starts at zero, so an empty signal has a peak of 0.
    float worst = 0.0f;
    for (float v : a)
        worst = std::max(worst, std::fabs(v));
    return worst;
}

} // namespace namtest
