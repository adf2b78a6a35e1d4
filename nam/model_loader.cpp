#include "nam/model_loader.h"

#include "nam/activations.h"
#include "nam/convnet.h"
#include "nam/linear.h"
#include "nam/lstm.h"
#include "nam/model_limits.h"
#include "nam/wavenet.h"

#include "audio_file/regular_file.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <istream>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <streambuf>

namespace nam
{
namespace
{

using nlohmann::json;

const json& nullValue()
{
    static const json value;
    return value;
}

// A key lookup that treats a missing key as null; a lookup on a value that is
// not an object fails with the JSON library's own error.
const json& lookup(const json& object, const char* key)
{
    if (!object.is_object())
        return object[key]; // throws nlohmann's type error for non-objects
    auto found = object.find(key);
    return found == object.end() ? nullValue() : *found;
}

// An integer as the file gives it: a number (fractions truncated toward zero)
// or a boolean. Values beyond int are refused instead of wrapping.
int readInt(const json& value, const char* key)
{
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer())
    {
        const long long v =
            value.is_number_unsigned()
                ? static_cast<long long>(std::min<unsigned long long>(
                      value.get<unsigned long long>(), std::numeric_limits<long long>::max()))
                : value.get<long long>();
        if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())
            return static_cast<int>(v);
    }
    else if (value.is_number_float())
    {
        const double v = std::trunc(value.get<double>());
        if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())
            return static_cast<int>(v);
    }
    else
    {
        return value.get<int>(); // throws the library's type error
    }
    throw std::out_of_range(std::string("Model config value \"") + key +
                            "\" is out of range: " + value.dump());
}

// The objects keys are read from, as a refusal names them; null: the file's
// top level.
const char* const kConfig = "\"config\"";
const char* const kLayer = "a \"layers\" entry";
const char* const kMetadata = "\"metadata\"";

// The JSON library's type error again, with what is wrong said after its
// words: its own texts name neither the key nor the object.
[[noreturn]] void refuseWithReason(const json::type_error& error, const std::string& problem)
{
    std::string words = error.what();
    const size_t prefix = words.find("] ");
    if (prefix != std::string::npos)
        words.erase(0, prefix + 2); // create() puts the prefix back
    throw json::type_error::create(error.id, words + " (" + problem + ")", nullptr);
}

// Why reading key of object failed: the object is none, the key is missing,
// or its value is of the wrong type.
std::string keyProblem(const json& object, const char* key, const char* owner)
{
    if (!object.is_object())
    {
        if (owner == nullptr)
            return std::string("the file's top level is a JSON ") + object.type_name() +
                   ", not an object";
        return std::string(owner) +
               (object.is_null() ? " is missing or null"
                                 : std::string(" is a JSON ") + object.type_name()) +
               ", not an object";
    }
    const std::string named = std::string("the key \"") + key + "\"" +
                              (owner == nullptr ? "" : std::string(" of ") + owner);
    return named + (object.contains(key) ? " has the wrong type" : " is missing");
}

// read applied to key of object; a type error then names the key.
template <typename Read>
decltype(auto) readKey(const json& object, const char* key, const char* owner, Read read)
{
    try
    {
        return read(lookup(object, key));
    }
    catch (const json::type_error& error)
    {
        refuseWithReason(error, keyProblem(object, key, owner));
    }
}

template <typename T> T readValue(const json& object, const char* key, const char* owner)
{
    return readKey(object, key, owner, [](const json& value) { return value.get<T>(); });
}

int readIntKey(const json& object, const char* key, const char* owner = kConfig)
{
    return readKey(object, key, owner, [key](const json& value) { return readInt(value, key); });
}

std::vector<int> readIntArray(const json& object, const char* key, const char* owner = kConfig)
{
    return readKey(object, key, owner,
                   [key](const json& value)
                   {
                       if (!value.is_array())
                           return value.get<std::vector<int>>(); // the library's type error
                       std::vector<int> result;
                       result.reserve(value.size());
                       for (const json& element : value)
                           result.push_back(readInt(element, key));
                       return result;
                   });
}

std::unique_ptr<DSP> createLinear(const NamModelRecord& record)
{
    const int receptiveField = readIntKey(record.config, "receptive_field");
    const bool bias = readValue<bool>(record.config, "bias", kConfig);
    if (receptiveField < 0)
        throw std::runtime_error("Linear receptive_field must not be negative");
    return std::make_unique<Linear>(receptiveField, bias, record.weights,
                                    record.expectedSampleRate);
}

