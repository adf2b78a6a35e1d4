/*
 * Builds an FIR model on Buffer's input history. The constructor validates the sizes and reverses
 * the taps. Each block appends its input, takes one dot product per sample over the last
 * receptiveField samples, then advances inputOffset.
 */
#include "nam/linear.h"

#include "nam/model_limits.h"

#include <stdexcept>

namespace nam
{

namespace
{

// Checked before the history is sized, so a file cannot ask for a buffer its
// weights do not back.
int checkedReceptiveField(int receptiveField, bool hasBias, size_t weightCount)
{
    // Runs inside the Buffer initializer, so the weight count check throws before the 32 *
    // receptiveField buffer is allocated. The size estimate counts 4 bytes per float for a buffer
    // sized for 512-sample blocks, plus the taps. A negative field skips the count check and is
    // rejected by Buffer's constructor.
    checkModelSize("Linear", receptiveField,
                   4.0 * Buffer::inputBufferLength(receptiveField, 512) + 4.0 * receptiveField);
    if (receptiveField >= 0 &&
        weightCount != static_cast<size_t>(receptiveField) + (hasBias ? 1 : 0))
        throw std::runtime_error(
            "Params vector does not match expected size based on architecture parameters");
    return receptiveField;
}

} // namespace

Linear::Linear(int receptiveField, bool hasBias, const std::vector<float>& weightArray,
               double expectedSampleRate)
    : Buffer(checkedReceptiveField(receptiveField, hasBias, weightArray.size()), expectedSampleRate)
{
    weights.resize(receptiveField);
    for (int k = 0; k < receptiveField; ++k)
        weights(k) = weightArray[receptiveField - 1 - k];
    bias = hasBias ? weightArray[receptiveField] : 0.0f;
}

void Linear::processSamples(const float* input, float* output, int numFrames)
{
    if (numFrames <= 0)
        return;
    appendInput(input, numFrames);
    const int taps = static_cast<int>(weights.size());
    for (int i = 0; i < numFrames; ++i)
    {
        float sum = 0.0f;
        if (taps > 0)
        {
            // The window ends at the block's sample i, which appendInput placed at inputOffset +
            // i. The receptiveField samples in front of it supply the older taps.
            const int start = inputOffset - taps + 1 + i;
            sum = Eigen::Map<const Eigen::VectorXf>(inputBuffer.data() + start, taps).dot(weights);
        }
        output[i] = bias + sum;
    }
    inputOffset += numFrames;
}

} // namespace nam
