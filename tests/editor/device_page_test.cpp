// The "AM&IR" page in-process, linked through the device link to a simulated unit: what the
// unit receives (address, length and bytes of every packet) and what the page shows.
#include <gtest/gtest.h>

#include "tests/editor/device_page/device_page_harness.h"
#include "tests/editor/support/message_pump.h"
#include "tests/editor/support/named_pipe.h"
#include "tests/support/test_support.h"

#include "common/model_file.h"
#include "editor/logic/device_address_codes.h"

#include <filesystem>
#include <fstream>

namespace
{

using namespace halvex;
using namespace halvex::test;
using Packets = std::vector<SimulatedUnit::Write>;

// Body size of an AM3 model without its 60-byte header; 6,144 + 60 gives the 6,204-byte file and
// block. Likewise 7,808 + 60 gives 7,868 for AM4.
constexpr std::size_t kAm3Body = 6144;
constexpr std::size_t kAm4Body = 7808;

// Copies the page's 60-byte model header into a vector, so a comparison sees the bytes as they
// were at the call even if the page edits them later.
Bytes headerOf(const KestraVonParam& page)
{
    const std::uint8_t* h = page.ampImage().ampHeader();
    return Bytes(h, h + 60);
}

// Copies the 20-byte IR header. An IR block is this header plus 3 bytes per sample: 20 + 3 × 1,024
// = 3,092 and 20 + 3 × 2,048 = 6,164.
Bytes irHeaderOf(const KestraVonParam& page)
{
    const std::uint8_t* h = page.irImage().irHeader();
    return Bytes(h, h + 20);
}

// Addresses and sizes of packets, for readable comparisons.
std::vector<std::pair<std::uint32_t, std::uint32_t>> layoutOf(const Packets& packets)
{
    // Keeps only each packet's address and size and drops the data, so a failed comparison prints
    // which packet moved or changed length.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> layout;
    for (const auto& p : packets)
    {
        layout.emplace_back(p.address, p.size);
    }
    return layout;
}

// A block at address 0 in chunks of 1,024 bytes.
std::vector<std::pair<std::uint32_t, std::uint32_t>> blockLayout(std::uint32_t length)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> layout;
    // Each chunk's address is its offset from 0, and the last chunk holds the remainder. For 6,204
    // this gives six 1,024-byte chunks, then 60 bytes at 6,144, which is 7 entries. For 7,868 it
    // gives 8 entries ending in 700, and for 3,092 it gives 4 entries ending in 20. The
    // subtraction cannot wrap because the loop only runs while at < length; a length of 0 gives no
    // entries.
    for (std::uint32_t at = 0; at < length; at += 1024)
    {
        layout.emplace_back(at, std::min<std::uint32_t>(1024, length - at));
    }
    return layout;
}

