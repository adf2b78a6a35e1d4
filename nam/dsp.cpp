/*
 * Provides the block-processing base, which passes input straight through, and Buffer, which keeps
 * a window of past input for models that look back in time. Subclasses call appendInput at the
 * start of each block, read the samples around inputOffset, then advance inputOffset themselves.
 * appendInput moves the history to the front whenever the next block would run past the end of
 * inputBuffer.
 */
#include "nam/dsp.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>

namespace nam
{

DSP::DSP(double expectedSampleRate) : expectedSampleRate(expectedSampleRate) {}

void DSP::warmUp()
{
    const long long count = warmUpSampleCount();
    if (count <= 0)
        return;
    // Warm-up rounds up to whole blocks: 1000 samples in blocks of 512 run two blocks, 1024
    // samples. A block size below 1 falls back to single samples.
    const int blockLength = maxBlockSize < 1 ? 1 : maxBlockSize;
    std::vector<float> silence(static_cast<size_t>(blockLength), 0.0f);
    std::vector<float> discarded(static_cast<size_t>(blockLength));
    for (long long done = 0; done < count; done += blockLength)
        processSamples(silence.data(), discarded.data(), blockLength);
}

void DSP::processSamples(const float* input, float* output, int numFrames)
{
    if (numFrames > 0)
        std::copy(input, input + numFrames, output);
}

void DSP::setHostFormat(double sampleRate, int newMaxBlockSize)
{
    hostSampleRate = sampleRate;
    hasHostSampleRate = true;
    maxBlockSize = newMaxBlockSize;
}

int DSP::warmUpSampleCount()
{
    return 0;
}

Buffer::Buffer(int receptiveField, double expectedSampleRate)
    : DSP(expectedSampleRate), receptiveField(receptiveField), inputOffset(receptiveField)
{
    if (receptiveField < 0)
        throw std::invalid_argument("Receptive field must not be negative, got " +
                                    std::to_string(receptiveField));
    // The buffer starts as 32 * receptiveField zeros with inputOffset just past an all-zero
    // history, so the first block sees silence before it.
    inputBuffer.assign(static_cast<size_t>(receptiveField) * 32, 0.0f);
}

namespace
{

// Input buffers grow in powers of two.
long long powerOfTwoAtLeast(long long required)
{
    long long size = 2;
    while (size < required)
        size *= 2;
    return size;
}

} // namespace

void Buffer::appendInput(const float* input, int numFrames)
{
    if (numFrames < 0)
        numFrames = 0;
    // The buffer needs room for 32 blocks of this length plus the history. With receptiveField 100
    // and 512 frames that is 16484 floats, rounded up to 32768.
    const size_t required = 32 * static_cast<size_t>(numFrames) + receptiveField;
    if (inputBuffer.size() < required)
        inputBuffer.assign(static_cast<size_t>(powerOfTwoAtLeast(static_cast<long long>(required))),
                           0.0f);
    if (static_cast<size_t>(inputOffset) + numFrames > inputBuffer.size())
        rewindHistory();
    std::copy(input, input + numFrames, inputBuffer.begin() + inputOffset);
}

long long Buffer::inputBufferLength(long long receptiveField, int blockLength)
{
    return std::max(32 * receptiveField,
                    powerOfTwoAtLeast(32LL * blockLength + receptiveField));
}

void Buffer::rewindHistory()
{
    // memmove is used because the history and the front of the buffer overlap when inputOffset is
    // less than twice receptiveField.
    if (receptiveField > 0)
        std::memmove(inputBuffer.data(), inputBuffer.data() + (inputOffset - receptiveField),
                     sizeof(float) * receptiveField);
    inputOffset = receptiveField;
}

} // namespace nam
