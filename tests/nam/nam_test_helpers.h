#pragma once

#include "nam/dsp.h"
#include "tests/support/test_support.h"

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace namtest
{

// A fresh folder under the system temp directory, removed with the object.
class TempFolder
{
public:
    std::filesystem::path path(const std::string& name) const
    {
        return scratch / name;
    }

private:
    ScratchFolder scratch;
};

// Writes the JSON value as a .nam file and returns its path.
std::filesystem::path writeNamFile(const TempFolder& folder, const nlohmann::json& model,
                                   const std::string& name = "model.nam");

// A minimal .nam object with the given architecture, config and weights.
nlohmann::json namFile(const std::string& architecture, const nlohmann::json& config,
                       const std::vector<float>& weights);

// Loads the model through a .nam file, with the fast tanh when asked.
std::unique_ptr<nam::DSP> loadFromJson(const nlohmann::json& model, bool fastTanh = false);

// Renders the signal through the model in blocks of blockLength.
std::vector<float> render(nam::DSP& model, const std::vector<float>& signal, int blockLength);

// Uniform noise in [-amplitude, amplitude], seeded.
std::vector<float> noise(size_t length, float amplitude, unsigned seed);

// Largest absolute difference, and the signal's largest absolute value.
float maxDifference(const std::vector<float>& a, const std::vector<float>& b);
float peak(const std::vector<float>& a);

} // namespace namtest