// A 1.5 kB PCM WAV whose header claims that many 24-bit channels at 44,100 Hz.
Bytes wav24BitHeaderOnly(std::uint16_t channels)
{
    Bytes out;
    // Appends v in little-endian order, low byte first, using as many bytes as asked, which is the
    // byte order WAV fields use.
    const auto put = [&](std::uint64_t v, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
        {
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    };
    // Copies exactly four characters and leaves out the string's terminator.
    const auto tag = [&](const char* t) { out.insert(out.end(), t, t + 4); };
    tag("RIFF");
    // RIFF size counts everything after this field: "WAVE" (4), the fmt chunk (8 + 16) and the
    // data chunk header (8), so 36, plus the 1,500 data bytes.
    put(36 + 1500, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    // Format tag 1 is integer PCM in the WAV format.
    put(1, 2);
    put(channels, 2);
    put(44100, 4);
    // Byte rate is 44,100 × channels × 3. For 3,000 channels that is 396,900,000, which still fits
    // the 4-byte field.
    put(44100u * channels * 3u, 4);
    // Block align is 3 bytes per channel per frame: 9,000 for 3,000 channels. One frame is then
    // larger than the 1,500 bytes of data that follow.
    put(channels * 3u, 2);
    put(24, 2);
    tag("data");
    put(1500, 4);
    // Filler for the data chunk. Its value carries no meaning; only the count matters.
    out.resize(out.size() + 1500, 0x41);
    return out;
}

// Each test gets a fresh harness (page, link and simulated unit) and an empty scratch folder.
class DevicePageTest : public ::testing::Test
{
protected:
    // Assumes the harness has built its page, which its constructor is expected to do.
    KestraVonParam& page()
    {
        return *h.page;
    }

    // Imports a file as the "Import" chooser hands it over.
    void importModel(const Bytes& bytes, const std::string& name)
    {
        // The name is kept because the page decides how to read a file from its name, as the
        // import tests show.
        const std::string path = scratch / name;
        writeFile(path, bytes);
        h.importModel(path);
    }

    // A 24-bit mono WAV at 44,100 Hz made by sox: a decaying noise burst of the given length.
    std::string soxImpulse(const std::string& name, double seconds)
    {
        const std::string path = scratch / name;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions
        // returning void. "fade q 0 -0 seconds" fades out over the whole length, so the burst
        // decays from its start. At 44,100 Hz, 0.05 s is 2,205 samples and 0.1 s is 4,410 samples;
        // the latter covers the 2,048-sample setting.
        EXPECT_TRUE(runSox({"-n", "-r", "44100", "-b", "24", "-c", "1", path, "synth",
                            std::to_string(seconds), "whitenoise", "fade", "q", "0", "-0",
                            std::to_string(seconds), "vol", "0.6"}));
        return path;
    }

    // Hands the path straight to the harness, which feeds it to the page as the "Import IR file"
    // chooser would.
    void importImpulse(const std::string& path)
    {
        h.importImpulse(path);
    }

    DevicePageHarness h;
    ScratchFolder scratch;
};

TEST_F(DevicePageTest, StartsUnlinkedWithTheDefaultsShownAndLaidOut)
{
    // The decoder takes a fixed 60-byte array, so the lambda copies the page's header into one
    // first.
    const halvex::AmpParameterBlock p = halvex::decodeAmpParameterBlock(
        [&]
        {
            std::array<std::uint8_t, 60> a{};
            std::copy_n(page().ampImage().ampHeader(), 60, a.begin());
            return a;
        }());
    // A fresh page holds a version '2' header with no body, so modelLength is 0.
    EXPECT_EQ(p.version, '2');
    EXPECT_EQ(page().ampImage().modelLength, 0);
    EXPECT_FALSE(page().isDeviceConnected());
    EXPECT_FALSE(page().linkButton.connected);
    for (ClickButton* b : {&page().sendButton, &page().saveButton, &page().irPanel.irSendButton,
                           &page().irPanel.irSaveButton})
    {
        // All four send and save buttons are toggle buttons whose lit state is the toggle state;
        // none is lit before linking.
        EXPECT_TRUE(b->isToggleable());
        EXPECT_FALSE(b->getToggleState()) << b->getButtonText();
    }
    // In the default IR header, byte 18 holds 1 and byte 19 holds 64. These match the length box's
    // first id and the IR level knob's 64, checked below.
    EXPECT_EQ(irHeaderOf(page()),
              Bytes({'C', 'A', 'B', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 64}));

    // The controls show the header.
    EXPECT_EQ(page().mixKnob.slider.getValue(), 100.0);
    // The default header carries 100 at bytes 18 and 19 and 60 and 30 at bytes 20 and 21. The mix
    // knob (byte 18), the level knob (byte 19) and the gain range's 30 to 60 show those values.
    EXPECT_EQ(page().levelKnob.slider.getValue(), 100.0);
    EXPECT_EQ(page().gainRange->slider.getMinValue(), 30.0);
    EXPECT_EQ(page().gainRange->slider.getMaxValue(), 60.0);
    const double frequencies[] = {100.0, 2000.0, 4000.0};
    const char* names[] = {"Bass", "Middle", "Treble"};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(page().bands[i]->getText(), names[i]);
        EXPECT_EQ(page().bands[i]->knob.getValue(), frequencies[i]);
        EXPECT_DOUBLE_EQ(page().bands[i]->rangeSlider->slider.getMinValue(), -6.0);
        EXPECT_DOUBLE_EQ(page().bands[i]->rangeSlider->slider.getMaxValue(), 6.0);
    }
    EXPECT_EQ(page().irPanel.irLevelKnob.slider.getValue(), 64.0);
    EXPECT_EQ(page().irPanel.lengthBox.getSelectedId(), 1);
    EXPECT_EQ(page().ampSlotBox.getSelectedId(), 1);

    // 650 x 510, the page's size under the tab bar.
    EXPECT_EQ(page().irPanel.getBounds(), juce::Rectangle<int>(520, 70, 130, 440));
    EXPECT_EQ(page().sendButton.getBounds(), juce::Rectangle<int>(168, 30, 153, 30));
    EXPECT_EQ(page().ampSlotBox.getBounds(), juce::Rectangle<int>(326, 65, 153, 30));
    EXPECT_EQ(page().linkButton.getBounds(), juce::Rectangle<int>(530, 10, 110, 50));
    EXPECT_EQ(page().levelKnob.getBounds(), juce::Rectangle<int>(420, 395, 100, 100));
    EXPECT_EQ(page().irPanel.irSaveButton.getBounds(), juce::Rectangle<int>(13, 166, 104, 30));
}

TEST_F(DevicePageTest, ExportAtStartWritesTheDefaultHeaderAlone)
{
    // The export extension follows the header's version digit, here '2'.
    EXPECT_EQ(exportExtension(page().ampImage()), "am2Data");
    const std::string path = scratch / "start.am2Data";
    // With modelLength 0, the export writes the 60-byte header and nothing after it.
    page().exportAmFile(path);
    const Bytes written = fileBytes(path);
    EXPECT_EQ(written, headerOf(page()));
    ASSERT_EQ(written.size(), 60u);
    EXPECT_EQ(Bytes(written.begin(), written.begin() + 24),
              Bytes({'A', 'M', '2', 0, 0, 0, 0,   0,   0,  0,  0, 0,
                     0,   0,   0,   0, 0, 0, 100, 100, 60, 30, 0, 0}));
}

TEST_F(DevicePageTest, SendOnSlotTwoWritesTheBlockThenCommitThree)
{
    // pressLink waits for the "Connecting..." window, so the page is linked before the import.
    h.pressLink();
    const Bytes file = amModelFile('3', kAm3Body, "Crunch");
    importModel(file, "Crunch.am3Data");

    // Changing the slot sends nothing; the next edit goes to the new slot's address.
    page().ampSlotBox.setSelectedId(2, juce::sendNotificationSync);
    // Choosing a slot alone puts nothing on the wire.
    EXPECT_TRUE(h.takePackets().empty());
    h.turnKnob(page().mixKnob.slider, page(), 55.0);
    Bytes edited = file;
    // The mix knob's value lands in header byte 18. The header is the file's first 60 bytes, so
    // this edited copy predicts both the lone header packet and, later, the block.
    edited[18] = 55;
    Packets packets = h.takePackets();
    ASSERT_EQ(packets.size(), 1u);
    // With slot 2 chosen, the header packet goes to this address rather than to the slot-1 address
    // the edit test uses.
    EXPECT_EQ(packets[0].address, 0x30000000u);
    EXPECT_EQ(packets[0].data, Bytes(edited.begin(), edited.begin() + 60));

    h.press(page().sendButton);
    packets = h.takePackets();
    // The block goes out at offsets from 0 whatever the slot; only the trailing one-byte write
    // carries the slot. It is 3 here, against 1 for a slot-1 model send.
    auto expected = blockLayout(6204);
    ASSERT_EQ(expected.size(), 7u);
    expected.emplace_back(0xA0000000u, 1u);
    EXPECT_EQ(layoutOf(packets), expected);
    // Packets 0 to 6 joined give back the whole 6,204-byte block, edited header included.
    EXPECT_EQ(joined(packets, 0, 7), edited);
    EXPECT_EQ(packets[7].data, Bytes{3});
    EXPECT_EQ(shownBoxes(), std::vector<ShownBox>({{"Success!", "Send Success!"}}));
}

TEST_F(DevicePageTest, SavePresetTwoHundredStoresAtTheSlotsAndThePanelsAddress)
{
    h.pressLink();
    importModel(amModelFile('3', kAm3Body, "Crunch"), "Crunch.am3Data");
    page().ampSlotBox.setSelectedId(2, juce::sendNotificationSync);

    h.press(page().saveButton);
    ASSERT_NE(page().lastDialog(), nullptr);
    EXPECT_EQ(page().lastDialog()->getName(), "Save");
    // The preset box lists 200 entries with ids starting at 1, so index 199 given to answerDialog
    // is preset 200.
    EXPECT_EQ(page().lastDialog()->getComboBoxComponent("option")->getNumItems(), 200);
    EXPECT_EQ(page().lastDialog()->getComboBoxComponent("option")->getSelectedId(), 1);
    // The store address's low byte is the preset index: 199 = 0xC7, giving 0xF00002C7 for a model
    // and 0xF00001C7 for an IR below. Each store write carries a single 0.
    h.answerDialog("Lead", 199);
    Packets packets = h.takePackets();
    ASSERT_EQ(packets.size(), 8u);
    EXPECT_EQ(layoutOf(Packets(packets.begin(), packets.begin() + 7)), blockLayout(6204));
    EXPECT_EQ(packets[7].address, 0xF00002C7u);
    EXPECT_EQ(packets[7].data, Bytes{0});
    // The name occupies header bytes 4 to 17, fourteen bytes, zero-padded after "Lead".
    EXPECT_EQ(Bytes(packets[0].data.begin() + 4, packets[0].data.begin() + 18),
              Bytes({'L', 'e', 'a', 'd', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(shownBoxes(), std::vector<ShownBox>({{"Success!", "Save Success!"}}));
    // Clears the success box so the IR part's boxes do not stack onto it.
    dismissBoxes();

    importImpulse(soxImpulse("cab.wav", 0.05));
    h.press(page().irPanel.irSaveButton);
    h.answerDialog("Cab", 199);
    packets = h.takePackets();
    ASSERT_EQ(packets.size(), 5u);
    // A 0.05 s impulse at the default length setting goes out as the 3,092-byte block in 4
    // packets.
    EXPECT_EQ(layoutOf(Packets(packets.begin(), packets.begin() + 4)), blockLayout(3092));
    EXPECT_EQ(packets[4].address, 0xF00001C7u);
    EXPECT_EQ(packets[4].data, Bytes{0});
    // In the IR header the name starts at byte 4, after the "CAB" tag and a zero; bytes 18 and 19
    // keep the length id 1 and level 64.
    EXPECT_EQ(Bytes(packets[0].data.begin(), packets[0].data.begin() + 20),
              Bytes({'C', 'A', 'B', 0, 'C', 'a', 'b', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 64}));
}

TEST_F(DevicePageTest, SaveNameKeepsThirteenLowBytesOfItsCodePoints)
{
    h.pressLink();
    importModel(amModelFile('3', kAm3Body, "LongOldName12"), "x.am3Data");
    // 16 characters, the first outside Latin-1 (U+0152 and U+1F3B8 keep their low bytes).
    h.press(page().saveButton);
    // Sixteen characters arrive. The name field keeps thirteen of them, one byte each, and byte 17
    // stays 0.
    h.answerDialog(juce::String::fromUTF8(u8"\u0152\U0001F3B8CDEFGHIJKLMNO"), 0);
    const Packets packets = h.takePackets();
    ASSERT_FALSE(packets.empty());
    // Byte by byte: 0x52 and 0xB8 are the low bytes of U+0152 and U+1F3B8, then "C" to "M" fill
    // bytes 6 to 16, and byte 17 is the terminating 0.
    EXPECT_EQ(Bytes(packets[0].data.begin() + 4, packets[0].data.begin() + 18),
              Bytes({0x52, 0xB8, 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 0}));
    // The name stays for later sends and exports.
    EXPECT_EQ(headerOf(page())[16], 'M');

    // "Cancel" stores nothing and sends nothing.
    h.press(page().saveButton);
    // Cancel with a different name and preset leaves byte 4 at 0x52 from the previous save.
    h.answerDialog("Other", 3, false);
    EXPECT_TRUE(h.takePackets().empty());
    EXPECT_EQ(headerOf(page())[4], 0x52);
}

TEST_F(DevicePageTest, BlocksGoOutInPacketsOfAtMost1024Bytes)
{
    h.pressLink();
    // what labels the case; length is the block size; packets counts the block packets; last is
    // the size of the final block packet.
    struct Case
    {
        const char* what;
        std::uint32_t length;
        std::size_t packets;
        std::uint32_t last;
    };
    // AM4's tail is 7,868 − 7 × 1,024 = 700. AM3's tail is 6,204 − 6 × 1,024 = 60.
    const Case amCases[] = {{"AM3", 6204, 7, 60}, {"AM4", 7868, 8, 700}};
    for (const Case& c : amCases)
    {
        // The version is taken from the block length: only the AM4 case has 7,868.
        const bool am4 = c.length == 7868;
        importModel(amModelFile(am4 ? '4' : '3', am4 ? kAm4Body : kAm3Body, c.what),
                    am4 ? "m.am4Data" : "m.am3Data");
        h.press(page().sendButton);
        const Packets packets = h.takePackets();
        ASSERT_EQ(packets.size(), c.packets + 1) << c.what;
        // Index c.packets − 1 is the last block packet; index c.packets is the commit write.
        EXPECT_EQ(packets[c.packets - 1].size, c.last) << c.what;
        EXPECT_EQ(layoutOf(Packets(packets.begin(), packets.end() - 1)), blockLayout(c.length));
        // A model send commits with 1 for both AM3 and AM4 on slot 1.
        EXPECT_EQ(packets.back().data, Bytes{1}) << c.what;
        dismissBoxes();
    }

    const std::string wav = soxImpulse("cab.wav", 0.1);
    // Both IR block sizes end in a 20-byte tail: 3,092 − 3 × 1,024 and 6,164 − 6 × 1,024.
    const Case irCases[] = {{"IR 1024", 3092, 4, 20}, {"IR 2048", 6164, 7, 20}};
    for (const Case& c : irCases)
    {
        // Length id 1 selects the 3,092-byte block and id 2 selects the 6,164-byte one. The choice
        // is made before the import so the impulse is read at that length.
        page().irPanel.lengthBox.setSelectedId(c.length == 3092 ? 1 : 2,
                                               juce::sendNotificationSync);
        importImpulse(wav);
        h.takePackets(); // the header sent by the length choice
        h.press(page().irPanel.irSendButton);
        const Packets packets = h.takePackets();
        ASSERT_EQ(packets.size(), c.packets + 1) << c.what;
        EXPECT_EQ(packets[c.packets - 1].size, c.last) << c.what;
        EXPECT_EQ(layoutOf(Packets(packets.begin(), packets.end() - 1)), blockLayout(c.length));
        EXPECT_EQ(packets.back().address, 0xA0000000u);
        // An IR send commits at the same address as a model send but with 2.
        EXPECT_EQ(packets.back().data, Bytes{2}) << c.what;
        EXPECT_EQ(shownBoxes(), std::vector<ShownBox>({{"Success!", "Send Success!"}}));
        dismissBoxes();
    }
}

TEST_F(DevicePageTest, EveryParameterEditSendsTheHeaderAloneWhileLinked)
{
    struct Edit
    {
        const char* what;
        // make performs one edit through the page's own handlers; check inspects the decoded
        // header that was sent.
        std::function<void(KestraVonParam&, DevicePageHarness&)> make;
        std::function<void(const halvex::AmpParameterBlock&)> check;
    };
    const Edit edits[] = {
        {"Mix", [](auto& p, auto& h) { h.turnKnob(p.mixKnob.slider, p, 37.0); },
         [](const auto& b) { EXPECT_EQ(b.mix, 37); }},
        {"Level", [](auto& p, auto& h) { h.turnKnob(p.levelKnob.slider, p, 255.0); },
         [](const auto& b) { EXPECT_EQ(b.level, 255); }},
        {"Gain",
         [](auto& p, auto&)
         {
             // The values are set silently. The drag-end call alone makes the page take them, as
             // the end of a mouse drag would.
             p.gainRange->slider.setMinAndMaxValues(12.0, 88.0, juce::dontSendNotification);
             p.gainRange->sliderDragEnded(&p.gainRange->slider);
         },
         [](const auto& b)
         {
             EXPECT_EQ(b.gainMin, 12);
             EXPECT_EQ(b.gainMax, 88);
         }},
        {"Middle frequency",
         [](auto& p, auto& h) { h.turnKnob(p.bands[1]->knob, *p.bands[1], 1234.0); },
         [](const auto& b) { EXPECT_EQ(b.middle.frequencyHz, 1234.0f); }},
        {"Treble range",
         [](auto& p, auto&)
         {
             // The treble band is bands[2]; its range slider takes the new minimum and maximum
             // only on drag end.
             RanageSlier& r = *p.bands[2]->rangeSlider;
             r.slider.setMinAndMaxValues(-12.5, 3.5, juce::dontSendNotification);
             r.sliderDragEnded(&r.slider);
         },
         [](const auto& b)
         {
             EXPECT_FLOAT_EQ(b.treble.minDb, -12.5f);
             EXPECT_FLOAT_EQ(b.treble.maxDb, 3.5f);
         }},
    };

    // Unlinked: the header changes, nothing is sent.
    for (const Edit& e : edits)
    {
        e.make(page(), h);
    }
    // While unlinked the edits still change the header, but the unit receives no write at all.
    EXPECT_EQ(h.unit.writePackets(), 0);

    h.pressLink();
    for (const Edit& e : edits)
    {
        SCOPED_TRACE(e.what);
        e.make(page(), h);
        const Packets packets = h.takePackets();
        // Each edit sends exactly one packet: the whole current 60-byte header at the slot-1
        // parameter address.
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(packets[0].address, DeviceAddressCodes::ampParameters(0));
        EXPECT_EQ(packets[0].data, headerOf(page()));
        std::array<std::uint8_t, 60> bytes{};
        // The packet equals the 60-byte header, so it fills the decoder's array exactly.
        std::copy(packets[0].data.begin(), packets[0].data.end(), bytes.begin());
        e.check(halvex::decodeAmpParameterBlock(bytes));
    }
}

TEST_F(DevicePageTest, AKnobTurnedWhileUnlinkedRidesWithTheNextSend)
{
    importModel(amModelFile('3', kAm3Body, "Crunch"), "Crunch.am3Data");
    // A completed gesture while unlinked is kept in the header and goes out with the next block.
    h.turnKnob(page().levelKnob.slider, page(), 7.0);
    // A value set by the program itself (no gesture around it) is not taken.
    page().mixKnob.slider.setValue(3.0, juce::sendNotificationSync);
    // 40 is the imported file's mix. The programmatic setValue, even with a notification, left
    // byte 18 alone.
    EXPECT_EQ(headerOf(page())[18], 40);
    EXPECT_EQ(h.unit.writePackets(), 0);

    h.pressLink();
    h.press(page().sendButton);
    const Packets packets = h.takePackets();
    ASSERT_EQ(packets.size(), 8u);
    // The block's first packet starts with the header, so bytes 18 and 19 show which edits were
    // taken.
    EXPECT_EQ(packets[0].data[19], 7);
    EXPECT_EQ(packets[0].data[18], 40);
}

// The knob's own value box, as a user types into it and presses Return.
void typeIntoKnob(juce::Slider& slider, const juce::String& text)
{
    // Keeps the first Label child found, which is the slider's value box.
    juce::Label* box = nullptr;
    for (juce::Component* child : slider.getChildren())
    {
        box = box != nullptr ? box : dynamic_cast<juce::Label*>(child);
    }
    // An ASSERT failure in this void helper leaves only the helper. The caller then notices the
    // unmoved knob and stops.
    ASSERT_NE(box, nullptr) << "the knob has no value box";
    box->showEditor();
    juce::TextEditor* editor = box->getCurrentTextEditor();
    ASSERT_NE(editor, nullptr) << "the value box cannot be edited";
    // The text is set without a change message; only the Return key commits it, as a typed entry
    // would.
    editor->setText(text, false);
    editor->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
}

// One notch of the mouse wheel over the knob, up or down.
void wheelKnob(juce::Slider& slider, bool up)
{
    // Each call adds one more millisecond, so two wheel events in the same millisecond still get
    // different times.
    static int eventCount = 0;
    // The slider skips a wheel event that repeats the previous one's time.
    const juce::Time when(juce::Time::currentTimeMillis() + ++eventCount);
    // A synthetic mouse event at the slider's centre with no modifiers or pressure, stamped with
    // the unique time for both the event and its mouse-down.
    const juce::MouseEvent event(juce::Desktop::getInstance().getMainMouseSource(),
                                 slider.getLocalBounds().getCentre().toFloat(),
                                 juce::ModifierKeys(), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &slider,
                                 &slider, when, slider.getLocalBounds().getCentre().toFloat(), when,
                                 0, false);
    juce::MouseWheelDetails wheel{};
    // One notch: +1 moves the knob up and −1 moves it down.
    wheel.deltaY = up ? 1.0f : -1.0f;
    slider.mouseWheelMove(event, wheel);
}

// Typed and wheeled values are taken at once: the framework wraps them in a
// gesture of their own, and a knob must not show a value the unit lacks.
TEST_F(DevicePageTest, TypedAndWheeledKnobValuesReachTheUnitAtOnce)
{
    h.pressLink();
    struct Case
    {
        const char* what;
        std::function<juce::Slider&()> knob;
        std::function<void(juce::Slider&)> gesture;
        std::uint32_t address;
        std::size_t byte;
        std::function<std::uint8_t(double)> expected;
    };
    // Wheel steps are not fixed here, so the expected byte is taken from the knob's value after
    // the gesture, truncated to an integer.
    const auto fromKnob = [](double value) { return static_cast<std::uint8_t>(value); };
    const Case cases[] = {
        {"typed mix", [&]() -> juce::Slider& { return page().mixKnob.slider; },
         [](juce::Slider& k) { typeIntoKnob(k, "57"); }, DeviceAddressCodes::ampParameters(0), 18,
         [](double) { return std::uint8_t{57}; }},
        {"typed amp level", [&]() -> juce::Slider& { return page().levelKnob.slider; },
         [](juce::Slider& k) { typeIntoKnob(k, "201"); }, DeviceAddressCodes::ampParameters(0), 19,
         [](double) { return std::uint8_t{201}; }},
        {"typed IR level past its end",
         [&]() -> juce::Slider& { return page().irPanel.irLevelKnob.slider; },
         [](juce::Slider& k) { typeIntoKnob(k, "999"); }, 0x20000000u, 19,
         [](double) { return std::uint8_t{127}; }},
        {"wheeled mix", [&]() -> juce::Slider& { return page().mixKnob.slider; },
         [](juce::Slider& k) { wheelKnob(k, true); }, DeviceAddressCodes::ampParameters(0), 18,
         fromKnob},
        {"wheeled IR level", [&]() -> juce::Slider& { return page().irPanel.irLevelKnob.slider; },
         [](juce::Slider& k) { wheelKnob(k, false); }, 0x20000000u, 19, fromKnob},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        juce::Slider& knob = c.knob();
        const double before = knob.getValue();
        c.gesture(knob);
        // Lets the asynchronous parts of the typing and wheel handling run before the packets are
        // read.
        pumpMessages(20);
        ASSERT_NE(knob.getValue(), before) << "the gesture did not move the knob";
        const Packets packets = h.takePackets();
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(packets[0].address, c.address);
        // Amp cases check byte 18 (mix) or 19 (level); IR cases check byte 19 (IR level) of the
        // 20-byte header at 0x20000000.
        EXPECT_EQ(packets[0].data[c.byte], c.expected(knob.getValue()));
        // The packet must be the page's whole current header, amp or IR according to the address.
        EXPECT_EQ(packets[0].data,
                  c.address == 0x20000000u ? irHeaderOf(page()) : headerOf(page()));
    }
}

TEST_F(DevicePageTest, InitRestoresParametersKeepsNameAndBodyAndSendsNothing)
{
    h.pressLink();
    const Bytes file = amModelFile('3', kAm3Body, "Crunch");
    importModel(file, "Crunch.am3Data");
    // The imported file carries a mix of 40, so 100 after Init shows that the parameters were
    // reset.
    EXPECT_EQ(page().mixKnob.slider.getValue(), 40.0);

    h.press(page().initButton);
    ASSERT_NE(page().lastDialog(), nullptr);
    EXPECT_EQ(page().lastDialog()->getName(), "Init Data");
    EXPECT_EQ(page().lastDialog()->getNumButtons(), 2);
    // Cancel leaves the header equal to the file's first 60 bytes.
    h.answerDialog({}, 0, false);
    EXPECT_EQ(headerOf(page()), Bytes(file.begin(), file.begin() + 60));

    h.press(page().initButton);
    h.answerDialog();
    // Init is local: even while linked nothing is written, and the dialog is closed afterwards.
    EXPECT_TRUE(h.takePackets().empty());
    EXPECT_FALSE(page().lastDialog()->isVisible());

    // The expected header is built from the version-3 defaults, the kept name and the reserved
    // pair.
    halvex::AmpParameterBlock expected = halvex::defaultAmpParameters('3');
    halvex::stampModelName(expected, "Crunch");
    expected.reserved = {0xA5, 0x5A};
    const auto expectedHeader = halvex::encodeAmpParameterBlock(expected);
    EXPECT_EQ(headerOf(page()), Bytes(expectedHeader.begin(), expectedHeader.end()));
    EXPECT_EQ(page().mixKnob.slider.getValue(), 100.0);
    EXPECT_EQ(page().gainRange->slider.getMinValue(), 30.0);

    h.press(page().sendButton);
    const Packets packets = h.takePackets();
    ASSERT_EQ(packets.size(), 8u);
    Bytes sent = joined(packets, 0, 7);
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 60), headerOf(page()));
    // The body after the header is the imported file's body, unchanged by Init.
    EXPECT_EQ(Bytes(sent.begin() + 60, sent.end()), Bytes(file.begin() + 60, file.end()));
}

TEST_F(DevicePageTest, ImportsShowModelFilesAndKeepTheHeaderForBareBodies)
{
    importModel(amModelFile('3', kAm3Body, "Crunch"), "Crunch.am3Data");
    // The AM3 test file carries level 90 and a gain maximum of 70, which the controls now show.
    EXPECT_EQ(page().levelKnob.slider.getValue(), 90.0);
    EXPECT_EQ(page().gainRange->slider.getMaxValue(), 70.0);

    // A bare AM2 body: version '2', the header and the controls stay.
    const Bytes header = headerOf(page());
    // A 6,144-byte file named with the ".am2" pattern is taken as a bare body. Only the version
    // digit in header byte 2 changes, so the controls keep their values.
    importModel(Bytes(6144, 0x11), "a.b.am2");
    EXPECT_EQ(page().ampImage().modelVersion, 2);
    EXPECT_EQ(page().ampImage().modelLength, 6144);
    Bytes expected = header;
    expected[2] = '2';
    EXPECT_EQ(headerOf(page()), expected);
    EXPECT_EQ(page().levelKnob.slider.getValue(), 90.0);
    EXPECT_EQ(exportExtension(page().ampImage()), "am2Data");

    // The header's digit wins over the name's: an AM4 file saved under an
    // .am3Data name stays an AM4 model.
    importModel(amModelFile('4', kAm4Body, "Lead"), "Lead.am3Data");
    EXPECT_EQ(page().ampImage().modelVersion, 4);
    EXPECT_EQ(headerOf(page())[2], '4');
    EXPECT_EQ(exportExtension(page().ampImage()), "am4Data");

    // A name matching neither pattern changes nothing and shows nothing.
    importModel(Bytes(100, 0x22), "notes.txt");
    EXPECT_EQ(page().ampImage().modelLength, static_cast<std::int32_t>(kAm4Body));
    EXPECT_TRUE(shownBoxes().empty());
}

TEST_F(DevicePageTest, FilesThatDoNotFitAreRefusedWithAWarning)
{
    importModel(amModelFile('3', kAm3Body, "Crunch"), "Crunch.am3Data");
    const AmpModelImage before = page().ampImage();
    // Each entry is a file size and a name: too large, shorter than the 60-byte header, empty, or
    // too large for a bare body.
    const std::pair<std::size_t, const char*> refused[] = {
        {14141, "big.am4Data"}, {59, "short.am3Data"}, {0, "empty.am3Data"}, {14081, "big.am3"}};
    for (const auto& [size, name] : refused)
    {
        importModel(Bytes(size, 0x33), name);
        EXPECT_EQ(shownBoxes(),
                  std::vector<ShownBox>({{"Warning", "Use the correct format model file!"}}))
            << name;
        // A refused file leaves the whole image, length and version as they were after the AM3
        // import.
        EXPECT_EQ(page().ampImage().bytes, before.bytes) << name;
        EXPECT_EQ(page().ampImage().modelLength, 6144) << name;
        EXPECT_EQ(page().ampImage().modelVersion, 3) << name;
        dismissBoxes();
    }

    // A named pipe with no writer and a 3 GiB (sparse) file: refused the same
    // way, without waiting for a writer or reading the gigabytes.
    const std::string pipe = scratch / "pipe.am3Data";
    ASSERT_TRUE(makeNamedPipe(pipe));
    const std::string huge = scratch / "huge.am3Data";
    // resize_file needs an existing file, so an empty one is created first.
    std::ofstream{huge}.close();
    // 3LL keeps the shift in 64 bits; in int, 3 << 30 = 3,221,225,472 would overflow.
    std::filesystem::resize_file(huge, 3LL << 30);
    for (const std::string& path : {pipe, huge})
    {
        SCOPED_TRACE(path);
        // Passes only if the import returns on its own, with nothing ever writing to the pipe.
        EXPECT_TRUE(returnsWithoutAWriter(path, [&] { h.importModel(path); }));
        EXPECT_EQ(shownBoxes(),
                  std::vector<ShownBox>({{"Warning", "Use the correct format model file!"}}));
        EXPECT_EQ(page().ampImage().bytes, before.bytes);
        EXPECT_EQ(page().ampImage().modelLength, 6144);
        dismissBoxes();
    }
}

TEST_F(DevicePageTest, AHeaderOnlyModelFileLeavesSendAndSaveDark)
{
    h.pressLink();
    // A body of 0 bytes gives a model file that is the 60-byte header alone.
    importModel(amModelFile('3', 0, "Empty"), "x.am3Data");
    EXPECT_EQ(page().ampImage().modelLength, 0);
    EXPECT_FALSE(page().sendButton.getToggleState());
    h.press(page().sendButton);
    h.press(page().saveButton);
    // With no body, the dark buttons ignore presses: no dialog opens and no packet goes out, even
    // though linked.
    EXPECT_EQ(page().lastDialog(), nullptr);
    EXPECT_EQ(h.unit.writePackets(), 0);
}

TEST_F(DevicePageTest, IrLevelAndLengthSendTheTwentyByteHeaderAlone)
{
    // Set silently, then taken on drag end. The header changes while unlinked, but nothing is
    // sent.
    page().irPanel.irLevelKnob.slider.setValue(90.0, juce::dontSendNotification);
    page().irPanel.sliderDragEnded(&page().irPanel.irLevelKnob.slider);
    EXPECT_EQ(h.unit.writePackets(), 0);
    EXPECT_EQ(irHeaderOf(page())[19], 90);

    h.pressLink();
    h.turnKnob(page().irPanel.irLevelKnob.slider, page().irPanel, 100.0);
    Packets packets = h.takePackets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].address, 0x20000000u);
    EXPECT_EQ(packets[0].data,
              Bytes({'C', 'A', 'B', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 100}));

    page().irPanel.lengthBox.setSelectedId(2, juce::sendNotificationSync);
    packets = h.takePackets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].address, 0x20000000u);
    // Selecting length id 2 stores 2 in byte 18 and sends the header at once.
    EXPECT_EQ(packets[0].data[18], 2);

    // Turned all the way, the knob gives the level's top, 127.
    h.turnKnob(page().irPanel.irLevelKnob.slider, page().irPanel, 1000.0);
    packets = h.takePackets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].data[19], 127);
}

