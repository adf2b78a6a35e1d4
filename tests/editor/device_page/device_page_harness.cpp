/*
 * Builds a device page over a simulated system (one input, one thru output, and a unit plugged in
 * as "HX Unit") and drives it the way a user would: pressing buttons, turning knobs, answering
 * dialogs and importing files, pumping the message loop after each step so its effects land before
 * the test checks them. Alert boxes are found through JUCE's modal component manager, leaving out
 * the "Connecting..." progress box. takePackets returns only the unit's writes made since its
 * previous call. Free helpers build AM model files, run sox repeatably, pull the data chunk out of
 * a WAV file and join packet bytes.
 */
#include "tests/editor/device_page/device_page_harness.h"

#include "tests/editor/support/message_pump.h"
#include "tests/support/test_support.h"

#include "editor/dialog_helpers.h"

#include <gtest/gtest.h>

#include <ostream>

namespace halvex::test
{

std::ostream& operator<<(std::ostream& out, const ShownBox& box)
{
    return out << '"' << box.title << "\" / \"" << box.text << '"';
}

namespace
{

std::vector<juce::AlertWindow*> modalAlerts()
{
    std::vector<juce::AlertWindow*> alerts;
    auto* manager = juce::ModalComponentManager::getInstance();
    // Walks the modal stack from its top index down, so the most recently opened box comes first.
    for (int i = manager->getNumModalComponents(); --i >= 0;)
    {
        auto* alert = dynamic_cast<juce::AlertWindow*>(manager->getModalComponent(i));
        // The "Connecting..." box belongs to the link step, which pressLink waits out on its own,
        // so it is neither reported nor dismissed here.
        if (alert != nullptr && alert->getName() != "Connecting...")
        {
            alerts.push_back(alert);
        }
    }
    return alerts;
}

} // namespace

std::vector<ShownBox> shownBoxes()
{
    std::vector<ShownBox> boxes;
    for (juce::AlertWindow* alert : modalAlerts())
    {
        // An alert window describes itself as "<title>. <message>".
        const juce::String title = alert->getName();
        juce::String text = alert->getDescription();
        // For example, title "Warning" with description "Warning. No input" gives the text "No
        // input": the title's length plus two drops the ". " as well.
        if (text.startsWith(title + ". "))
        {
            text = text.substring(title.length() + 2);
        }
        boxes.push_back({title.toStdString(), text.toStdString()});
    }
    return boxes;
}

void dismissBoxes()
{
    for (juce::AlertWindow* alert : modalAlerts())
    {
        alert->exitModalState(0);
    }
    // Pumps until no alert is modal, giving up after 2 s, then pumps a little more for whatever
    // their closing posts.
    pumpMessagesUntil([] { return modalAlerts().empty(); }, 2000);
    pumpMessages(20);
}

DevicePageHarness::DevicePageHarness()
{
    system.addInput("Keys", "keys-in");
    system.addOutput("Keys Thru", "keys-out");
    system.plugIn(unit, "HX Unit");
    connection = std::make_unique<CUSBConnect>(system.makePorts());
    connection->replyPolls = 300;
    page = std::make_unique<KestraVonParam>(connection.get());
    page->setSize(650, 510);
}

DevicePageHarness::~DevicePageHarness()
{
    dismissBoxes();
    // The main component's order: the connection goes before the page.
    connection.reset();
    page.reset();
    pumpMessages(20);
}

void DevicePageHarness::press(juce::Button& button)
{
    button.triggerClick();
    // The click arrives as a message; whatever it sends has been acknowledged when it returns.
    pumpMessages(30);
}

void DevicePageHarness::pressLink()
{
    press(page->linkButton);
    ProgressWindow1& window = page->connectingProgress();
    pumpMessagesUntil([&] { return !window.getAlertWindow()->isCurrentlyModal(false); }, 3000);
    EXPECT_FALSE(window.getAlertWindow()->isCurrentlyModal(false)) << "Connecting... stays open";
}

void DevicePageHarness::turnKnob(juce::Slider& slider, juce::Slider::Listener& listener,
                                 double value)
{
    // The value is set silently and then the drag-ended handler is called, so the page acts once
    // on the final value, as it would when a user lets go of the knob.
    slider.setValue(value, juce::dontSendNotification);
    listener.sliderDragEnded(&slider);
}

void DevicePageHarness::answerDialog(const juce::String& name, int presetIndex, bool ok)
{
    juce::AlertWindow* dialog = page->lastDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->isCurrentlyModal(false));
    if (auto* editor = dialog->getTextEditor("Input Name"))
    {
        editor->setText(name);
    }
    if (auto* presets = dialog->getComboBoxComponent("option"))
    {
        presets->setSelectedItemIndex(presetIndex);
    }
    dialog->triggerButtonClick(ok ? "OK" : "Cancel");
    // Waits up to 2 s for the dialog to leave modal state, then pumps more so the messages its
    // button sends are handled.
    pumpMessagesUntil([dialog] { return !dialog->isCurrentlyModal(false); }, 2000);
    pumpMessages(30);
}

