// Once the block length is fixed, processing allocates nothing. Every heap
// allocation of this test program passes through the counting malloc below.
#include "tests/nam/nam_test_helpers.h"

#include <Eigen/Dense>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <gtest/gtest.h>

// The glibc allocator entry points that the replacements below forward to. Calling them directly
// keeps the counting wrappers from calling themselves, and leaves the real allocator to serve
// every request.
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* pointer, size_t size);
extern "C" void* __libc_memalign(size_t alignment, size_t size);

namespace
{
// Thread-local, so only the thread that turns counting on is measured. It starts off, so
// allocations during static setup, model loading and gtest bookkeeping are never counted.
thread_local bool counting = false;
thread_local long allocations = 0;

// Adds one per allocation call while counting is on. It allocates nothing itself, so it can run
// inside malloc without recursing.
void noteAllocation()
{
    if (counting)
        ++allocations;
}
} // namespace

extern "C" void* malloc(size_t size)
{
    noteAllocation();
    return __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size)
{
    noteAllocation();
    return __libc_calloc(count, size);
}

// Counted like a fresh allocation, whether it grows, shrinks or is given a null pointer.
extern "C" void* realloc(void* pointer, size_t size)
{
    noteAllocation();
    return __libc_realloc(pointer, size);
}

// Reports failure the way posix_memalign does, by returning ENOMEM and leaving *result unchanged;
// on success it stores the block and returns 0.
extern "C" int posix_memalign(void** result, size_t alignment, size_t size)
{
    noteAllocation();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *result = p;
    return 0;
}

// Served by the same memalign call and counted once, like every other entry point here.
extern "C" void* aligned_alloc(size_t alignment, size_t size)
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}

using namespace namtest;
using nlohmann::json;

namespace
{

json waveNetFile()
{
    // One group's config with kernel 3 and dilations 1, 2, 4, 8; the weight counts below depend on
    // those two values.
    auto group = [](int in, int channels, int head, bool gated, bool headBias)
    {
        return json{{"input_size", in},     {"condition_size", 1}, {"head_size", head},
                    {"channels", channels}, {"kernel_size", 3},    {"dilations", {1, 2, 4, 8}},
                    {"activation", "Tanh"}, {"gated", gated},      {"head_bias", headBias}};
    };
    // Group weights: channels x in + layers + head x channels (+ head).
    const int first = 4 * 1 + 4 * (8 * 4 * 3 + 8 + 8 + 16 + 4) + 3 * 4;
    // Second group: ungated with 3 channels, 4 inputs taken from the first group's channels, a
    // head of size 1, and a head bias (the final + 1).
    const int second = 3 * 4 + 4 * (3 * 3 * 3 + 3 + 3 + 9 + 3) + 1 * 3 + 1;
    // The extra + 1 is the head scale, which comes after both groups' weights.
    return namFile("WaveNet",
                   {{"layers", {group(1, 4, 3, true, false), group(4, 3, 1, false, true)}},
                    {"head_scale", 1.0}},
                   std::vector<float>(first + second + 1, 0.05f));
}

} // namespace

TEST(Allocation, NoneOnceTheBlockLengthIsFixed)
{
    // Weight counts. Linear: 5 taps + 1 bias. ConvNet: a first stage of 3x1x2 = 6, then batchnorm
    // 4x3 + eps = 13 per stage, then 3x3x2 = 18 for each later stage, then a head of 3 + 1. LSTM:
    // each layer has a 16 x (input + 4) matrix plus 16 bias + 4 + 4 states = 24, followed by a 4 +
    // 1 head.
    const std::vector<json> files = {
        namFile("Linear", {{"receptive_field", 5}, {"bias", true}}, std::vector<float>(6, 0.1f)),
        namFile("ConvNet",
                {{"channels", 3},
                 {"dilations", {1, 2, 4}},
                 {"batchnorm", true},
                 {"activation", "Tanh"}},
                std::vector<float>(6 + 13 + 2 * (18 + 13) + 4, 0.1f)),
        namFile("LSTM", {{"num_layers", 2}, {"input_size", 1}, {"hidden_size", 4}},
                std::vector<float>(4 * 4 * 5 + 24 + 4 * 4 * 8 + 24 + 5, 0.1f)),
        waveNetFile()};
    // Eighty blocks of 64 samples; the first block is used only for warm-up.
    const std::vector<float> signal = noise(64 * 80, 0.5f, 8);
    std::vector<float> output(64);
    for (const json& file : files)
    {
        const std::unique_ptr<nam::DSP> model = loadFromJson(file);
        model->setHostFormat(48000.0, 64);
        // The first block runs before counting starts, so any buffers sized on first use are not
        // counted.
        model->processSamples(signal.data(), output.data(), 64); // sizes for 64
        counting = true;
        // Reset for each model, so one architecture's count never leaks into the next one's
        // result.
        allocations = 0;
        // 80 blocks cross the ConvNet's and Linear's history rewinds.
        for (size_t start = 64; start < signal.size(); start += 64)
            model->processSamples(signal.data() + start, output.data(), 64);
        // Turned off before EXPECT_EQ so the assertion's own message building is not counted.
        counting = false;
        EXPECT_EQ(allocations, 0) << file["architecture"];
    }
}

// Guards the test above. If the replacements were not in effect, the zero counts would pass
// without measuring anything.
TEST(Allocation, CounterSeesLibraryAllocations)
{
    counting = true;
    allocations = 0;
    {
        std::vector<float> v(100);
    }
    {
        Eigen::MatrixXf m(4, 4);
    }
    counting = false;
    // One allocation for the vector and one for the Eigen matrix. Freeing them at the end of their
    // scopes is not counted, because free is not replaced.
    EXPECT_EQ(allocations, 2);
}