TEST_F(DevicePageTest, SwitchingTheLengthAfterAnImportSendsThatManySamples)
{
    const std::string wav = soxImpulse("cab.wav", 0.1);
    const Bytes source = wav24BitSamples(wav);
    ASSERT_GE(source.size(), 3u * 2048);
    // The conversion lags two samples behind the file at 44,100 Hz.
    auto converted = [&](std::size_t samples)
    {
        Bytes bytes(6, 0);
        // Two zero samples (6 bytes) lead, then the file's samples minus the last two. For 1,024
        // samples that is 6 + 3 × 1,022 = 3,072 bytes, the block minus its 20-byte header.
        bytes.insert(bytes.end(), source.begin(), source.begin() + 3 * (samples - 2));
        return bytes;
    };
    h.pressLink();

    struct Case
    {
        int importId;
        int sendId;
        std::uint32_t length;
    };
    // First case: read at 2,048 and sent at 1,024, so the block is cut to the first 1,024
    // converted samples. Second case: read at 1,024 and sent at 2,048, so those samples are
    // followed by zeros up to 6,144 bytes.
    for (const Case c : {Case{2, 1, 3092}, Case{1, 2, 6164}})
    {
        SCOPED_TRACE(c.length);
        page().irPanel.lengthBox.setSelectedId(c.importId, juce::sendNotificationSync);
        importImpulse(wav);
        page().irPanel.lengthBox.setSelectedId(c.sendId, juce::sendNotificationSync);
        // Drops the header packet the length change sent, leaving only the send's packets.
        h.takePackets();
        h.press(page().irPanel.irSendButton);
        const Packets packets = h.takePackets();
        ASSERT_FALSE(packets.empty());
        const Bytes block = joined(packets, 0, packets.size() - 1);
        ASSERT_EQ(block.size(), c.length);
        // Header byte 18 follows the length chosen at send time, not at import time.
        EXPECT_EQ(block[18], c.sendId);
        const Bytes samples(block.begin() + 20, block.end());
        if (c.length == 3092)
        {
            EXPECT_EQ(samples, converted(1024));
        }
        else
        {
            Bytes expected = converted(1024);
            expected.resize(6144, 0);
            EXPECT_EQ(samples, expected);
        }
        dismissBoxes();
    }
}

