#pragma once

#include "nam/dsp.h"

#include <filesystem>
#include <istream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace nam
{

// What the reader collects from a .nam file before it builds the model.
struct NamModelRecord
{
    std::string version;
    std::string architecture;
    nlohmann::json config;
    nlohmann::json metadata;
    std::vector<float> weights;
    double expectedSampleRate = -1.0;
};

struct ModelVersion
{
    int major = 0;
    int minor = 0;
    int patch = 0;
};

// Loads a .nam file (JSON, version 0.5.x) into a warmed-up model. Never returns
// null: every failure is an exception (std::runtime_error and friends with fixed
// texts, or nlohmann::json's own parse and type errors, a type error followed
// by the key it concerns). A path that is no regular file gives the parse
// error for no text and says what the path is; text after the file's JSON
// value is refused. fastTanh gives the
// model the fast approximation wherever its file names "Tanh", and fast LSTM
// gates; it affects this model only.
std::unique_ptr<DSP> loadNamModel(const std::filesystem::path& modelPath, bool fastTanh = false);

// Reads and checks the file, fills record, returns the built model.
std::unique_ptr<DSP> readNamModelFile(const std::filesystem::path& modelPath,
                                      NamModelRecord& record, bool fastTanh = false);

// The same from a stream holding the file's bytes.
std::unique_ptr<DSP> readNamModelStream(std::istream& stream, NamModelRecord& record,
                                        bool fastTanh = false);

// "major.minor.patch", each read like std::stoi. Throws std::invalid_argument
// or std::out_of_range.
ModelVersion parseModelVersion(const std::string& version);

// Throws std::runtime_error unless the version is 0.5.x.
void checkModelVersion(const std::string& version);

// The "weights" array as floats; std::runtime_error when the key is missing.
std::vector<float> readModelWeights(const nlohmann::json& modelFile);

// Builds and warms up the model a record describes.
std::unique_ptr<DSP> createNamModel(const NamModelRecord& record, bool fastTanh = false);

// Whether the record's metadata holds a non-null key, and its value.
std::pair<bool, double> readMetadataNumber(const NamModelRecord& record, const std::string& key);

} // namespace nam
