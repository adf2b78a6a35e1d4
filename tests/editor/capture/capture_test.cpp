#include "tests/editor/capture/capture_fixture.h"
#include "tests/support/test_support.h"

#include <cmath>
#include <fstream>

namespace
{

namespace fs = std::filesystem;

// One LSB of 16 bits, and a little for the float-to-int rounding.
constexpr float kTolerance = 2.0f / 32768.0f;

class LoopbackCapture : public CaptureTest
{
protected:
    // The am3 signal: a sweep of the given length made by sox; the editor's
    // outputs wired straight back to its inputs.
    void prepare(double seconds)
    {
        fs::create_directories(programFolder());
        const ProgramRun made = runProgramArgs(
            {"sox", "-n", "-r", "48000", "-b", "16", "-c", "1", programFolder() + "/ori-drux.wav",
             "synth", std::to_string(seconds), "sine", "100-3000", "vol", "0.5"});
        ASSERT_EQ(made.exitCode, 0);
        signal = readRecording(programFolder() + "/ori-drux.wav").left;
        ASSERT_EQ(signal.size(), static_cast<std::size_t>(seconds * 48000));

        ASSERT_TRUE(patchbay->connect(kEditorOut1, kEditorIn1));
        ASSERT_TRUE(patchbay->connect(kEditorOut2, kEditorIn2));
        ASSERT_NO_FATAL_FAILURE(awaitTheDevicesChannels());
        openPage();
        selectKind(1);
        dir = captureFolder("Amp 1");
        page->chooseTrainDirectory(juce::File(dir));
        recordingPath = dir + "/Amp 1_am3.wav";
    }

    // The recording holds the signal on both channels, after silence, from
    // the offset on (for the given number of signal samples).
    void expectSignalAt(const Recording& r, int lag, std::size_t samples)
    {
        ASSERT_GE(r.left.size(), lag + samples);
        for (int n = 0; n < lag; ++n)
        {
            ASSERT_NEAR(r.left[n], 0.0f, kTolerance) << "before the signal, at " << n;
        }
        for (std::size_t n = 0; n < samples; ++n)
        {
            ASSERT_NEAR(r.left[lag + n], signal[n], kTolerance) << "left at " << n;
            ASSERT_NEAR(r.right[lag + n], signal[n], kTolerance) << "right at " << n;
        }
    }

    // The recording ended by itself once it held the whole signal, where the
    // loop put it.
    void expectEndedAfterTheWholeSignal()
    {
        const Recording r = readRecording(recordingPath);
        ASSERT_EQ(r.channels, 2);
        const int lag = findLag(r.left, signal, 4096);
        EXPECT_TRUE(lag == JackServer::kPeriod || lag == 0) << "lag " << lag;
        EXPECT_GE(r.left.size(), lag + signal.size()) << "the recording cut the signal's end";
        EXPECT_LT(r.left.size() / 48000.0, signal.size() / 48000.0 + 1.0)
            << "the automatic stop came late";
    }