TEST_F(DevicePageTest, AnUnreadableIrFileShowsAnErrorAndUnloads)
{
    h.pressLink();
    importImpulse(soxImpulse("cab.wav", 0.05));
    // A good impulse first, so that unloading is visible.
    EXPECT_TRUE(page().irPanel.irSendButton.getToggleState());

    const std::string text = scratch / "notes.wav";
    std::ofstream(text) << "not audio";
    importImpulse(text);
    EXPECT_EQ(shownBoxes(), std::vector<ShownBox>({{"Error!", "Use the correct format IR file!"}}));
    EXPECT_FALSE(page().isIrLoaded());
    EXPECT_FALSE(page().irPanel.irSendButton.getToggleState());
    EXPECT_FALSE(page().irPanel.irSaveButton.getToggleState());
    const std::uint8_t* samples = page().irImage().irSamples();
    // An unload clears the whole 6,144-byte sample area, not just the flag.
    EXPECT_TRUE(std::all_of(samples, samples + 6144, [](std::uint8_t b) { return b == 0; }));
    dismissBoxes();

    // A forged header, a pipe with no writer: the same error, nothing loaded.
    std::vector<std::uint8_t> forged = wav24BitHeaderOnly(3000);
    const std::string forgedPath = scratch / "3000ch.wav";
    writeFile(forgedPath, forged);
    const std::string pipe = scratch / "pipe.wav";
    ASSERT_TRUE(makeNamedPipe(pipe));
    for (const std::string& path : {forgedPath, pipe})
    {
        SCOPED_TRACE(path);
        // Reloads a good impulse each time, so each bad file is seen to unload it.
        importImpulse(soxImpulse("cab.wav", 0.05));
        ASSERT_TRUE(page().isIrLoaded());
        EXPECT_TRUE(returnsWithoutAWriter(path, [&] { importImpulse(path); }));
        EXPECT_EQ(shownBoxes(),
                  std::vector<ShownBox>({{"Error!", "Use the correct format IR file!"}}));
        EXPECT_FALSE(page().isIrLoaded());
        dismissBoxes();
    }

    // Presses of the dark buttons are ignored.
    h.press(page().irPanel.irSendButton);
    h.press(page().irPanel.irSaveButton);
    EXPECT_TRUE(h.takePackets().empty());
    EXPECT_EQ(page().lastDialog(), nullptr);
}

