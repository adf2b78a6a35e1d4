// The recorder panel on a device that reports its latencies and block size, its
// callbacks driven by the test one block at a time.
#include <gtest/gtest.h>

#include "tests/editor/support/message_pump.h"
#include "tests/support/test_support.h"

#include "editor/audio_record.h"

#include <memory>

namespace
{

// Builds a fake JUCE device that opens whatever channels it is asked for and reports one fixed
// rate, block size and pair of latencies, hands it to a real AudioDeviceManager through its own
// device type, and runs the recorder panel on it. The device has no thread of its own: the test
// calls runBlock for each block and then pumps messages, so anything the panel posts from the
// audio callback is handled before the next block. The test checks that the panel stops by itself
// and how many samples it kept.
constexpr double kRate = 48000.0;
constexpr int kBlock = 480;
// In samples; the target below adds both latencies to the expected length, 700 + 1220 = 1920.
constexpr int kInputLatency = 700;
constexpr int kOutputLatency = 1220;

class LatentDevice : public juce::AudioIODevice
{
public:
    LatentDevice() : juce::AudioIODevice("Latent", "Latent") {}
    ~LatentDevice() override
    {
        // Stopping first sends audioDeviceStopped to a callback that is still attached before the
        // device goes away.
        close();
    }

    juce::StringArray getOutputChannelNames() override
    {
        return {"out 1", "out 2"};
    }
    juce::StringArray getInputChannelNames() override
    {
        return {"in 1", "in 2"};
    }
    juce::Array<double> getAvailableSampleRates() override
    {
        return {kRate};
    }
    juce::Array<int> getAvailableBufferSizes() override
    {
        return {kBlock};
    }
    int getDefaultBufferSize() override
    {
        return kBlock;
    }
    juce::String open(const juce::BigInteger& inputs, const juce::BigInteger& outputs, double,
                      int) override
    {
        // Kept so that getActiveInputChannels and getActiveOutputChannels return exactly the sets
        // the manager asked for; the rate and block size are ignored because the device offers
        // only one of each.
        activeInputs = inputs;
        activeOutputs = outputs;
        opened = true;
        return {};
    }
    void close() override
    {
        stop();
        opened = false;
    }
    bool isOpen() override
    {
        return opened;
    }
    void start(juce::AudioIODeviceCallback* newCallback) override
    {
        // The callback is prepared before it is stored, so isPlaying turns true only once
        // audioDeviceAboutToStart has run.
        newCallback->audioDeviceAboutToStart(this);
        callback = newCallback;
    }
    void stop() override
    {
        // Clearing the pointer first makes a second stop, such as close after stop, do nothing.
        if (auto* running = std::exchange(callback, nullptr))
        {
            running->audioDeviceStopped();
        }
    }
    bool isPlaying() override
    {
        return callback != nullptr;
    }
    juce::String getLastError() override
    {
        return {};
    }
    int getCurrentBufferSizeSamples() override
    {
        return kBlock;
    }
    double getCurrentSampleRate() override
    {
        return kRate;
    }
    int getCurrentBitDepth() override
    {
        return 32;
    }
    juce::BigInteger getActiveOutputChannels() const override
    {
        return activeOutputs;
    }
    juce::BigInteger getActiveInputChannels() const override
    {
        return activeInputs;
    }
    int getOutputLatencyInSamples() override
    {
        return kOutputLatency;
    }
    int getInputLatencyInSamples() override
    {
        return kInputLatency;
    }

    // One block of silence in and out, as the device's own thread would run it.
    void runBlock()
    {
        // Needs start to have been called; the input is cleared so the recorder receives zeros on
        // both channels.
        juce::AudioBuffer<float> in(2, kBlock), out(2, kBlock);
        in.clear();
        callback->audioDeviceIOCallbackWithContext(in.getArrayOfReadPointers(), 2,
                                                   out.getArrayOfWritePointers(), 2, kBlock, {});
    }

private:
    juce::BigInteger activeInputs, activeOutputs;
    bool opened = false;
    juce::AudioIODeviceCallback* callback = nullptr;
};

class LatentDeviceType : public juce::AudioIODeviceType
{
public:
    // made refers to the test's own pointer, so the test can reach the device that the manager
    // creates.
    explicit LatentDeviceType(LatentDevice*& made) : juce::AudioIODeviceType("Latent"), made(made)
    {
    }
    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool) const override
    {
        return {"Latent"};
    }
    int getDefaultDeviceIndex(bool) const override
    {
        return 0;
    }
    int getIndexOfDevice(juce::AudioIODevice* device, bool) const override
    {
        // Only one device exists, so any device maps to index 0.
        return device != nullptr ? 0 : -1;
    }
    bool hasSeparateInputsAndOutputs() const override
    {
        return false;
    }
    juce::AudioIODevice* createDevice(const juce::String&, const juce::String&) override
    {
        // Each call overwrites the test's pointer, so it names the latest device made.
        made = new LatentDevice;
        return made;
    }

private:
    LatentDevice*& made;
};

TEST(AudioRecordTest, StopsByItselfOnceItHoldsTheSignalBothLatenciesAndTwoBlocks)
{
    juce::AudioDeviceManager devices;
    LatentDevice* device = nullptr;
    devices.addAudioDeviceType(std::make_unique<LatentDeviceType>(device));
    // Opens the only device of the only added type with two inputs and two outputs; an empty
    // string means no error, and by then createDevice has filled device.
    ASSERT_EQ(devices.initialise(2, 2, nullptr, false), "");
    ASSERT_NE(device, nullptr);
    ScratchFolder scratch;
    halvex::AudioRecord panel(devices);
    panel.setRecordingFile(juce::File(juce::String(scratch / "take.wav")));
    // Half a second is 24000 samples at kRate.
    panel.setExpectedLength(0.5);
    panel.start();
    ASSERT_TRUE(panel.isRecording());

    // Each block's report reaches the panel before the next block comes.
    int blocks = 0;
    // Runs until the first block after which the panel reports it has stopped; the cap of 1000
    // blocks ends the loop if it never does.
    for (; panel.isRecording() && blocks < 1000; ++blocks)
    {
        device->runBlock();
        pumpPendingMessages();
    }
    EXPECT_FALSE(panel.isRecording());
    EXPECT_TRUE(panel.isFinished());
    // The half second's 24000 samples, the round trip and two blocks: chosen to
    // end on a block's edge, so the recording holds exactly that many.
    constexpr int kTarget = 24000 + kInputLatency + kOutputLatency + 2 * kBlock;
    // 24000 + 1920 + 960 = 26880 = 56 × 480, so stopping at a block's end leaves no part of a
    // block over.
    static_assert(kTarget % kBlock == 0);
    EXPECT_EQ(panel.recordedSamples(), kTarget) << "after " << blocks << " blocks";
}

} // namespace