std::unique_ptr<DSP> createConvNet(const NamModelRecord& record, bool fastTanh)
{
    const int channels = readIntKey(record.config, "channels");
    const bool batchnorm = readValue<bool>(record.config, "batchnorm", kConfig);
    const std::vector<int> dilations = readIntArray(record.config, "dilations");
    const std::string activation = activations::activationNameFor(
        readValue<std::string>(record.config, "activation", kConfig), fastTanh);
    return std::make_unique<convnet::ConvNet>(channels, dilations, batchnorm, activation,
                                              record.weights, record.expectedSampleRate);
}

std::unique_ptr<DSP> createLstm(const NamModelRecord& record, bool fastTanh)
{
    const int numLayers = readIntKey(record.config, "num_layers");
    const int inputSize = readIntKey(record.config, "input_size");
    const int hiddenSize = readIntKey(record.config, "hidden_size");
    return std::make_unique<lstm::LSTM>(numLayers, inputSize, hiddenSize, record.weights,
                                        record.expectedSampleRate, fastTanh);
}

std::unique_ptr<DSP> createWaveNet(const NamModelRecord& record, bool fastTanh)
{
    const json& layers = readKey(record.config, "layers", kConfig,
                                 [](const json& value) -> const json&
                                 {
                                     if (!value.is_array() && !value.is_null())
                                         (void)value[size_t{0}]; // the library's type error
                                     return value;
                                 });
    std::vector<wavenet::WaveNetLayerGroupParams> groups;
    if (layers.is_array())
    {
        for (const json& entry : layers)
        {
            wavenet::WaveNetLayerGroupParams p;
            p.headBias = readValue<bool>(entry, "head_bias", kLayer);
            p.gated = readValue<bool>(entry, "gated", kLayer);
            p.activation = activations::activationNameFor(
                readValue<std::string>(entry, "activation", kLayer), fastTanh);
            p.dilations = readIntArray(entry, "dilations", kLayer);
            p.kernelSize = readIntKey(entry, "kernel_size", kLayer);
            p.channels = readIntKey(entry, "channels", kLayer);
            p.headSize = readIntKey(entry, "head_size", kLayer);
            p.conditionSize = readIntKey(entry, "condition_size", kLayer);
            p.inputSize = readIntKey(entry, "input_size", kLayer);
            groups.push_back(std::move(p));
        }
    }
    const bool withHead = !lookup(record.config, "head").is_null();
    const float headScale = readValue<float>(record.config, "head_scale", kConfig);
    return std::make_unique<wavenet::WaveNet>(groups, headScale, withHead, record.weights,
                                              record.expectedSampleRate);
}

// What the loader keeps of a .nam file: the top-level keys it reads, as JSON
// values, and the weights as floats. The other keys are walked past, not kept.
struct ModelFileContents
{
    json top; // an object holds only the keys read; any other top level, no elements
    bool hasWeights = false;
    std::vector<float> weights;
    std::optional<json::value_t> weightsType; // set: "weights" is no array but this
    std::optional<json::value_t> notANumber;  // set: the type of the first weight that is
                                              // neither a number nor a boolean
};

// Parses a .nam file into ModelFileContents as the JSON library hands out its
// values one by one (its SAX interface). A whole JSON document of a few
// megabytes takes gigabytes (each value, however small in the file, costs
// tens of bytes), so the document is never built: nesting is refused at its
// first level too deep, before the rest is read, and the values kept besides
// the weights are counted. The memory taken stays within a few times the
// file's size.
class ModelFileParser
{
public:
    explicit ModelFileParser(ModelFileContents& contents) : contents(contents)
    {
    }

    bool null()
    {
        return value(json());
    }
    bool boolean(bool v)
    {
        return value(json(v));
    }
    bool number_integer(json::number_integer_t v)
    {
        return value(json(v));
    }
    bool number_unsigned(json::number_unsigned_t v)
    {
        return value(json(v));
    }
    bool number_float(json::number_float_t v, const json::string_t&)
    {
        return value(json(v));
    }
    bool string(json::string_t& v)
    {
        return value(json(std::move(v)));
    }
    bool binary(json::binary_t&)
    {
        return true; // JSON text holds none
    }
    bool start_object(std::size_t)
    {
        return open(json::object());
    }
    bool start_array(std::size_t)
    {
        return open(json::array());
    }
    bool key(json::string_t& name)
    {
        pendingKey = std::move(name);
        return true;
    }
    bool end_object()
    {
        levels.pop_back();
        return true;
    }
    bool end_array()
    {
        levels.pop_back();
        return true;
    }
    template <typename Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error)
    {
        throw error; // the library's own parse error, as a whole-document parse gives it
    }