TEST_F(DevicePageTest, RefusedWritesStopTheSequence)
{
    struct Case
    {
        const char* what;
        // save selects Save with a preset store instead of Send with a commit.
        bool save;
        // Zero-based index, within this sequence, of the write the unit refuses; 7 is the eighth
        // write, after the 7 block packets.
        int refusedPacket;
        std::size_t acknowledged;
        std::vector<ShownBox> boxes;
    };
    const Case cases[] = {
        {"block refused", false, 0, 0, {{"Fail", "Send Data Fail!"}}},
        {"commit refused", false, 7, 7, {}},
        {"store refused", true, 7, 7, {{"Fail", "Send Data Fail!"}}},
    };
    h.pressLink();
    importModel(amModelFile('3', kAm3Body, "Crunch"), "Crunch.am3Data");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const int before = h.unit.writePackets();
        // failWriteNumber makes the unit refuse that write, and −1 turns refusal off again after
        // each case.
        h.unit.failWriteNumber(c.refusedPacket);
        if (c.save)
        {
            h.press(page().saveButton);
            h.answerDialog("X", 5);
        }
        else
        {
            h.press(page().sendButton);
        }
        const Packets packets = h.takePackets();
        EXPECT_EQ(packets.size(), c.acknowledged);
        // Nothing is sent after the refused packet.
        EXPECT_EQ(h.unit.writePackets() - before, c.refusedPacket + 1);
        EXPECT_EQ(shownBoxes(), c.boxes);
        dismissBoxes();
        h.unit.failWriteNumber(-1);
    }
    // A refused parameter edit says so too.
    h.unit.failWriteNumber(0);
    h.turnKnob(page().mixKnob.slider, page(), 1.0);
    EXPECT_EQ(shownBoxes(), std::vector<ShownBox>({{"Fail", "Send Data Fail!"}}));
    // Although refused, the edit stays in the page's header.
    EXPECT_EQ(headerOf(page())[18], 1);
}

