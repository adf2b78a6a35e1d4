// The .nam loader: versions, keys, types, weight counts, refusals, metadata.
#include "tests/nam/nam_test_helpers.h"

#include "nam/convnet.h"
#include "nam/linear.h"
#include "nam/lstm.h"
#include "nam/model_loader.h"
#include "nam/wavenet.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <typeinfo>

using namespace namtest;
using nlohmann::json;

namespace
{

// Two taps with no bias need exactly two weights. LinearExact loads this file as it is, while a
// file with one weight fewer or one more is refused with the params-size message.
json linearFile()
{
    return namFile("Linear", {{"receptive_field", 2}, {"bias", false}}, {0.5f, 0.25f});
}

// Channels 2, dilations [1, 2, 4], no batch norm: 29 values.
json convNetFile(size_t weightCount = 29)
{
    // The default of 29 weights is the exact count for this config. The count cases pass 28 or 30
    // to cross that boundary. Every weight is 0.01, so the output is non-zero and the render check
    // can see it.
    return namFile(
        "ConvNet",
        {{"channels", 2}, {"dilations", {1, 2, 4}}, {"batchnorm", false}, {"activation", "Tanh"}},
        std::vector<float>(weightCount, 0.01f));
}

// One layer, hidden size 1: 16 values.
json lstmFile(size_t weightCount = 16)
{
    // The default of 16 is exact. LSTM refuses 15 weights but loads 17, because it ignores extras.
    // Those ignored extras still count against the one-million weight limit: lstmFile(1000000)
    // loads and lstmFile(1000001) is refused.
    return namFile("LSTM", {{"num_layers", 1}, {"input_size", 1}, {"hidden_size", 1}},
                   std::vector<float>(weightCount, 0.1f));
}

// Builds one layer-group object. condition_size is fixed at 1, activation is Tanh, the group is
// ungated and head_bias is on. The refusal cases chain groups with these values: each later
// group's channels must equal the previous head_size, and its input_size must equal the previous
// channels.
json waveNetGroup(int inputSize, int channels, int headSize, std::vector<int> dilations = {1, 2},
                  int kernelSize = 2)
{
    return {{"input_size", inputSize},   {"condition_size", 1},
            {"head_size", headSize},     {"channels", channels},
            {"kernel_size", kernelSize}, {"dilations", dilations},
            {"activation", "Tanh"},      {"gated", false},
            {"head_bias", true}};
}

// One group, channels 2, head size 1, kernel 2, dilations [1, 2]: 42 values.
json waveNetFile(size_t weightCount = 42)
{
    // head is null and head_scale is 1.0. WaveNetHeadScaleIsTheLastWeight shows that the last
    // weight, not this key, sets the scale. HeadScaleMissing shows the key must still be present
    // as a number.
    return namFile("WaveNet",
                   {{"layers", {waveNetGroup(1, 2, 1)}}, {"head", nullptr}, {"head_scale", 1.0}},
                   std::vector<float>(weightCount, 0.01f));
}

// Each non-Loads value matches exactly one catch clause in expectOutcome. Loads means loading and
// an eight-sample render threw nothing. An exception of any other type escapes, and gtest reports
// it as a failure.
enum class Outcome
{
    Loads,
    RuntimeError,
    InvalidArgument,
    OutOfRange,
    JsonTypeError,
    JsonParseError,
};

// One parameterised case. It is built fresh for each test run, so no case can change another's
// JSON.
struct LoaderCase
{
    // Becomes the test-name suffix through the name generator of each instantiation, so it holds
    // only letters and digits.
    std::string name;
    // Called once per run inside GivesItsOutcome. Building the document lazily keeps every case
    // independent of the others.
    std::function<json()> file;
    Outcome outcome;
    // An empty string for RuntimeError skips the message check. LstmOneShort relies on this
    // because its message is not pinned.
    std::string text; // exact text, or for the JSON library's errors a part of it
};

// Loads the file and checks the exception's type and text.
void expectOutcome(const std::filesystem::path& path, Outcome outcome, const std::string& text)
{
    try
    {
        // Every failure the cases expect must surface here or in the render below as one of the
        // caught exception types.
        const std::unique_ptr<nam::DSP> model = nam::loadNamModel(path);
        // ASSERT returns from this void helper, so the render never runs on a null model.
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(outcome, Outcome::Loads) << "loaded, expected: " << text;
        // Rendering eight samples makes a model that loads but fails on first use fall into the
        // same catch clauses.
        float in[8] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f}, out[8];
        model->processSamples(in, out, 8);
    }
    catch (const nlohmann::json::type_error& e)
    {
        EXPECT_EQ(outcome, Outcome::JsonTypeError) << e.what();
        // A substring match, because the library puts its own identifier before the message. The
        // case texts show the loader keeps the library's exception type and appends which key
        // failed.
        EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    }
    catch (const nlohmann::json::parse_error& e)
    {
        EXPECT_EQ(outcome, Outcome::JsonParseError) << e.what();
        EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_EQ(outcome, Outcome::InvalidArgument) << e.what();
        // Messages thrown by the loader itself are compared in full, so any change in their
        // wording breaks the matching case.
        EXPECT_EQ(e.what(), text);
    }
    catch (const std::out_of_range& e)
    {
        EXPECT_EQ(outcome, Outcome::OutOfRange) << e.what();
        EXPECT_EQ(e.what(), text);
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(outcome, Outcome::RuntimeError) << e.what();
        // Only RuntimeError accepts an empty expected text as meaning any message.
        if (!text.empty())
        {
            EXPECT_EQ(e.what(), text);
        }
    }
}

