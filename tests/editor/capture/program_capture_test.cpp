// The real HalvexYev against a JACK server of the test's own, set up as the
// README's capture guide tells a user: the server, the editor, `jack_lsp`,
// `jack_connect HalvexYev:out_1 HalvexYev:in_1`, the folder, "Record".
#include "tests/editor/capture/capture_fixture.h"
#include "tests/editor/program/halvex_yev_program.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

const fs::path kScreenshots = fs::path(HALVEX_BIN_DIR).parent_path() / "screenshots";

// One LSB of 16 bits, and a little for the float-to-int rounding.
constexpr float kTolerance = 2.0f / 32768.0f;

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

class ProgramCapture : public HalvexYevProgram
{
protected:
    void SetUp() override
    {
        // The display this suite's process already opened: a second Xvfb
        // started beside it on a loaded machine now and then never lets
        // clients in.
        display = std::make_unique<XvfbDisplay>();
        ASSERT_NO_THROW(server = std::make_unique<JackServer>());
        folder = scratch / "captures/Amp 1";
        fs::create_directories(folder);
        // "am2", the kind the page starts with, plays ori.wav into <name>.wav.
        recordingPath = folder + "/Amp 1.wav";
        signal = readRecording(std::string(HALVEX_BIN_DIR) + "/ori.wav").left;
        ASSERT_GT(signal.size(), 48000u) << "the training signals are built with the editor";
    }

    // The editor, started in the capture folder (where "Select Train
    // Directory" opens), its window and its JACK ports waited for.
    void startEditor()
    {
        for (int tries = 0; tries < 3 && window.empty(); ++tries)
        {
            const std::string here = fs::current_path();
            fs::current_path(folder);
            editor = start("editor.log");
            fs::current_path(here);
            window = waitForWindowTitled(kTitle, 20000);
            const std::string log = fileText(scratch / "editor.log");
            if (window.empty() && !editor->running() &&
                log.find("no X display") != std::string::npos)
            {
                // The display went away under it: a user would start X again.
                display = XvfbDisplay::privateServer();
                continue;
            }
            ASSERT_FALSE(window.empty()) << "no window titled " << kTitle << "; running "
                                         << editor->running() << "; output:\n"
                                         << log;
        }
        ASSERT_FALSE(window.empty()) << "the editor found no X display";
        // As the README says to check: the ports are there once the editor
        // has opened its audio.
        std::string ports;
        for (int waited = 0; waited < 30000; waited += 200)
        {
            ports = runProgramArgs({"jack_lsp"}).output;
            if (ports.find("HalvexYev-01:out_2") != std::string::npos)
            {
                break;
            }
            sleepMs(200);
        }
        for (const char* port : {"HalvexYev:in_1\n", "HalvexYev:in_2\n", "HalvexYev:out_1\n",
                                 "HalvexYev:out_2\n", "HalvexYev-01:out_1\n"})
        {
            ASSERT_NE(ports.find(port), std::string::npos) << port << "missing in\n" << ports;
        }
    }

    void jack(const std::vector<std::string>& argv)
    {
        RunOptions options;
        options.joinStandardError = true;
        const ProgramRun r = runProgramArgs(argv, options);
        ASSERT_EQ(r.exitCode, 0) << argv[0] << ": " << r.output;
    }

    // The "TRAIN" tab, "Select Train Directory", and the chooser's own
    // button (it opens in the folder the editor started in).
    void chooseTheFolder()
    {
        ASSERT_TRUE(showTab(*editor, window, "editor.log", 1));
        const std::string chooser =
            clickUntilShown(*editor, window, 80, 30 + 20, "Select Directory", "editor.log");
        ASSERT_FALSE(chooser.empty()) << "no folder chooser";
        sleepMs(500);
        screenshot(scratch / "chooser.png");
        runProgramArgs({"xdotool", "key", "--window", chooser, "Return"});
        for (int waited = 0; waited < 10000 && !windowsTitled("Select Directory").empty();
             waited += 100)
        {
            sleepMs(100);
        }
        ASSERT_TRUE(windowsTitled("Select Directory").empty()) << "the chooser stayed open";
        sleepMs(300);
    }

    // "Record" (the button reads "Stop" while a capture runs).
    void clickRecord()
    {
        clickContent(window, 80, 30 + 55);
        sleepMs(300);
    }

    // "Record" until the recording file appears: a click the editor takes
    // makes the file at once, and one sent before it takes input is lost (a
    // user clicks again); each click gets a while, as a second click stops.
    void startTheRecording()
    {
        for (int clicks = 0; clicks < 5 && !fs::exists(recordingPath); ++clicks)
        {
            clickRecord();
            for (int waited = 0; waited < 10000 && !fs::exists(recordingPath); waited += 100)
            {
                sleepMs(100);
            }
        }
        ASSERT_TRUE(fs::exists(recordingPath))
            << "Record wrote no file" << whatIsShown(*editor, "editor.log");
    }