// Link, unlink and the lights.

TEST_F(DevicePageTest, NoPortPairSaysNoDeviceFound)
{
    // With the unit unplugged, no port pair is found.
    h.system.unplug();
    h.pressLink();
    h.pressLink();
    // The second box replaced the first.
    EXPECT_EQ(shownBoxes(), std::vector<ShownBox>({{"Warning", "No Device Found"}}));
    ASSERT_NE(page().lastMessageBox(), nullptr);
    // The page never gets as far as asking the unit for its information.
    EXPECT_EQ(h.unit.infoQueries(), 0);
    EXPECT_FALSE(page().isDeviceConnected());
    EXPECT_FALSE(page().linkButton.connected);
}

TEST_F(DevicePageTest, ASilentUnitSaysConnectedFailed)
{
    h.unit.setSilent(true);
    h.pressLink();
    EXPECT_EQ(shownBoxes(), std::vector<ShownBox>({{"Warning", "Connected Failed"}}));
    // A silent unit is asked once and gives no answer within the short reply wait.
    EXPECT_EQ(h.unit.infoQueries(), 1);
    EXPECT_FALSE(page().isDeviceConnected());
    // A failed link leaves the connection's timer stopped.
    EXPECT_FALSE(h.connection->isTimerRunning());
}

TEST_F(DevicePageTest, UnpluggingWhileLinkedSaysConnectedFailedOnceThePollNotices)
{
    h.pressLink();
    ASSERT_TRUE(page().isDeviceConnected());
    EXPECT_TRUE(page().linkButton.connected);
    EXPECT_TRUE(shownBoxes().empty());

    h.system.unplug();
    // Gives the link's poll up to 5,000 ms to notice the missing unit.
    EXPECT_TRUE(pumpMessagesUntil([] { return !shownBoxes().empty(); }, 5000));
    EXPECT_EQ(shownBoxes(), std::vector<ShownBox>({{"Warning", "Connected Failed"}}));
    EXPECT_FALSE(page().isDeviceConnected());
    EXPECT_FALSE(page().linkButton.connected);
}