private:
    // What the values inside an open array or object are for.
    enum class Kind
    {
        TopObject, // the file's top-level object
        Kept,      // inside a kept value: kept too
        Weights,   // the "weights" array
        Skipped,   // walked past
    };
    struct Level
    {
        Kind kind;
        json* kept; // the array or object values are kept in
    };

    bool value(json&& v)
    {
        place(std::move(v));
        return true;
    }

    bool open(json&& container)
    {
        if (levels.size() >= static_cast<size_t>(limits::maxJsonDepth))
            throw std::runtime_error("Model file nests arrays and objects deeper than " +
                                     std::to_string(limits::maxJsonDepth) + " levels");
        levels.push_back(place(std::move(container)));
        return true;
    }

    // Puts a value where the loader keeps it, or nowhere; says what the
    // values inside it are for, when it is an array or an object.
    Level place(json&& v)
    {
        if (levels.empty())
        {
            const bool object = v.is_object();
            contents.top = std::move(v);
            return object ? Level{Kind::TopObject, &contents.top} : Level{Kind::Skipped, nullptr};
        }
        const Level& level = levels.back();
        switch (level.kind)
        {
        case Kind::TopObject:
            if (pendingKey == "weights")
            {
                // A repeated key counts as its last value, as in a parsed document.
                contents.hasWeights = true;
                contents.weights.clear();
                contents.notANumber.reset();
                contents.weightsType.reset();
                if (v.is_array())
                    return {Kind::Weights, nullptr};
                contents.weightsType = v.type();
                return {Kind::Skipped, nullptr};
            }
            if (pendingKey == "version" || pendingKey == "architecture" || pendingKey == "config" ||
                pendingKey == "metadata" || pendingKey == "sample_rate")
                return keep(*level.kept, std::move(v));
            return {Kind::Skipped, nullptr};
        case Kind::Weights:
            if (contents.notANumber)
                return {Kind::Skipped, nullptr}; // refused anyway
            if (v.is_number() || v.is_boolean())
                contents.weights.push_back(v.get<float>());
            else
                contents.notANumber = v.type();
            return {Kind::Skipped, nullptr};
        case Kind::Kept:
            return keep(*level.kept, std::move(v));
        case Kind::Skipped:
            break;
        }
        return {Kind::Skipped, nullptr};
    }

    Level keep(json& parent, json&& v)
    {
        if (++keptValues > limits::maxJsonValues)
            throw std::runtime_error("Model file holds more than " +
                                     std::to_string(limits::maxJsonValues) +
                                     " JSON values besides its weights");
        json* placed = nullptr;
        if (parent.is_array())
        {
            parent.push_back(std::move(v));
            placed = &parent.back();
        }
        else
        {
            placed = &(parent[pendingKey] = std::move(v));
        }
        return {Kind::Kept, placed};
    }

    ModelFileContents& contents;
    std::vector<Level> levels; // the open arrays and objects, outermost first
    std::string pendingKey;
    size_t keptValues = 0;
};

// The "weights" array as floats, refused as readModelWeights refuses it.
std::vector<float> takeWeights(ModelFileContents& contents)
{
    if (!contents.top.is_object() || !contents.hasWeights)
        throw std::runtime_error("Corrupted model file is missing weights.");
    try
    {
        // Values of the offending types give the library's own type errors.
        if (contents.weightsType)
            (void)json(*contents.weightsType).get<std::vector<float>>();
        if (contents.notANumber)
            (void)json(*contents.notANumber).get<float>();
    }
    catch (const json::type_error& error)
    {
        refuseWithReason(error, contents.weightsType
                                    ? "the key \"weights\" has the wrong type"
                                    : "\"weights\" holds a value that is not a number");
    }
    return std::move(contents.weights);
}

// Reads a string's bytes in place, where an istringstream would copy them;
// tellg works, as the refusal of text after the model needs.
class BytesBuffer : public std::streambuf
{
public:
    explicit BytesBuffer(std::string& bytes)
    {
        setg(bytes.data(), bytes.data(), bytes.data() + bytes.size());
    }

protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                     std::ios_base::openmode which) override
    {
        if (offset != 0 || direction != std::ios_base::cur || !(which & std::ios_base::in))
            return pos_type(off_type(-1));
        return pos_type(gptr() - eback());
    }
};

