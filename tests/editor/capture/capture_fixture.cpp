/*
 * Reads captures back and locates the played signal in them, and provides the fixture that brings
 * up a private JACK server for each test. SetUp starts the server, opens the shared device manager
 * on its JACK device (rescanning while the server is not yet ready), unwires the editor's inputs
 * through a separate patchbay client, and then waits until the device's active channels match the
 * wiring. awaitTheDevicesChannels is that same wait, for tests to call after each change of
 * connections. TearDown releases the page, patchbay, device manager and server in that order, the
 * server last.
 */
#include "tests/editor/capture/capture_fixture.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <limits>

Recording readRecording(const std::string& path)
{
    // Returned untouched, with sampleRate 0 and no samples, when no registered format can read the
    // file.
    Recording r;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(
        formats.createReaderFor(juce::File(juce::String::fromUTF8(path.c_str()))));
    if (reader == nullptr)
    {
        return r;
    }
    r.sampleRate = reader->sampleRate;
    r.channels = static_cast<int>(reader->numChannels);
    r.bits = static_cast<int>(reader->bitsPerSample);
    const int length = static_cast<int>(reader->lengthInSamples);
    // At least two channels, so channel 0 exists even for a mono file and the right-channel flag
    // has somewhere to write; cleared so that unread channels hold zeros.
    juce::AudioBuffer<float> buffer(std::max(2, r.channels), length);
    buffer.clear();
    // The file's right channel is read only when it has more than one channel.
    reader->read(&buffer, 0, length, 0, true, r.channels > 1);
    r.left.assign(buffer.getReadPointer(0), buffer.getReadPointer(0) + length);
    // A mono recording leaves right empty.
    if (r.channels > 1)
    {
        r.right.assign(buffer.getReadPointer(1), buffer.getReadPointer(1) + length);
    }
    return r;
}

int findLag(const std::vector<float>& recorded, const std::vector<float>& signal, int maxLag)
{
    // Compares at most the signal's first 24000 samples, half a second at 48 kHz.
    const std::size_t span = std::min<std::size_t>(signal.size(), 24000);
    // Stays -1 if recorded is too short to hold span samples even at lag 0.
    int best = -1;
    double bestError = std::numeric_limits<double>::max();
    for (int lag = 0; lag <= maxLag; ++lag)
    {
        // Lags only grow, so once one overruns recorded every later one would too.
        if (lag + span > recorded.size())
        {
            break;
        }
        double error = 0.0;
        // Stops summing as soon as this lag can no longer beat the best; a lag cut short this way
        // is rejected anyway, so only time is saved.
        for (std::size_t n = 0; n < span && error < bestError; ++n)
        {
            error += std::fabs(recorded[lag + n] - signal[n]);
        }
        // Strictly less keeps the smallest lag among equal errors: with a perfect match at 0 and
        // at 1024, bestError is 0 after lag 0 and 0 is returned.
        if (error < bestError)
        {
            bestError = error;
            best = lag;
        }
    }
    return best;
}

void CaptureTest::SetUp()
{
    server = std::make_unique<JackServer>();
    // Tests and captureState reach the device through this global.
    halvex::sharedDeviceManager = std::make_unique<juce::AudioDeviceManager>();
    juce::AudioDeviceManager& devices = *halvex::sharedDeviceManager;
    // Two inputs and two outputs, no saved state, and a fallback to a default device if the
    // preferred one fails to open.
    devices.initialise(2, 2, nullptr, true, {}, nullptr);
    // On a loaded machine the new server may not take clients at the first
    // scan: scan again and reopen, as a user would press "Audio Setting".
    for (int tries = 0; tries < 20 && (devices.getCurrentAudioDeviceType() != "JACK" ||
                                       devices.getCurrentAudioDevice() == nullptr);
         ++tries)
    {
        // The first pass only switches to JACK; later passes wait half a second and rescan every
        // type first, at most 19 waits or about 9.5 s.
        if (tries > 0)
        {
            juce::Thread::sleep(500);
            for (juce::AudioIODeviceType* type : devices.getAvailableDeviceTypes())
            {
                type->scanForDevices();
            }
        }
        devices.setCurrentAudioDeviceType("JACK", true);
    }
    juce::AudioIODevice* device = devices.getCurrentAudioDevice();
    // A fatal assertion ends SetUp, and gtest then skips the test body while still running
    // TearDown.
    ASSERT_NE(device, nullptr) << "no audio device on the JACK server " << server->name();
    ASSERT_EQ(device->getTypeName(), "JACK");
    ASSERT_EQ(device->getCurrentSampleRate(), JackServer::kRate);
    ASSERT_EQ(device->getInputChannelNames().size(), 2)
        << "device " << device->getName() << ", inputs "
        << device->getInputChannelNames().joinIntoString(",");
    ASSERT_EQ(device->getOutputChannelNames().size(), 2)
        << "device " << device->getName() << ", outputs "
        << device->getOutputChannelNames().joinIntoString(",");

    patchbay = std::make_unique<JackTestClient>("halvex-test-patchbay");
    // The dummy back end's capture ports only add silence; the tests decide
    // what reaches the editor's inputs. The device wired them as it opened.
    ASSERT_TRUE(patchbay->awaitTheConnectionsInView([] { pumpMessages(10); }, 20000))
        << "the JACK server ran no cycles for 20 s";
    // Both inputs are freed before the wait, so the device settles on the channels each test
    // starts from.
    patchbay->disconnectAllFrom(kEditorIn1);
    patchbay->disconnectAllFrom(kEditorIn2);
    awaitTheDevicesChannels();
}

