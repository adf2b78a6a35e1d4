#pragma once

#include "tests/editor/capture/jack_server.h"

#include "tests/editor/support/message_pump.h"
#include "tests/support/test_support.h"

#include "editor/audio_component.h"
#include "editor/editor_globals.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// The editor's JACK ports (its client is named after the program).
inline const std::string kEditorIn1 = "HalvexYev:in_1";
inline const std::string kEditorIn2 = "HalvexYev:in_2";
inline const std::string kEditorOut1 = "HalvexYev:out_1";
inline const std::string kEditorOut2 = "HalvexYev:out_2";

// A recording read back: its format and both channels.
struct Recording
{
    double sampleRate = 0.0;
    int channels = 0;
    int bits = 0;
    std::vector<float> left, right;
};

// Reads a WAV file (empty Recording when it holds no audio).
Recording readRecording(const std::string& path);

// The offset at which signal best matches within recorded (least mean
// absolute difference over the signal's first half second), searched up to
// maxLag samples.
int findLag(const std::vector<float>& recorded, const std::vector<float>& signal, int maxLag);

// A real capture: a JACK server of the test's own, the shared device manager
// opened on it, the editor's inputs freed from the server's silent capture
// ports, and the TRAIN page on the display with its program folder in a
// scratch folder. Each test wires the editor's outputs to its inputs itself.
class CaptureTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // The device takes a port as active only while it is connected, and
    // learns of each new connection on the message thread: waits until it
    // has caught up with the connections made so far, so that no change of
    // channels restarts it in the middle of a recording.
    void awaitTheDevicesChannels();
    // Makes the page, with program/ as its program folder.
    void openPage();
    // Where a capture stands, for a failure message: the recorder, the
    // device and the player.
    std::string captureState() const;
    std::string programFolder() const
    {
        return scratch / "program";
    }
    std::string captureFolder(const std::string& name);
    void press(juce::Button& button)
    {
        button.onClick();
    }
    void selectKind(int index)
    {
        page->modelKindControl().setSelectedItemIndex(index, juce::sendNotificationSync);
    }

    ScratchFolder scratch;
    std::unique_ptr<JackServer> server;
    std::unique_ptr<JackTestClient> patchbay;
    std::unique_ptr<halvex::AudioComponent> page;
};