// What a path that is no regular file is, in a few words.
void refuseSampleRate(double rate)
{
    std::ostringstream text;
    text << "Model sample_rate " << rate << " is outside " << limits::minSampleRate << " ... "
         << limits::maxSampleRate << " Hz";
    throw std::runtime_error(text.str());
}

void checkSampleRate(double rate)
{
    // -1 stands for a file without a rate.
    if (rate == -1.0 || (rate >= limits::minSampleRate && rate <= limits::maxSampleRate))
        return;
    refuseSampleRate(rate);
}

// Each weight costs one multiply-add per sample in every architecture.
void checkWork(const NamModelRecord& record)
{
    if (record.weights.size() <= limits::maxWeights)
        return;
    throw std::runtime_error("Model has " + std::to_string(record.weights.size()) +
                             " weights, each used for every sample; rendering it would take "
                             "hours (the limit is " +
                             std::to_string(limits::maxWeights) + ")");
}

} // namespace

ModelVersion parseModelVersion(const std::string& version)
{
    const std::string line = version.substr(0, version.find('\n'));
    const size_t firstDot = line.find('.');
    const size_t secondDot =
        firstDot == std::string::npos ? std::string::npos : line.find('.', firstDot + 1);
    const std::string majorText = line.substr(0, firstDot);
    const std::string minorText = firstDot == std::string::npos
                                      ? std::string()
                                      : line.substr(firstDot + 1, secondDot - firstDot - 1);
    const std::string patchText =
        secondDot == std::string::npos ? std::string() : line.substr(secondDot + 1);

    auto toInt = [&version](const std::string& part)
    {
        try
        {
            return std::stoi(part);
        }
        catch (const std::invalid_argument&)
        {
            throw std::invalid_argument("Invalid version string: " + version);
        }
        catch (const std::out_of_range&)
        {
            throw std::out_of_range("Version string out of range: " + version);
        }
    };
    ModelVersion result;
    result.major = toInt(majorText);
    result.minor = toInt(minorText);
    result.patch = toInt(patchText);
    if (result.major < 0 || result.minor < 0 || result.patch < 0)
        throw std::invalid_argument("Negative version component: " + version);
    return result;
}

void checkModelVersion(const std::string& version)
{
    const ModelVersion parsed = parseModelVersion(version);
    if (parsed.major != 0 || parsed.minor != 5)
        throw std::runtime_error("Model config is an unsupported version " + version +
                                 ". Try either converting the model to a more recent version, "
                                 "or update your version of the NAM plugin.");
}

std::vector<float> readModelWeights(const json& modelFile)
{
    if (!modelFile.is_object() || !modelFile.contains("weights"))
        throw std::runtime_error("Corrupted model file is missing weights.");
    const json& weights = modelFile.at("weights");
    if (!weights.is_array())
        return weights.get<std::vector<float>>(); // throws the library's type error
    std::vector<float> result;
    result.reserve(weights.size());
    for (const json& value : weights)
        result.push_back(value.get<float>());
    return result;
}

std::pair<bool, double> readMetadataNumber(const NamModelRecord& record, const std::string& key)
{
    if (!record.metadata.is_object())
        return {false, 0.0};
    auto found = record.metadata.find(key);
    if (found == record.metadata.end() || found->is_null())
        return {false, 0.0};
    return {true, readValue<double>(record.metadata, key.c_str(), kMetadata)};
}

std::unique_ptr<DSP> createNamModel(const NamModelRecord& record, bool fastTanh)
{
    checkModelVersion(record.version);
    checkSampleRate(record.expectedSampleRate);
    std::pair<bool, double> loudness{false, 0.0};
    std::pair<bool, double> inputLevel{false, 0.0};
    std::pair<bool, double> outputLevel{false, 0.0};
    if (!record.metadata.is_null())
    {
        loudness = readMetadataNumber(record, "loudness");
        inputLevel = readMetadataNumber(record, "input_level_dbu");
        outputLevel = readMetadataNumber(record, "output_level_dbu");
    }

    std::unique_ptr<DSP> model;
    if (record.architecture == "Linear")
        model = createLinear(record);
    else if (record.architecture == "ConvNet")
        model = createConvNet(record, fastTanh);
    else if (record.architecture == "LSTM")
        model = createLstm(record, fastTanh);
    else if (record.architecture == "WaveNet")
        model = createWaveNet(record, fastTanh);
    else
        throw std::runtime_error("Unrecognized architecture");

    // Built within the size limits, the model is refused before its warm-up
    // when rendering would take hours.
    checkWork(record);
    model->hasLoudness = loudness.first;
    model->loudness = loudness.second;
    model->hasInputLevelDbu = inputLevel.first;
    model->inputLevelDbu = static_cast<float>(inputLevel.second);
    model->hasOutputLevelDbu = outputLevel.first;
    model->outputLevelDbu = static_cast<float>(outputLevel.second);
    model->warmUp();
    return model;
}