// The file arrives by value, so the helper JSON is never changed in place. A pointer write
// replaces an existing value or adds a missing key, as "/metadata" and "/sample_rate" do on
// linearFile.
json with(json file, const json::json_pointer& where, const json& value)
{
    file[where] = value;
    return file;
}

json without(json file, const json::json_pointer& where)
{
    // Erases the last token from its parent object. For example, "/config/head" removes head from
    // config and leaves every other key in place.
    file[where.parent_pointer()].erase(where.back());
    return file;
}

// The suffix of every unsupported-version message, placed after the version string itself.
const std::string unsupported =
    ". Try either converting the model to a more recent version, or update your version of "
    "the NAM plugin.";

json versioned(const std::string& version)
{
    // Only the version changes, and the rest of the Linear file is valid. The version alone
    // therefore decides each outcome in the Versions suite.
    return with(linearFile(), "/version"_json_pointer, version);
}

// Found by gtest through argument-dependent lookup, because it shares the anonymous namespace with
// LoaderCase. Failure output then shows the case name instead of a byte dump of a struct that
// holds a std::function.
void PrintTo(const LoaderCase& c, std::ostream* out)
{
    *out << c.name;
}

// An empty fixture. The Versions, KeysAndTypes, WeightCounts, Refusals and Limits suites all
// instantiate GivesItsOutcome on it.
class LoaderCases : public ::testing::TestWithParam<LoaderCase>
{
};

} // namespace

TEST_P(LoaderCases, GivesItsOutcome)
{
    // Each case writes into its own TempFolder, so cases never share a path.
    TempFolder folder;
    expectOutcome(writeNamFile(folder, GetParam().file()), GetParam().outcome, GetParam().text);
}

// Three-part 0.5.x versions load, and so do four parts and a suffix after the patch number. Two
// parts or an empty string is invalid. Minor 6 or major 1 is unsupported. A negative component is
// invalid, but "-0" counts as zero and loads. A component that overflows is out of range.
INSTANTIATE_TEST_SUITE_P(
    Versions, LoaderCases,
    ::testing::Values(
        LoaderCase{"v054", [] { return versioned("0.5.4"); }, Outcome::Loads, ""},
        LoaderCase{"v05", [] { return versioned("0.5"); }, Outcome::InvalidArgument,
                   "Invalid version string: 0.5"},
        LoaderCase{"Empty", [] { return versioned(""); }, Outcome::InvalidArgument,
                   "Invalid version string: "},
        LoaderCase{"v060", [] { return versioned("0.6.0"); }, Outcome::RuntimeError,
                   "Model config is an unsupported version 0.6.0" + unsupported},
        LoaderCase{"v150", [] { return versioned("1.5.0"); }, Outcome::RuntimeError,
                   "Model config is an unsupported version 1.5.0" + unsupported},
        LoaderCase{"FourParts", [] { return versioned("0.5.0.1"); }, Outcome::Loads, ""},
        LoaderCase{"Beta", [] { return versioned("0.5.7-beta"); }, Outcome::Loads, ""},
        LoaderCase{"NegativeMinor", [] { return versioned("0.-5.0"); }, Outcome::InvalidArgument,
                   "Negative version component: 0.-5.0"},
        LoaderCase{"MinusZero", [] { return versioned("-0.5.0"); }, Outcome::Loads, ""},
        LoaderCase{"Huge", [] { return versioned("0.5.99999999999"); }, Outcome::OutOfRange,
                   "Version string out of range: 0.5.99999999999"}),
    [](const auto& info) { return info.param.name; });