void DevicePageHarness::importModel(const std::string& path)
{
    // The file goes through handleReadResult with kAmpFileMaxBytes as its size limit, and its
    // result goes to the page's importer.
    handleReadResult("Import", path, kAmpFileMaxBytes,
                     [this](const juce::String& p, std::int32_t size, const std::uint8_t* data)
                     { page->importAmFile(p, size, data); });
}

void DevicePageHarness::importImpulse(const std::string& path)
{
    handleOpenResult("ImportIrFile", path,
                     [this](const juce::String& p) { page->checkImpulseResponseFile(p); });
}

std::vector<SimulatedUnit::Write> DevicePageHarness::takePackets()
{
    // Waiting for the unit to go idle first means every write from the last action is in the list.
    // For example, if 5 writes were taken before and 8 exist now, the last 3 are returned.
    unit.waitIdle();
    const auto all = unit.writes();
    std::vector<SimulatedUnit::Write> fresh(all.begin() + static_cast<std::ptrdiff_t>(packetsSeen),
                                            all.end());
    packetsSeen = all.size();
    return fresh;
}

Bytes amModelFile(char versionDigit, std::size_t bodyBytes, const std::string& name)
{
    // A 60-byte header comes first: "AM", the version digit, the name from byte 4, and settings
    // bytes from 18 to 23. The body follows the header.
    Bytes file(60 + bodyBytes, 0);
    file[0] = 'A';
    file[1] = 'M';
    file[2] = static_cast<std::uint8_t>(versionDigit);
    std::copy(name.begin(), name.end(), file.begin() + 4);
    file[18] = 40; // mix
    file[19] = 90; // level
    file[20] = 70;
    file[21] = 10;
    file[22] = 0xA5; // reserved bytes ride along
    file[23] = 0x5A;
    for (std::size_t i = 0; i < bodyBytes; ++i)
    {
        // The body gets a fixed, varied pattern. For example, byte 300 is (2100 + 1) & 0xFF = 53.
        file[60 + i] = static_cast<std::uint8_t>((i * 7 + i / 256) & 0xFF);
    }
    return file;
}

bool runSox(const std::vector<std::string>& arguments)
{
    // Repeatable: the same noise and dither on every run.
    std::vector<std::string> argv{"sox", "-R"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProgramArgs(argv).exitCode == 0;
}

Bytes wav24BitSamples(const std::string& path)
{
    const Bytes file = fileBytes(path);
    auto u32 = [&](std::size_t at)
    {
        return static_cast<std::uint32_t>(file[at]) |
               static_cast<std::uint32_t>(file[at + 1]) << 8 |
               static_cast<std::uint32_t>(file[at + 2]) << 16 |
               static_cast<std::uint32_t>(file[at + 3]) << 24;
    };
    // Chunks start after the 12-byte RIFF header. Each chunk is a 4-byte id and a 4-byte
    // little-endian size, followed by its body.
    std::size_t at = 12;
    while (at + 8 <= file.size())
    {
        const std::string id(file.begin() + static_cast<std::ptrdiff_t>(at),
                             file.begin() + static_cast<std::ptrdiff_t>(at + 4));
        const std::size_t size = u32(at + 4);
        if (id == "data")
        {
            // Clamped to the end of the file, so a data chunk that claims more bytes than the file
            // holds returns only what is present.
            const std::size_t end = std::min(file.size(), at + 8 + size);
            return Bytes(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                         file.begin() + static_cast<std::ptrdiff_t>(end));
        }
        // Odd-sized chunks carry one pad byte. For example, a chunk with size 3 moves the offset
        // on by 12.
        at += 8 + size + (size & 1);
    }
    return {};
}

Bytes joined(const std::vector<SimulatedUnit::Write>& packets, std::size_t from, std::size_t to)
{
    Bytes bytes;
    // The range is clipped to the packets that exist, so a from value at or past the end gives no
    // bytes.
    for (std::size_t i = from; i < to && i < packets.size(); ++i)
    {
        bytes.insert(bytes.end(), packets[i].data.begin(), packets[i].data.end());
    }
    return bytes;
}

} // namespace halvex::test
