#pragma once

#include "device_link/cusb_connect.h"
#include "editor/kestra_von_param.h"
#include "tests/device_link/simulated_unit.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace halvex::test
{

using Bytes = std::vector<std::uint8_t>;

// A message box on screen: its title and its text.
struct ShownBox
{
    std::string title;
    std::string text;

    bool operator==(const ShownBox& other) const
    {
        return title == other.title && text == other.text;
    }
};
std::ostream& operator<<(std::ostream& out, const ShownBox& box);

// The boxes in modal state right now, oldest first; the "Connecting..." window is not one.
std::vector<ShownBox> shownBoxes();
// Ends every box's modal state (as "OK" would) and lets the message loop settle.
void dismissBoxes();

// The device page on a 650 x 510 page, linked through the device link to a simulated unit
// that is plugged in beside a keyboard. Reply waits are short so that a silent unit costs
// a fraction of a second.
class DevicePageHarness
{
public:
    DevicePageHarness();
    ~DevicePageHarness();

    // Presses a button as a click would and lets the press be handled.
    void press(juce::Button& button);
    // Presses "Link" and waits until the "Connecting..." window has closed.
    void pressLink();
    // Ends a knob gesture at value, as the mouse's release would.
    void turnKnob(juce::Slider& slider, juce::Slider::Listener& listener, double value);
    // Answers the page's open dialog: fills the "Save" fields when present, then "OK".
    void answerDialog(const juce::String& name = {}, int presetIndex = 0, bool ok = true);
    // Hands a file to the page as the "Import" chooser and the "Import IR file" chooser do.
    void importModel(const std::string& path);
    void importImpulse(const std::string& path);
    // Every write packet the unit acknowledged, in order, and forgets them.
    std::vector<SimulatedUnit::Write> takePackets();

    SimulatedUnit unit{"Halvex Unit_3"};
    SimulatedMidiSystem system;
    std::unique_ptr<CUSBConnect> connection;
    std::unique_ptr<KestraVonParam> page;

private:
    std::size_t packetsSeen = 0;
};

// An AM3 (6,204 bytes) or AM4 (7,868 bytes) model file image with a recognisable body.
Bytes amModelFile(char versionDigit, std::size_t bodyBytes, const std::string& name);
// Runs sox in its repeatable mode with the arguments (no shell); false when it failed.
bool runSox(const std::vector<std::string>& arguments);
// The raw 3-byte samples of a mono 24-bit PCM WAV's data chunk, read without JUCE.
Bytes wav24BitSamples(const std::string& path);
// Concatenates the data of consecutive packets.
Bytes joined(const std::vector<SimulatedUnit::Write>& packets, std::size_t from, std::size_t to);

} // namespace halvex::test