// Each case breaks one key in an otherwise valid file. Booleans and fractions pass as numbers:
// receptive_field 2.9 loads with the two existing weights, so it is truncated to 2. TopLevelString
// checks only the loader's appended words. DilationsNull and HeadScaleMissing check only the
// library's words.
INSTANTIATE_TEST_SUITE_P(
    KeysAndTypes, LoaderCases,
    ::testing::Values(
        // The library's words, then which key is missing or of the wrong type.
        LoaderCase{"NoVersion", [] { return without(linearFile(), "/version"_json_pointer); },
                   Outcome::JsonTypeError,
                   "type must be string, but is null (the key \"version\" is missing)"},
        LoaderCase{"VersionNumber", [] { return with(linearFile(), "/version"_json_pointer, 0.5); },
                   Outcome::JsonTypeError,
                   "type must be string, but is number (the key \"version\" has the wrong type)"},
        LoaderCase{"NoWeights", [] { return without(linearFile(), "/weights"_json_pointer); },
                   Outcome::RuntimeError, "Corrupted model file is missing weights."},
        LoaderCase{"WeightsString",
                   [] { return with(linearFile(), "/weights"_json_pointer, "0.5"); },
                   Outcome::JsonTypeError,
                   "type must be array, but is string (the key \"weights\" has the wrong type)"},
        LoaderCase{"WeightElementString",
                   [] { return with(linearFile(), "/weights/1"_json_pointer, "x"); },
                   Outcome::JsonTypeError,
                   "type must be number, but is string (\"weights\" holds a value that is not a "
                   "number)"},
        LoaderCase{"NoArchitecture",
                   [] { return without(linearFile(), "/architecture"_json_pointer); },
                   Outcome::JsonTypeError,
                   "type must be string, but is null (the key \"architecture\" is missing)"},
        LoaderCase{"LowerCaseArchitecture",
                   [] { return with(linearFile(), "/architecture"_json_pointer, "linear"); },
                   Outcome::RuntimeError, "Unrecognized architecture"},
        LoaderCase{"NoConfig", [] { return without(linearFile(), "/config"_json_pointer); },
                   Outcome::JsonTypeError,
                   "cannot use operator[] with a string argument with null (\"config\" is "
                   "missing or null, not an object)"},
        LoaderCase{"ConfigArray",
                   [] { return with(linearFile(), "/config"_json_pointer, json::array()); },
                   Outcome::JsonTypeError,
                   "cannot use operator[] with a string argument with array (\"config\" is a "
                   "JSON array, not an object)"},
        LoaderCase{"NoReceptiveField",
                   [] { return without(linearFile(), "/config/receptive_field"_json_pointer); },
                   Outcome::JsonTypeError,
                   "type must be number, but is null (the key \"receptive_field\" of \"config\" "
                   "is missing)"},
        LoaderCase{"BiasNumber", [] { return with(linearFile(), "/config/bias"_json_pointer, 1); },
                   Outcome::JsonTypeError,
                   "type must be boolean, but is number (the key \"bias\" of \"config\" has the "
                   "wrong type)"},
        LoaderCase{"ReceptiveFieldBoolean",
                   []
                   {
                       // true is read as a receptive field of 1, so the model needs one weight.
                       json f = with(linearFile(), "/config/receptive_field"_json_pointer, true);
                       // Cuts the weights to the single value that one tap takes.
                       return with(f, "/weights"_json_pointer, {0.5});
                   },
                   Outcome::Loads, ""},
        LoaderCase{"ReceptiveFieldFraction",
                   [] { return with(linearFile(), "/config/receptive_field"_json_pointer, 2.9); },
                   Outcome::Loads, ""},
        LoaderCase{"SampleRateNull",
                   [] { return with(linearFile(), "/sample_rate"_json_pointer, nullptr); },
                   Outcome::JsonTypeError,
                   "type must be number, but is null (the key \"sample_rate\" has the wrong type)"},
        LoaderCase{"TopLevelArray",
                   [] {
                       // A valid JSON value that is not an object. Indexing it by key fails before
                       // any model key is read.
                       return json::array({1, 2});
                   },
                   Outcome::JsonTypeError,
                   "cannot use operator[] with a string argument with array (the file's top level "
                   "is a JSON array, not an object)"},
        LoaderCase{"TopLevelString", [] { return json("0.5.4"); }, Outcome::JsonTypeError,
                   "(the file's top level is a JSON string, not an object)"},
        LoaderCase{
            "LayersObject",
            [] { return with(waveNetFile(), "/config/layers"_json_pointer, json::object()); },
            Outcome::JsonTypeError,
            "cannot use operator[] with a numeric argument with object (the key \"layers\" of "
            "\"config\" has the wrong type)"},
        LoaderCase{"DilationsNull",
                   [] { return with(convNetFile(), "/config/dilations"_json_pointer, nullptr); },
                   Outcome::JsonTypeError, "type must be array, but is null"},
        LoaderCase{"ChannelsHuge",
                   [] { return with(convNetFile(), "/config/channels"_json_pointer, 1e30); },
                   Outcome::OutOfRange, "Model config value \"channels\" is out of range: 1e+30"},
        LoaderCase{"MetadataLoudnessString",
                   [] {
                       // Adds a metadata object. A non-number loudness is refused, although the
                       // metadata test shows that a null value and unknown keys are accepted.
                       return with(linearFile(), "/metadata"_json_pointer, {{"loudness", "loud"}});
                   },
                   Outcome::JsonTypeError,
                   "type must be number, but is string (the key \"loudness\" of \"metadata\" has "
                   "the wrong type)"}),
    [](const auto& info) { return info.param.name; });

