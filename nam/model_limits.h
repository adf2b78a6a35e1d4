#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace nam
{

// Bounds a model file must keep. Real models stay far below every one of them;
// they stop a crafted file of a few kilobytes from asking for gigabytes of
// buffers or hours of warm-up, and they are checked before anything is sized.
namespace limits
{

// Bytes of a .nam file; the parsed JSON takes several times as much.
constexpr std::uintmax_t maxFileBytes = 32u << 20;
// Levels of nested arrays and objects (real files use about five).
constexpr int maxJsonDepth = 64;
// JSON values kept besides the weights: "version", "architecture", "config",
// "metadata" and "sample_rate" with everything inside them (real files hold a
// few hundred). Each costs tens of bytes however small it is in the file.
constexpr std::size_t maxJsonValues = 100000;
// "sample_rate" range in Hz, when the file gives one.
constexpr double minSampleRate = 8000.0;
constexpr double maxSampleRate = 768000.0;
// Input samples a model looks back over.
constexpr long long maxReceptiveField = 65536;
// Bytes of the history and activation buffers a model keeps.
constexpr double maxBufferBytes = 512.0 * (1 << 20);
// Weights of a model. Every architecture uses each weight in one multiply-add
// per sample, so this bounds the work of rendering: a model at the limit
// renders the 2.5 million samples of the training signal in about ten minutes
// on a current x86-64 core, where ten times as many would take hours.
constexpr std::size_t maxWeights = 1000000;

} // namespace limits

// Throws std::runtime_error when a model's receptive field (samples) or the
// bytes its buffers would take exceed the limits above.
inline void checkModelSize(const std::string& architecture, long long receptiveField,
                           double bufferBytes)
{
    if (receptiveField > limits::maxReceptiveField)
        throw std::runtime_error(architecture + " receptive field of " +
                                 std::to_string(receptiveField) + " samples exceeds the limit of " +
                                 std::to_string(limits::maxReceptiveField));
    if (bufferBytes > limits::maxBufferBytes)
        throw std::runtime_error(
            architecture + " buffers would take " +
            std::to_string(static_cast<long long>(std::ceil(bufferBytes / (1 << 20)))) +
            " MB, beyond the limit of " +
            std::to_string(static_cast<long long>(limits::maxBufferBytes) >> 20) + " MB");
}

} // namespace nam
