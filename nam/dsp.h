#pragma once

#include <vector>

namespace nam
{

// A mono float block processor that keeps its state between blocks. Hosts call
// setHostFormat, then processSamples as often as they like, from one thread.
class DSP
{
public:
    explicit DSP(double expectedSampleRate);
    virtual ~DSP() = default;

    // Runs warmUpSampleCount() samples of silence in blocks of maxBlockSize.
    virtual void warmUp();
    // Renders numFrames output samples from as many input samples.
    virtual void processSamples(const float* input, float* output, int numFrames);
    // Stores the host's rate and block size; changes nothing else.
    virtual void setHostFormat(double sampleRate, int maxBlockSize);
    virtual int warmUpSampleCount();

    bool hasLoudness = false;
    double loudness = 0.0;
    // The rate the model was trained at; -1.0 when the file gives none.
    double expectedSampleRate;
    bool hasHostSampleRate = false;
    double hostSampleRate = -1.0;
    int maxBlockSize = 512;
    bool hasInputLevelDbu = false;
    float inputLevelDbu = 0.0f;
    bool hasOutputLevelDbu = false;
    float outputLevelDbu = 0.0f;
};

// A model that looks back over receptiveField past input samples. The history
// sits in front of inputOffset in inputBuffer; the buffer holds 32 blocks
// beyond it so the history moves only about once every 32 blocks.
class Buffer : public DSP
{
public:
    // Throws std::invalid_argument for a negative receptive field.
    Buffer(int receptiveField, double expectedSampleRate);

    // Grows the buffer if needed (clearing it), rewinds if the block would not
    // fit, copies the block to inputOffset. Does not advance inputOffset.
    virtual void appendInput(const float* input, int numFrames);
    // Moves the newest receptiveField samples to the front.
    virtual void rewindHistory();

    // Floats inputBuffer holds once blocks of blockLength have passed, so a
    // model's size can be checked before anything is allocated.
    static long long inputBufferLength(long long receptiveField, int blockLength);

    int receptiveField;
    int inputOffset;
    std::vector<float> inputBuffer;
};

} // namespace nam