// The architectures check counts differently. Linear and ConvNet refuse both short and long files.
// LSTM refuses a short file and ignores extras. WaveNet refuses a short file as "expects more" and
// a long one by naming how many it assigned. Batch norm raises the ConvNet count from 29 to 50,
// and gating raises the WaveNet count from 42 to 66.
INSTANTIATE_TEST_SUITE_P(
    WeightCounts, LoaderCases,
    ::testing::Values(
        LoaderCase{"LinearExact", [] { return linearFile(); }, Outcome::Loads, ""},
        LoaderCase{"LinearOneShort",
                   [] { return with(linearFile(), "/weights"_json_pointer, {0.5}); },
                   Outcome::RuntimeError,
                   "Params vector does not match expected size based on architecture parameters"},
        LoaderCase{"LinearOneLong",
                   [] {
                       // One value more than the two taps take.
                       return with(linearFile(), "/weights"_json_pointer, {0.5, 0.2, 0.1});
                   },
                   Outcome::RuntimeError,
                   "Params vector does not match expected size based on architecture parameters"},
        LoaderCase{"ConvNetExact", [] { return convNetFile(29); }, Outcome::Loads, ""},
        LoaderCase{"ConvNetOneShort", [] { return convNetFile(28); }, Outcome::RuntimeError,
                   "Didn't touch all the weights when initializing ConvNet\nthe architecture "
                   "takes 29 weights; the file holds 28."},
        LoaderCase{"ConvNetOneLong", [] { return convNetFile(30); }, Outcome::RuntimeError,
                   "Didn't touch all the weights when initializing ConvNet\nthe architecture "
                   "takes 29 weights; the file holds 30."},
        LoaderCase{"ConvNetBatchnorm",
                   []
                   {
                       // With batch norm on, the same three stages need 50 weights, so the file is
                       // built with 50.
                       json f = with(convNetFile(50), "/config/batchnorm"_json_pointer, true);
                       return f;
                   },
                   Outcome::Loads, ""},
        LoaderCase{"ConvNetBatchnormOneShort",
                   [] { return with(convNetFile(49), "/config/batchnorm"_json_pointer, true); },
                   Outcome::RuntimeError,
                   "Didn't touch all the weights when initializing ConvNet\nthe architecture "
                   "takes 50 weights; the file holds 49."},
        LoaderCase{"LstmExact", [] { return lstmFile(16); }, Outcome::Loads, ""},
        LoaderCase{"LstmOneShort", [] { return lstmFile(15); }, Outcome::RuntimeError, ""},
        LoaderCase{"LstmOneLongIsIgnored", [] { return lstmFile(17); }, Outcome::Loads, ""},
        LoaderCase{"WaveNetExact", [] { return waveNetFile(42); }, Outcome::Loads, ""},
        LoaderCase{"WaveNetOneShort", [] { return waveNetFile(41); }, Outcome::RuntimeError,
                   "Weight mismatch: provided 41 weights, but the model expects more."},
        LoaderCase{"WaveNetOneLong", [] { return waveNetFile(43); }, Outcome::RuntimeError,
                   "Weight mismatch: assigned 42 weights, but 43 were provided."},
        LoaderCase{"WaveNetGated",
                   []
                   { return with(waveNetFile(66), "/config/layers/0/gated"_json_pointer, true); },
                   Outcome::Loads, ""},
        LoaderCase{"WaveNetGatedOneShort",
                   []
                   { return with(waveNetFile(65), "/config/layers/0/gated"_json_pointer, true); },
                   Outcome::RuntimeError,
                   "Weight mismatch: provided 65 weights, but the model expects more."}),
    [](const auto& info) { return info.param.name; });