TEST_F(DevicePageTest, LinkWhileLinkedUnlinksWithoutAMessage)
{
    h.pressLink();
    ASSERT_TRUE(page().isDeviceConnected());
    // A second Link press while linked unlinks quietly.
    h.pressLink();
    EXPECT_FALSE(page().isDeviceConnected());
    EXPECT_FALSE(page().linkButton.connected);
    EXPECT_TRUE(shownBoxes().empty());
    // No message box was ever made, so lastMessageBox stays null.
    EXPECT_EQ(page().lastMessageBox(), nullptr);
}

TEST_F(DevicePageTest, SendAndSaveLightsFollowTheLinkAndWhatIsLoaded)
{
    auto lights = [&]
    {
        // Order: model send, model save, IR send, IR save.
        return std::vector<bool>{page().sendButton.getToggleState(),
                                 page().saveButton.getToggleState(),
                                 page().irPanel.irSendButton.getToggleState(),
                                 page().irPanel.irSaveButton.getToggleState()};
    };
    using L = std::vector<bool>;
    EXPECT_EQ(lights(), L({false, false, false, false}));
    importModel(amModelFile('4', kAm4Body, "Clean"), "Clean.am4Data");
    // A loaded model alone lights nothing while unlinked.
    EXPECT_EQ(lights(), L({false, false, false, false}));
    h.pressLink();
    // Linking lights only the model buttons, because no IR is loaded yet.
    EXPECT_EQ(lights(), L({true, true, false, false}));
    importImpulse(soxImpulse("cab.wav", 0.05));
    EXPECT_EQ(lights(), L({true, true, true, true}));
    h.pressLink();
    // Unlinking darkens all four, and the loaded model and IR stay loaded.
    EXPECT_EQ(lights(), L({false, false, false, false}));
    // Presses while unlinked are ignored.
    h.press(page().sendButton);
    h.press(page().irPanel.irSendButton);
    EXPECT_EQ(h.unit.writePackets(), 0);
    h.pressLink();
    // Relinking lights all four again because both images were kept.
    EXPECT_EQ(lights(), L({true, true, true, true}));
}

} // namespace