    // Waits until the recording file has stopped growing at least minBytes.
    void awaitTheRecordingsEnd(std::uintmax_t minBytes, int timeoutMs)
    {
        std::uintmax_t last = 0;
        int still = 0;
        for (int waited = 0; waited < timeoutMs && still < 2000; waited += 250)
        {
            sleepMs(250);
            std::error_code error;
            const std::uintmax_t size = fs::file_size(recordingPath, error);
            still = !error && size == last && size >= minBytes ? still + 250 : 0;
            last = error ? 0 : size;
        }
        ASSERT_GE(still, 2000) << "the recording did not end: " << last << " bytes";
    }

    void closeEditor()
    {
        EXPECT_EQ(closeByClicking(*editor, window, 15000), 0);
    }

    std::unique_ptr<JackServer> server;
    std::unique_ptr<BackgroundProcess> editor;
    std::string window;
    std::string folder;
    std::string recordingPath;
    std::vector<float> signal;
};

TEST_F(ProgramCapture, WiredAsTheReadmeSaysRecordTakesTheWholeSignal)
{
    ASSERT_NO_FATAL_FAILURE(startEditor());
    jack({"jack_connect", "HalvexYev:out_1", "HalvexYev:in_1"});
    ASSERT_NO_FATAL_FAILURE(chooseTheFolder());
    ASSERT_NO_FATAL_FAILURE(startTheRecording());
    const std::uintmax_t signalBytes = 44 + 4 * signal.size();
    ASSERT_NO_FATAL_FAILURE(awaitTheRecordingsEnd(signalBytes, 120000));
    screenshot(scratch / "recorded.png");

    const Recording r = readRecording(recordingPath);
    ASSERT_EQ(r.channels, 2);
    EXPECT_EQ(r.bits, 16);
    EXPECT_EQ(r.sampleRate, 48000.0);
    float peak = 0.0f;
    for (float x : r.left)
    {
        peak = std::max(peak, std::fabs(x));
    }
    ASSERT_GT(peak, 0.1f) << "the recording is silent";
    // The loop through the server delays by one period. The signal starts
    // quietly: match from where it is loud.
    std::size_t onset = 0;
    while (onset < signal.size() && std::fabs(signal[onset]) < 0.05f)
    {
        ++onset;
    }
    ASSERT_LT(onset + 48000, signal.size());
    ASSERT_GT(r.left.size(), onset + 48000);
    const int lag = findLag(std::vector<float>(r.left.begin() + onset, r.left.end()),
                            std::vector<float>(signal.begin() + onset, signal.end()), 4096);
    EXPECT_TRUE(lag == JackServer::kPeriod || lag == 0) << "lag " << lag;
    ASSERT_GE(r.left.size(), lag + signal.size()) << "the recording cut the signal's end";
    for (std::size_t n = 0; n < signal.size(); ++n)
    {
        ASSERT_NEAR(r.left[lag + n], signal[n], kTolerance) << "left at " << n;
    }
    // Nothing reached input 2 but the dummy back end's silent capture port.
    for (std::size_t n = 0; n < r.right.size(); ++n)
    {
        ASSERT_NEAR(r.right[n], 0.0f, kTolerance) << "right at " << n;
    }

    clickRecord();
    closeEditor();
}

TEST_F(ProgramCapture, WithOneInputConnectedRecordWarnsAndKeepsTheLastTake)
{
    ASSERT_NO_FATAL_FAILURE(startEditor());
    jack({"jack_connect", "HalvexYev:out_1", "HalvexYev:in_1"});
    ASSERT_NO_FATAL_FAILURE(chooseTheFolder());
    // A take of a few seconds, stopped by the user.
    ASSERT_NO_FATAL_FAILURE(startTheRecording());
    sleepMs(3000);
    clickRecord();
    ASSERT_NO_FATAL_FAILURE(awaitTheRecordingsEnd(44 + 4 * 48000, 20000));
    const std::string take = fileText(recordingPath);
    ASSERT_EQ(readRecording(recordingPath).channels, 2);

    // Input 2 loses its only connection: the device delivers one input.
    jack({"jack_disconnect", "system:capture_2", "HalvexYev:in_2"});
    sleepMs(1000);
    clickRecord();
    const std::string box = waitForWindowTitled("Warning", 10000);
    ASSERT_FALSE(box.empty()) << "Record with one input showed no warning";
    sleepMs(300);
    ASSERT_TRUE(screenshot((kScreenshots / "train_record_one_input.png").string()));
    sleepMs(2000);
    EXPECT_EQ(fileText(recordingPath), take) << "the last take was touched";

    runProgramArgs({"xdotool", "key", "--window", box, "Return"});
    sleepMs(300);
    closeEditor();
}

} // namespace