// Config values that parse but that the loader refuses with its own messages. An absent head
// loads, but an object head is refused. Activation names are case-sensitive, so "tanh" fails where
// "Tanh" works.
INSTANTIATE_TEST_SUITE_P(
    Refusals, LoaderCases,
    ::testing::Values(
        LoaderCase{"HeadNotNull",
                   [] { return with(waveNetFile(), "/config/head"_json_pointer, json::object()); },
                   Outcome::RuntimeError, "Head not implemented!"},
        LoaderCase{"HeadAbsent", [] { return without(waveNetFile(), "/config/head"_json_pointer); },
                   Outcome::Loads, ""},
        LoaderCase{"HeadScaleMissing",
                   [] { return without(waveNetFile(), "/config/head_scale"_json_pointer); },
                   Outcome::JsonTypeError, "type must be number, but is null"},
        LoaderCase{"ConvNetUnknownActivation",
                   [] { return with(convNetFile(), "/config/activation"_json_pointer, "tanh"); },
                   Outcome::RuntimeError, "Unknown activation \"tanh\""},
        LoaderCase{
            "WaveNetUnknownActivation",
            [] { return with(waveNetFile(), "/config/layers/0/activation"_json_pointer, "Swish"); },
            Outcome::RuntimeError, "WaveNet layer group 0: unknown activation \"Swish\""},
        LoaderCase{"LinearNegativeReceptiveField",
                   [] { return with(linearFile(), "/config/receptive_field"_json_pointer, -3); },
                   Outcome::RuntimeError, "Linear receptive_field must not be negative"},
        LoaderCase{"ConvNetEmptyDilations",
                   []
                   {
                       // The expected message is the dilation refusal rather than a weight
                       // mismatch, so the weight count given here does not decide the outcome.
                       json f =
                           with(convNetFile(3), "/config/dilations"_json_pointer, json::array());
                       return f;
                   },
                   Outcome::RuntimeError, "ConvNet needs at least one dilation"},
        LoaderCase{"ConvNetNegativeDilation",
                   [] {
                       // The bad value sits in the middle of the list, and the message names that
                       // value. This shows each dilation is checked, not only the first one.
                       return with(convNetFile(), "/config/dilations"_json_pointer, {4, -1, 2});
                   },
                   Outcome::RuntimeError, "ConvNet dilation -1 is outside 0 ... 65536"},
        LoaderCase{
            "ConvNetGiantDilation",
            [] {
                // Far above the 65536 cap, so it is refused before the receptive field is summed.
                return with(convNetFile(), "/config/dilations"_json_pointer, {1, 2, 1000000000});
            },
            Outcome::RuntimeError, "ConvNet dilation 1000000000 is outside 0 ... 65536"},
        LoaderCase{"WaveNetEmptyLayers",
                   []
                   { return with(waveNetFile(1), "/config/layers"_json_pointer, json::array()); },
                   Outcome::RuntimeError, "WaveNet needs at least one layer group"},
        LoaderCase{"WaveNetLayersAbsent",
                   [] { return without(waveNetFile(1), "/config/layers"_json_pointer); },
                   Outcome::RuntimeError, "WaveNet needs at least one layer group"},
        LoaderCase{"WaveNetEmptyDilations",
                   [] {
                       return with(waveNetFile(), "/config/layers/0/dilations"_json_pointer,
                                   json::array());
                   },
                   Outcome::RuntimeError, "WaveNet layer group 0: dilations must not be empty"},
        LoaderCase{"WaveNetInputSize2",
                   []
                   { return with(waveNetFile(), "/config/layers/0/input_size"_json_pointer, 2); },
                   Outcome::RuntimeError, "WaveNet layer group 0: input_size must be 1, got 2"},
        LoaderCase{
            "WaveNetConditionSize2",
            [] { return with(waveNetFile(), "/config/layers/0/condition_size"_json_pointer, 2); },
            Outcome::RuntimeError, "WaveNet layer group 0: condition_size must be 1, got 2"},
        LoaderCase{"WaveNetLastHeadSize0",
                   []
                   { return with(waveNetFile(40), "/config/layers/0/head_size"_json_pointer, 0); },
                   Outcome::RuntimeError,
                   "WaveNet layer group 0: head_size of the last group must be at least 1"},
        LoaderCase{"WaveNetChannelMismatch",
                   []
                   {
                       json f = waveNetFile();
                       // The first group's head_size is 3 and the second group's channels is 4, so
                       // the chain breaks between them. The message is matched exactly as the
                       // loader writes it.
                       f["config"]["layers"] = {waveNetGroup(1, 2, 3), waveNetGroup(2, 4, 1)};
                       return f;
                   },
                   Outcome::RuntimeError,
                   "channels of layer 1 (4) doesn't match head_size of preceding layer (3!\n"},
        LoaderCase{"WaveNetSecondInputSizeWrong",
                   []
                   {
                       json f = waveNetFile();
                       // The second group's channels of 3 match the first head_size, so the
                       // channel check passes. Its input_size of 1 then fails because it must
                       // equal the first group's 2 channels.
                       f["config"]["layers"] = {waveNetGroup(1, 2, 3), waveNetGroup(1, 3, 1)};
                       return f;
                   },
                   Outcome::RuntimeError, "WaveNet layer group 1: input_size must be 2, got 1"},
        LoaderCase{"LstmInputSize2",
                   [] { return with(lstmFile(20), "/config/input_size"_json_pointer, 2); },
                   Outcome::RuntimeError,
                   "LSTM input_size must be 1 (the model takes one sample), got 2"},
        LoaderCase{"LstmZeroHidden",
                   [] { return with(lstmFile(), "/config/hidden_size"_json_pointer, 0); },
                   Outcome::RuntimeError, "LSTM hidden_size must be at least 1"},
        LoaderCase{"LstmNegativeLayers",
                   [] { return with(lstmFile(), "/config/num_layers"_json_pointer, -1); },
                   Outcome::RuntimeError, "LSTM sizes must not be negative"},
        // Kernel 2 and one dilation give R = 1 + d; 65024 fits a 512-sample
        // warm-up block, 65025 does not.
        LoaderCase{"WaveNetFieldFits",
                   []
                   {
                       json f = waveNetFile(10);
                       // Dilation 65023 gives R = 65024. That is exactly the 65536-sample buffer
                       // minus the 512-sample block, so the model loads.
                       f["config"]["layers"] = {waveNetGroup(1, 1, 1, {65023})};
                       return f;
                   },
                   Outcome::Loads, ""},
        LoaderCase{"WaveNetFieldTooLong",
                   []
                   {
                       json f = waveNetFile(10);
                       // Dilation 65024 gives R = 65025, one sample more than 65536 − 512. This is
                       // refused with the buffer message and not a weight mismatch: ten weights
                       // suit this one-channel group.
                       f["config"]["layers"] = {waveNetGroup(1, 1, 1, {65024})};
                       return f;
                   },
                   Outcome::RuntimeError,
                   "Asked to accept a buffer of 512 samples, but the buffer is too short "
                   "(65536) to get out of the recptive field (65025); copy errors could "
                   "occur!\n"}),
    [](const auto& info) { return info.param.name; });

namespace
{

json withSampleRate(double rate)
{
    // Uses LSTM because its warm-up scales with the rate. 48000 Hz gives 24000 warm-up samples, so
    // absurd rates would mean a very long warm-up at load time.
    return with(lstmFile(), "/sample_rate"_json_pointer, rate);
}

std::string rateOutside(const std::string& rate)
{
    // Callers pass the rate as the loader prints it, for example "1e+10" for 1e10.
    return "Model sample_rate " + rate + " is outside 8000 ... 768000 Hz";
}

// Kernel-1 WaveNet layers of one channel: each keeps 256 KB of history.
json waveNetOfLayers(int layers)
{
    json f = waveNetFile();
    // Every layer has kernel 1 and dilation 1, so the count of layers alone sets the buffer size.
    // At 256 KB each, 64 layers take 16 MB and load, while 4000 layers take 1000 MB against the
    // 512 MB limit.
    f["config"]["layers"] = {waveNetGroup(1, 1, 1, std::vector<int>(layers, 1), 1)};
    // Five weights per layer plus four more. For example, 64 layers need 324.
    f["weights"] = std::vector<float>(5 * static_cast<size_t>(layers) + 4, 0.01f);
    return f;
}

json convNetOf(int channels, std::vector<int> dilations)
{
    // Every caller passes at least one dilation, and the count formula needs that: stages − 1 is
    // unsigned.
    const size_t stages = dilations.size();
    json f = convNetFile();
    f["config"]["channels"] = channels;
    f["config"]["dilations"] = dilations;
    const size_t c = static_cast<size_t>(channels);
    // 3c + (stages − 1)(2c² + c) + c + 1. With c = 2 and three stages this gives 6 + 2·10 + 2 + 1
    // = 29, matching convNetFile. With c = 1 and dilations {65535, 1} it gives 8.
    f["weights"] = std::vector<float>(3 * c + (stages - 1) * (2 * c * c + c) + c + 1, 0.01f);
    return f;
}

// One layer, input size 1: 4H(1 + H) gate weights, 4H biases, 2H initial
// states and H + 1 head values.
json lstmOf(int hidden)
{
    json f = with(lstmFile(), "/config/hidden_size"_json_pointer, hidden);
    const size_t h = static_cast<size_t>(hidden);
    // H = 1 gives 8 + 7 + 1 = 16, matching lstmFile. H = 1400 gives 7845600 + 9800 + 1 = 7855401,
    // the count in the refusal. H = 256 gives 264961, under one million.
    f["weights"] = std::vector<float>(4 * h * (1 + h) + 7 * h + 1, 0.0f); // short as text
    return f;
}

json linearOf(int taps)
{
    json f = with(linearFile(), "/config/receptive_field"_json_pointer, taps);
    // One weight per tap and no bias, so the taps set both the receptive field and the weight
    // count. 65536 loads and 65537 is refused.
    f["weights"] = std::vector<float>(static_cast<size_t>(taps), 0.001f);
    return f;
}

} // namespace