    std::vector<float> signal;
    std::string dir;
    std::string recordingPath;
};

TEST_F(LoopbackCapture, RecordsThePlayedSignalAndStopsByItselfAfterItsLength)
{
    ASSERT_NO_FATAL_FAILURE(prepare(2.0));
    press(page->recordControl());
    ASSERT_TRUE(page->isCapturing());
    EXPECT_NEAR(page->recorderPanel().getExpectedLength(), 2.0, 1e-9);
    ASSERT_TRUE(pumpMessagesUntil([this] { return page->recorderPanel().isFinished(); }, 60000))
        << "the recording did not end by itself" << captureState();
    EXPECT_FALSE(page->recorderPanel().isRecording());
    // The page keeps its capture state until the user presses the button.
    EXPECT_TRUE(page->isCapturing());
    EXPECT_EQ(page->recordControl().getButtonText(), "Stop");

    // Checked against sox as well as JUCE's reader.
    EXPECT_EQ(runProgramArgs({"soxi", "-b", recordingPath}).output, "16\n");
    EXPECT_EQ(runProgramArgs({"soxi", "-c", recordingPath}).output, "2\n");
    EXPECT_EQ(runProgramArgs({"soxi", "-r", recordingPath}).output, "48000\n");
    expectEndedAfterTheWholeSignal();
    const Recording r = readRecording(recordingPath);
    ASSERT_EQ(r.channels, 2);
    EXPECT_EQ(r.bits, 16);
    EXPECT_EQ(r.sampleRate, 48000.0);

    // The loop back through the server delays by one period; playback and
    // recording start in the same handler, so at most one period apart.
    const int lag = findLag(r.left, signal, 4096);
    EXPECT_TRUE(lag == JackServer::kPeriod || lag == 0) << "lag " << lag;
    expectSignalAt(r, lag, signal.size());
    for (std::size_t n = lag + signal.size(); n < r.left.size(); ++n)
    {
        ASSERT_NEAR(r.left[n], 0.0f, kTolerance) << "after the signal, at " << n;
    }

    press(page->recordControl());
    EXPECT_FALSE(page->isCapturing());
    EXPECT_EQ(page->recordControl().getButtonText(), "Record");
}

TEST_F(LoopbackCapture, ARecordingBehindAnotherTabStillStopsByItself)
{
    ASSERT_NO_FATAL_FAILURE(prepare(2.0));
    // As in the editor's window while the user looks at the other tab: the
    // page is not on screen, so it is never painted.
    page->removeFromDesktop();
    juce::Component otherPage;
    juce::TabbedComponent tabs(juce::TabbedButtonBar::TabsAtTop);
    tabs.addTab("AM&IR", juce::Colours::black, &otherPage, false);
    tabs.addTab("TRAIN", juce::Colours::black, page.get(), false);
    tabs.setCurrentTabIndex(0);
    tabs.setBounds(0, 0, 650, 540);
    tabs.addToDesktop(0);
    tabs.setVisible(true);
    ASSERT_FALSE(page->recorderPanel().isShowing());

    press(page->recordControl());
    ASSERT_TRUE(page->isCapturing());
    ASSERT_TRUE(pumpMessagesUntil([this] { return page->recorderPanel().isFinished(); }, 30000))
        << "the recording did not end by itself" << captureState();
    EXPECT_FALSE(page->recorderPanel().isRecording());
    EXPECT_FALSE(page->recorderPanel().isShowing());
    expectEndedAfterTheWholeSignal();
    tabs.clearTabs();
}

TEST_F(LoopbackCapture, StopBeforeTheEndKeepsWhatWasRecorded)
{
    ASSERT_NO_FATAL_FAILURE(prepare(6.0));
    press(page->recordControl());
    ASSERT_TRUE(pumpMessagesUntil(
        [this] { return page->recorderPanel().waveform().getTotalLength() >= 1.0; }, 30000));
    press(page->recordControl());
    EXPECT_FALSE(page->isCapturing());
    EXPECT_FALSE(page->playerPanel().transportSource.isPlaying());
    EXPECT_FALSE(page->recorderPanel().isFinished());
    EXPECT_FALSE(page->recorderPanel().isRecording());

    const Recording r = readRecording(recordingPath);
    ASSERT_EQ(r.channels, 2);
    const double seconds = r.left.size() / 48000.0;
    EXPECT_GE(seconds, 1.0);
    EXPECT_LT(seconds, 5.0);
    const int lag = findLag(r.left, signal, 4096);
    EXPECT_TRUE(lag == JackServer::kPeriod || lag == 0) << "lag " << lag;
    expectSignalAt(r, lag, r.left.size() - lag);
}

TEST_F(LoopbackCapture, EachRecordReplacesTheRecordingButAStoppedDeviceWritesNothing)
{
    ASSERT_NO_FATAL_FAILURE(prepare(2.0));
    {
        std::ofstream(recordingPath) << "an older recording";
    }
    press(page->recordControl());
    ASSERT_TRUE(pumpMessagesUntil([this] { return page->recorderPanel().isFinished(); }, 60000))
        << "the recording did not end by itself" << captureState();
    press(page->recordControl());
    ASSERT_EQ(readRecording(recordingPath).channels, 2) << "the old file was not replaced";
    const std::string before = fileText(recordingPath);

    halvex::sharedDeviceManager->closeAudioDevice();
    press(page->recordControl());
    EXPECT_TRUE(page->isCapturing()) << "the page still shows Stop";
    EXPECT_FALSE(page->recorderPanel().isRecording());
    pumpMessages(500);
    press(page->recordControl());
    const std::string after = fileText(recordingPath);
    EXPECT_EQ(after, before) << "a stopped device must leave the last recording alone";
}

TEST_F(LoopbackCapture, ASecondRecordPlaysTheSignalFromItsStartAgain)
{
    ASSERT_NO_FATAL_FAILURE(prepare(2.0));
    press(page->recordControl());
    ASSERT_TRUE(pumpMessagesUntil([this] { return page->recorderPanel().isFinished(); }, 60000))
        << "the recording did not end by itself" << captureState();
    // The first capture played the signal to its end.
    juce::AudioTransportSource& transport = page->playerPanel().transportSource;
    ASSERT_TRUE(pumpMessagesUntil([&transport] { return !transport.isPlaying(); }, 10000));
    EXPECT_GE(transport.getCurrentPosition(), transport.getLengthInSeconds() - 0.1);
    press(page->recordControl());

    press(page->recordControl());
    ASSERT_TRUE(page->isCapturing());
    ASSERT_TRUE(pumpMessagesUntil([this] { return page->recorderPanel().isFinished(); }, 60000))
        << "the recording did not end by itself" << captureState();
    press(page->recordControl());
    const Recording r = readRecording(recordingPath);
    ASSERT_EQ(r.channels, 2);
    const int lag = findLag(r.left, signal, 4096);
    EXPECT_TRUE(lag == JackServer::kPeriod || lag == 0) << "lag " << lag;
    expectSignalAt(r, lag, signal.size());
}

TEST_F(LoopbackCapture, WithOneInputNothingIsRecordedAndTheLastTakeStays)
{
    ASSERT_NO_FATAL_FAILURE(prepare(6.0));
    // A take that loses its second input half-way: from then on the device
    // delivers one input, and the recorder takes nothing more.
    press(page->recordControl());
    ASSERT_TRUE(pumpMessagesUntil(
        [this] { return page->recorderPanel().recordedSamples() >= 48000; }, 30000));
    patchbay->disconnectAllFrom(kEditorIn2);
    ASSERT_NO_FATAL_FAILURE(awaitTheDevicesChannels());
    const juce::int64 taken = page->recorderPanel().recordedSamples();
    pumpMessages(500);
    EXPECT_EQ(page->recorderPanel().recordedSamples(), taken) << "samples taken from one input";
    ASSERT_TRUE(page->recorderPanel().isRecording());
    press(page->recordControl());
    const Recording first = readRecording(recordingPath);
    ASSERT_EQ(first.channels, 2);
    EXPECT_EQ(static_cast<juce::int64>(first.left.size()), taken);
    const std::string take = fileText(recordingPath);

    // "Record" now warns and leaves the take, the button and the player alone.
    press(page->recordControl());
    juce::AlertWindow* box = page->warningBox();
    ASSERT_NE(box, nullptr) << "Record with one input showed no warning";
    EXPECT_EQ(box->getName(), "Warning");
    EXPECT_EQ(box->getDescription(), "Warning. Please Connect Two Input Channels");
    EXPECT_TRUE(box->isCurrentlyModal());
    EXPECT_FALSE(page->isCapturing());
    EXPECT_EQ(page->recordControl().getButtonText(), "Record");
    EXPECT_FALSE(page->playerPanel().transportSource.isPlaying());
    EXPECT_FALSE(page->recorderPanel().isRecording());
    // Nor does the recorder itself start on one input.
    page->recorderPanel().setRecordingFile(juce::File(recordingPath));
    page->recorderPanel().start();
    EXPECT_FALSE(page->recorderPanel().isRecording());
    pumpMessages(500);
    page->recorderPanel().stop();
    EXPECT_EQ(fileText(recordingPath), take) << "the last take was touched";

    // With both inputs wired again, "Record" records.
    box->triggerButtonClick("OK");
    ASSERT_TRUE(patchbay->connect(kEditorOut2, kEditorIn2));
    ASSERT_NO_FATAL_FAILURE(awaitTheDevicesChannels());
    press(page->recordControl());
    EXPECT_TRUE(page->isCapturing());
    EXPECT_TRUE(page->recorderPanel().isRecording());
    press(page->recordControl());
}

} // namespace