void CaptureTest::awaitTheDevicesChannels()
{
    const auto wired = [this](const std::vector<std::string>& ports)
    {
        // Bit i is set when port i has any connection: only in_1 wired gives binary 1, both wired
        // give 11.
        juce::BigInteger bits;
        for (std::size_t i = 0; i < ports.size(); ++i)
        {
            bits.setBit(static_cast<int>(i), !patchbay->connectionsOf(ports[i]).empty());
        }
        return bits;
    };
    // Makes sure the patchbay's view of the connections is current before the bits are read from
    // it.
    ASSERT_TRUE(patchbay->awaitTheConnectionsInView([] { pumpMessages(10); }, 20000))
        << "the JACK server ran no cycles for 20 s";
    const juce::BigInteger inputs = wired({kEditorIn1, kEditorIn2});
    const juce::BigInteger outputs = wired({kEditorOut1, kEditorOut2});
    juce::AudioIODevice* device = halvex::sharedDeviceManager->getCurrentAudioDevice();
    ASSERT_NE(device, nullptr);
    // Pumps messages for up to 20 s, because the device updates its channels on the message
    // thread.
    ASSERT_TRUE(pumpMessagesUntil(
        [&]
        {
            return device->getActiveInputChannels() == inputs &&
                   device->getActiveOutputChannels() == outputs;
        },
        20000))
        << "the device's active channels never followed its connections: inputs "
        << device->getActiveInputChannels().toString(2) << " for "
        << inputs.toString(2) << ", outputs " << device->getActiveOutputChannels().toString(2)
        << " for " << outputs.toString(2);
}

void CaptureTest::TearDown()
{
    // The page goes first, and the pumping lets messages queued by its teardown run while the
    // manager and server still exist.
    page.reset();
    pumpMessages(50);
    patchbay.reset();
    halvex::sharedDeviceManager.reset();
    // The server goes last, after the device manager has closed its JACK device.
    server.reset();
}

void CaptureTest::openPage()
{
    page = std::make_unique<halvex::AudioComponent>(juce::File(programFolder()));
    page->setBounds(0, 0, 650, 510);
    page->addToDesktop(0);
    page->setVisible(true);
}

std::string CaptureTest::captureState() const
{
    std::string state = "\nrecorder: ";
    // Works even before openPage has run.
    if (page == nullptr)
    {
        return state + "no page";
    }
    const halvex::AudioRecord& recorder = page->recorderPanel();
    state += std::string(recorder.isRecording() ? "recording" : "not recording") + ", " +
             std::to_string(recorder.recordedSamples()) + " samples taken of " +
             std::to_string(recorder.getExpectedLength()) + " s expected, " +
             (recorder.isFinished() ? "finished" : "not finished") + "; device ";
    // Also handles a manager that has already been reset.
    juce::AudioIODevice* device = halvex::sharedDeviceManager != nullptr
                                      ? halvex::sharedDeviceManager->getCurrentAudioDevice()
                                      : nullptr;
    if (device == nullptr)
    {
        state += "none";
    }
    else
    {
        state += device->getTypeName().toStdString() + " " +
                 (device->isPlaying() ? "running" : "stopped") + ", inputs " +
                 device->getActiveInputChannels().toString(2).toStdString() + ", " +
                 std::to_string(device->getXRunCount()) + " xruns";
    }
    const juce::AudioTransportSource& transport = page->playerPanel().transportSource;
    return state + "; player " + (transport.isPlaying() ? "playing" : "stopped") + " at " +
           std::to_string(transport.getCurrentPosition()) + " of " +
           std::to_string(transport.getLengthInSeconds()) + " s";
}

std::string CaptureTest::captureFolder(const std::string& name)
{
    const std::string dir = scratch / ("captures/" + name);
    // Creates parent folders too and accepts an existing folder, so the same name can be used more
    // than once.
    std::filesystem::create_directories(dir);
    return dir;
}