// Sizes no real model reaches are refused before anything is allocated.
INSTANTIATE_TEST_SUITE_P(
    Limits, LoaderCases,
    ::testing::Values(
        LoaderCase{"Rate8000", [] { return withSampleRate(8000); }, Outcome::Loads, ""},
        LoaderCase{"Rate768000", [] { return withSampleRate(768000); }, Outcome::Loads, ""},
        // -1 stands for "no rate" only when the key is absent.
        LoaderCase{"RateMinusOneGiven", [] { return withSampleRate(-1); }, Outcome::RuntimeError,
                   rateOutside("-1")},
        LoaderCase{"Rate0", [] { return withSampleRate(0); }, Outcome::RuntimeError,
                   rateOutside("0")},
        LoaderCase{"Rate1", [] { return withSampleRate(1); }, Outcome::RuntimeError,
                   rateOutside("1")},
        LoaderCase{"RateNegative", [] { return withSampleRate(-44100); }, Outcome::RuntimeError,
                   rateOutside("-44100")},
        LoaderCase{"Rate7999", [] { return withSampleRate(7999); }, Outcome::RuntimeError,
                   rateOutside("7999")},
        // An LSTM would warm up for two billion samples at this rate.
        LoaderCase{"Rate1e10", [] { return withSampleRate(1e10); }, Outcome::RuntimeError,
                   rateOutside("1e+10")},
        LoaderCase{"Rate1e12", [] { return withSampleRate(1e12); }, Outcome::RuntimeError,
                   rateOutside("1e+12")},
        LoaderCase{"LinearLongestField", [] { return linearOf(65536); }, Outcome::Loads, ""},
        // Every weight costs a multiply-add per sample: a big LSTM is slow but
        // real, a huge one would convert for hours.
        LoaderCase{"Lstm256", [] { return lstmOf(256); }, Outcome::Loads, ""},
        LoaderCase{"Lstm1400", [] { return lstmOf(1400); }, Outcome::RuntimeError,
                   "Model has 7855401 weights, each used for every sample; rendering it would "
                   "take hours (the limit is 1000000)"},
        LoaderCase{"WeightsAtTheLimit", [] { return lstmFile(1000000); }, Outcome::Loads, ""},
        LoaderCase{"OneWeightBeyondTheLimit", [] { return lstmFile(1000001); },
                   Outcome::RuntimeError,
                   "Model has 1000001 weights, each used for every sample; rendering it would "
                   "take hours (the limit is 1000000)"},
        LoaderCase{"LinearFieldBeyondLimit", [] { return linearOf(65537); }, Outcome::RuntimeError,
                   "Linear receptive field of 65537 samples exceeds the limit of 65536"},
        LoaderCase{"ConvNetFieldBeyondLimit",
                   [] {
                       // The receptive field is 1 plus the sum of the dilations: 1 + 65535 + 1 =
                       // 65537, one past the limit. A thousand stages of 65536 give 65536001 the
                       // same way.
                       return convNetOf(1, {65535, 1});
                   },
                   Outcome::RuntimeError,
                   "ConvNet receptive field of 65537 samples exceeds the limit of 65536"},
        // A thousand stages of the largest single dilation.
        LoaderCase{"ConvNetManyLongStages",
                   [] { return convNetOf(1, std::vector<int>(1000, 65536)); },
                   Outcome::RuntimeError,
                   "ConvNet receptive field of 65536001 samples exceeds the limit of 65536"},
        // 4097 channels x 32768 columns of history per stage.
        LoaderCase{"ConvNetBuffersBeyondLimit", [] { return convNetOf(4097, {1}); },
                   Outcome::RuntimeError,
                   "ConvNet buffers would take 513 MB, beyond the limit of 512 MB"},
        LoaderCase{"WaveNetManyLayersFit", [] { return waveNetOfLayers(64); }, Outcome::Loads, ""},
        LoaderCase{"WaveNetManyLayersBeyondLimit", [] { return waveNetOfLayers(4000); },
                   Outcome::RuntimeError,
                   "WaveNet buffers would take 1000 MB, beyond the limit of 512 MB"},
        LoaderCase{"WaveNetFieldsAddUp",
                   []
                   {
                       json f = waveNetFile(19);
                       // Each group alone has R = 1 + 39999 = 40000, which fits. Together the
                       // fields add to 1 + 39999 + 39999 = 79999, so the limit applies to the
                       // whole model, not to each group.
                       f["config"]["layers"] = {waveNetGroup(1, 1, 1, {39999}),
                                                waveNetGroup(1, 1, 1, {39999})};
                       return f;
                   },
                   Outcome::RuntimeError,
                   "WaveNet receptive field of 79999 samples exceeds the limit of 65536"}),
    [](const auto& info) { return info.param.name; });