namespace
{

// The stream's one JSON value, parsed into what the loader keeps; only white
// space may follow it.
ModelFileContents parseModelFile(std::istream& stream)
{
    ModelFileContents contents;
    ModelFileParser parser(contents);
    json::sax_parse(stream, &parser, json::input_format_t::json, false);
    // The file is one JSON value: text after it (a second model, a copy cut
    // and pasted twice) leaves no telling which model was meant.
    stream >> std::ws;
    if (stream.peek() != std::char_traits<char>::eof())
        throw std::runtime_error("Model file has text after its JSON value, from byte " +
                                 std::to_string(static_cast<long long>(stream.tellg()) + 1));
    return contents;
}

// Checks the parsed file, fills record and builds the model.
std::unique_ptr<DSP> buildModel(ModelFileContents& contents, NamModelRecord& record, bool fastTanh)
{
    const json& modelFile = contents.top;
    const std::string version = readValue<std::string>(modelFile, "version", nullptr);
    checkModelVersion(version);
    std::vector<float> weights = takeWeights(contents);

    record.version = version;
    record.architecture = readValue<std::string>(modelFile, "architecture", nullptr);
    record.config = lookup(modelFile, "config");
    record.metadata = lookup(modelFile, "metadata");
    record.weights = std::move(weights);
    record.expectedSampleRate = modelFile.contains("sample_rate")
                                    ? readValue<double>(modelFile, "sample_rate", nullptr)
                                    : -1.0;
    // -1 stands for a file without a rate; a file that gives it is refused
    // like any other rate out of range.
    if (modelFile.contains("sample_rate") && record.expectedSampleRate == -1.0)
        refuseSampleRate(record.expectedSampleRate);
    return createNamModel(NamModelRecord(record), fastTanh);
}

} // namespace

std::unique_ptr<DSP> readNamModelStream(std::istream& stream, NamModelRecord& record, bool fastTanh)
{
    ModelFileContents contents = parseModelFile(stream);
    return buildModel(contents, record, fastTanh);
}

std::unique_ptr<DSP> readNamModelFile(const std::filesystem::path& modelPath,
                                      NamModelRecord& record, bool fastTanh)
{
    std::error_code error;
    if (!std::filesystem::exists(modelPath, error))
        throw std::runtime_error("Config file doesn't exist!\n");
    ModelFileContents contents;
    {
        // Only a regular file is read: a folder, a pipe or a device gives no
        // bytes, and the JSON parser's report of that is followed by what the
        // path is.
        std::string bytes;
        std::ifstream file;
        const halvex::OpenedFile opened = halvex::openRegularFile(modelPath.string(), file);
        const bool regular = opened.kind == halvex::FileKind::Regular;
        if (regular)
        {
            bytes.reserve(static_cast<size_t>(std::min(opened.size, limits::maxFileBytes)) + 65536);
            char chunk[65536];
            while (bytes.size() <= limits::maxFileBytes &&
                   (file.read(chunk, sizeof chunk) || file.gcount() > 0))
                bytes.append(chunk, static_cast<size_t>(file.gcount()));
            if (bytes.size() > limits::maxFileBytes)
                throw std::runtime_error("Model file is larger than " +
                                         std::to_string(limits::maxFileBytes >> 20) + " MB");
        }
        BytesBuffer buffer(bytes);
        std::istream stream(&buffer);
        try
        {
            contents = parseModelFile(stream);
        }
        catch (const json::parse_error& empty)
        {
            if (regular)
                throw;
            throw std::runtime_error(std::string(empty.what()) + " (the model file " +
                                     (opened.what.empty() ? "cannot be read: " + opened.reason
                                                          : "is " + opened.what +
                                                                ", not a regular file") +
                                     ")");
        }
    } // the file's bytes are freed before the model is built
    return buildModel(contents, record, fastTanh);
}

std::unique_ptr<DSP> loadNamModel(const std::filesystem::path& modelPath, bool fastTanh)
{
    NamModelRecord record;
    return readNamModelFile(modelPath, record, fastTanh);
}

} // namespace nam