namespace
{

// A Linear model file whose metadata nests arrays depth levels deep, as text:
// building such a value in memory would itself recurse.
std::string nestedMetadataFile(int depth)
{
    // The compact dump of an object ends in its closing brace. Dropping that brace lets the
    // metadata key be spliced in before the brace is written back.
    const std::string file = linearFile().dump();
    return file.substr(0, file.size() - 1) +
           ",\"metadata\":{\"x\":" + std::string(static_cast<size_t>(depth), '[') +
           std::string(static_cast<size_t>(depth), ']') + "}}";
}

} // namespace

TEST(Loader, NestingDepthIsBounded)
{
    TempFolder folder;
    // Top-level object, metadata object, then the arrays.
    for (const auto& [depth, loads] :
         std::vector<std::pair<int, bool>>{{10, true}, {62, true}, {63, false}, {100000, false}})
    {
        // The same path is reused on each pass, because each ofstream truncates it.
        const std::filesystem::path path = folder.path("nested.nam");
        // The temporary stream closes at the end of this statement, so the whole text is on disk
        // before the load.
        std::ofstream(path, std::ios::binary) << nestedMetadataFile(depth);
        expectOutcome(path, loads ? Outcome::Loads : Outcome::RuntimeError,
                      "Model file nests arrays and objects deeper than 64 levels");
    }
}

TEST(Loader, MissingFileAndFolderAreRefused)
{
    TempFolder folder;
    // A missing path is refused with the loader's own message, which ends in a newline.
    expectOutcome(folder.path("absent.nam"), Outcome::RuntimeError, "Config file doesn't exist!\n");
    // Neither a device that never ends nor a pipe nobody writes is read: the
    // parser's words for no text, then what the path is.
    std::string noText;
    // Takes the parser's empty-input message from the library at run time, so the expected texts
    // below do not hard-code the library's wording.
    try
    {
        std::istringstream empty;
        json ignored;
        empty >> ignored;
    }
    catch (const json::parse_error& e)
    {
        noText = e.what();
    }
    // Guards the assumption that empty input is reported at the first column. If it fails, the
    // three path checks below would be meaningless.
    ASSERT_NE(noText.find("parse error at line 1, column 1"), std::string::npos) << noText;
    std::filesystem::create_directory(folder.path("folder.nam"));
    // A link to /dev/zero, a device whose reads never end.
    std::filesystem::create_symlink("/dev/zero", folder.path("zero.nam"));
    // The pipe must exist before the loop. ASSERT stops the test if it cannot be made.
    ASSERT_EQ(mkfifo(folder.path("pipe.nam").c_str(), 0600), 0);
    for (const auto& [name, kind] : std::vector<std::pair<std::string, std::string>>{
             {"folder.nam", "a folder"}, {"zero.nam", "a device"}, {"pipe.nam", "a pipe"}})
    {
        // Each non-regular path gets the empty-input message plus the kind of path, so the loader
        // treats it as a file with no text.
        expectOutcome(folder.path(name), Outcome::RuntimeError,
                      noText + " (the model file is " + kind + ", not a regular file)");
    }
}

TEST(Loader, FileSizeIsBounded)
{
    TempFolder folder;
    const std::filesystem::path path = folder.path("padded.nam");
    // 32 << 20 spaces push a valid file just past 32 MB. Trailing white space loads in
    // NotJsonAndTrailingText, so the size alone causes this refusal.
    std::ofstream(path, std::ios::binary) << linearFile().dump() << std::string(32 << 20, ' ');
    expectOutcome(path, Outcome::RuntimeError, "Model file is larger than 32 MB");
}

TEST(Loader, NotJsonAndTrailingText)
{
    TempFolder folder;
    const std::filesystem::path garbage = folder.path("garbage.nam");
    // Cut off after a key, so the parser itself throws parse_error.
    std::ofstream(garbage) << "{\"version\": ";
    expectOutcome(garbage, Outcome::JsonParseError, "parse error");
    // Text after the one JSON value leaves no telling which model was meant;
    // white space after it is no text.
    const std::filesystem::path trailing = folder.path("trailing.nam");
    const std::string text = linearFile().dump();
    std::ofstream(trailing) << text << " trailing words";
    // Byte positions count from 1. The space after the value is byte size + 1, so the first word
    // starts at size + 2.
    expectOutcome(trailing, Outcome::RuntimeError,
                  "Model file has text after its JSON value, from byte " +
                      std::to_string(text.size() + 2));
    // Opening the file again truncates it. A second copy of the value starts right at byte size +
    // 1.
    std::ofstream(trailing) << text << text;
    expectOutcome(trailing, Outcome::RuntimeError,
                  "Model file has text after its JSON value, from byte " +
                      std::to_string(text.size() + 1));
    // Spaces, carriage return, tab and newlines after the value are ignored, so the file loads.
    std::ofstream(trailing) << text << " \r\n\t\n";
    expectOutcome(trailing, Outcome::Loads, "");
}

TEST(Loader, MetadataAndSampleRateReachTheModel)
{
    json file = linearFile();
    std::unique_ptr<nam::DSP> model = loadFromJson(file);
    // With no sample_rate key the model reports −1. Giving −1 explicitly is refused in Limits.
    EXPECT_EQ(model->expectedSampleRate, -1.0);
    EXPECT_FALSE(model->hasLoudness || model->hasInputLevelDbu || model->hasOutputLevelDbu);

    // Null metadata is treated like absent metadata: no flag is set.
    file["metadata"] = nullptr;
    model = loadFromJson(file);
    EXPECT_FALSE(model->hasLoudness || model->hasInputLevelDbu || model->hasOutputLevelDbu);

    // A null level counts as absent and unknown keys are ignored, while the number keys set both
    // flag and value.
    file["metadata"] = {{"loudness", -18.5},
                        {"input_level_dbu", nullptr},
                        {"output_level_dbu", 12.25},
                        {"other", "ignored"}};
    file["sample_rate"] = 48000;
    model = loadFromJson(file);
    EXPECT_TRUE(model->hasLoudness);
    EXPECT_EQ(model->loudness, -18.5);
    EXPECT_FALSE(model->hasInputLevelDbu);
    EXPECT_TRUE(model->hasOutputLevelDbu);
    // 12.25 is exact in float, so the exact comparison is sound.
    EXPECT_EQ(model->outputLevelDbu, 12.25f);
    EXPECT_EQ(model->expectedSampleRate, 48000.0);
}

TEST(Loader, EachArchitectureLoadsAsItsTypeAndRenders)
{
    const std::vector<std::pair<json, std::string>> files = {
        {linearFile(), typeid(nam::Linear).name()},
        {convNetFile(), typeid(nam::convnet::ConvNet).name()},
        {lstmFile(), typeid(nam::lstm::LSTM).name()},
        {waveNetFile(), typeid(nam::wavenet::WaveNet).name()}};
    for (const auto& [file, type] : files)
    {
        const std::unique_ptr<nam::DSP> model = loadFromJson(file);
        // typeid through a reference to the object gives its dynamic type. Each file must
        // therefore build its own class, not just some DSP.
        const nam::DSP& dsp = *model;
        EXPECT_EQ(typeid(dsp).name(), type);
        const std::vector<float> output = render(*model, noise(256, 0.5f, 1), 64);
        // All fixture weights are non-zero, so a silent render means the weights did not reach the
        // output.
        EXPECT_GT(peak(output), 0.0f) << type;
    }
}

TEST(Loader, WarmUpCountsFollowTheArchitecture)
{
    EXPECT_EQ(loadFromJson(linearFile())->warmUpSampleCount(), 0);
    // ConvNet warm-up is its receptive field: 1 + 1 + 2 + 4 = 8.
    EXPECT_EQ(loadFromJson(convNetFile())->warmUpSampleCount(), 8);
    // WaveNet warm-up is 1 + 1 + 2 = 4 for dilations [1, 2].
    EXPECT_EQ(loadFromJson(waveNetFile())->warmUpSampleCount(), 4);
    json lstm = lstmFile();
    // With no rate, LSTM warms up for a single sample.
    EXPECT_EQ(loadFromJson(lstm)->warmUpSampleCount(), 1);
    lstm["sample_rate"] = 48000;
    // At 48000 Hz, warm-up is half the rate, 24000 samples.
    EXPECT_EQ(loadFromJson(lstm)->warmUpSampleCount(), 24000);
    // Rates beyond int saturate instead of overflowing (built directly: loading
    // would run the two billion samples of warm-up).
    nam::lstm::LSTM huge(1, 1, 1, std::vector<float>(16, 0.1f), 1e300);
    // Half of 1e300 is far beyond int, so the count saturates at the int maximum and does not
    // wrap.
    EXPECT_EQ(huge.warmUpSampleCount(), 2147483647);
    nam::lstm::LSTM negative(1, 1, 1, std::vector<float>(16, 0.1f), -44100.0);
    // A negative rate gives the same single sample as a missing rate.
    EXPECT_EQ(negative.warmUpSampleCount(), 1);
}

// The last weight is the head scale whatever "head_scale" says: with all other
// weights 0 and head bias b the output is headScale * b.
TEST(Loader, WaveNetHeadScaleIsTheLastWeight)
{
    json file = waveNetFile();
    std::vector<float> weights(42, 0.0f);
    weights[40] = 0.5f; // the head bias
    weights[41] = 3.0f; // the head scale
    // Zero for every weight except the head bias and the last one. Only bias times scale can then
    // reach the output.
    file["weights"] = weights;
    // If this key were used, the output would be 0.02 × 0.5 = 0.01, not 3.0 × 0.5 = 1.5.
    file["config"]["head_scale"] = 0.02;
    const std::unique_ptr<nam::DSP> model = loadFromJson(file);
    // Every sample is compared exactly, so any leak from the noise input or the config scale
    // fails.
    for (float v : render(*model, noise(100, 1.0f, 2), 64))
        EXPECT_EQ(v, 1.5f);
}
