/*
 * Drives the device page for one amplifier model and one impulse response. Controls edit an
 * in-memory amp block or IR header, and each edit is sent to the unit at once while the rules
 * report a link. Files arrive through the shared dialogs and are checked and loaded into the same
 * buffers. The "Send" and "Save" lights follow the rules' readiness checks. Save and Init share
 * one modal slot, dialog, whose result reaches a member handler only while that dialog is still
 * current. Warnings share a second slot, messageBox, and link changes come through the callback
 * installed on the connection.
 */
#include "editor/kestra_von_param.h"

#include "common/model_file.h"
#include "device_link/cusb_connect.h"
#include "editor/dialog_helpers.h"
#include "editor/layout_box.h"
#include "editor/logic/device_address_codes.h"
#include "editor/logic/name_field.h"
#include "audio_file/path_helpers.h"

namespace halvex
{

namespace
{

// A typed preset name in the unit's bytes.
std::string lowBytes(const juce::String& text)
{
    // Code points are collected one at a time, so presetNameBytes sees the whole name whatever the
    // string's internal encoding.
    std::u32string codePoints;
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        codePoints.push_back(static_cast<char32_t>(p.getAndAdvance()));
    }
    return presetNameBytes(codePoints);
}

std::uint8_t truncatedByte(double value)
{
    // Truncates toward zero through int, so 99.9 becomes 99. The ranges on this page, at most
    // 0..255, keep the result within a byte.
    return static_cast<std::uint8_t>(static_cast<int>(value));
}

void centreGroupText(juce::GroupComponent& group, const juce::String& text)
{
    group.setText(text);
    group.setTextLabelPosition(juce::Justification::centred);
}

// The number of presets offered in the save dialog, listed as 1 to 200; the handlers send the
// zero-based index.
constexpr int kPresetCount = 200;
// The page has no impulse response slot choice: it always works on the first.
constexpr std::int32_t kIrSlot = 0;

} // namespace

KestraVonParam::KestraVonParam(CUSBConnect* usbConnect)
    : BaseProductView(usbConnect), mixKnob(this, this, 0.0, 100.0, 1.0, "", "Mix"),
      levelKnob(this, this, 0.0, 255.0, 1.0, "", "Level"),
      sendButton(this, "Send", [this] { onAmpSend(); }),
      importButton(this, "Import", [this] { importAm(); }),
      exportButton(this, "Export", [this] { exportAm(); }),
      initButton(this, "Init", [this] { showInitDialog(); }),
      saveButton(this, "Save", [this] { onAmpSave(); }), linkButton("Link")
{
    // Without a connection the page still builds but never hears of link changes.
    if (connection != nullptr)
    {
        connection->onConnectionChange = [this](bool connected, DeviceInfo info)
        { onDeviceConnectionChanged(connected, std::move(info)); };
    }

    const char* bandNames[] = {"Bass", "Middle", "Treble"};
    for (int i = 0; i < 3; ++i)
    {
        // All three bands share 20 Hz to 20 kHz in 1 Hz steps and -24 to +24 dB in 0.1 dB steps. i
        // is captured by value so each callback edits its own band.
        bands[i] = std::make_unique<HzDbComponent>(
            20.0, 20000.0, 1.0, -24.0, 24.0, 0.1, "HZ", "DB",
            [this, i](double lower, double upper)
            {
                editAmpParameters(
                    [&](AmpParameterBlock& p)
                    {
                        // This order must match bandNames and the array in refreshAmpControls:
                        // index 0 is bass, 1 middle and 2 treble.
                        EqualiserBand* band[] = {&p.bass, &p.middle, &p.treble};
                        band[i]->minDb = static_cast<float>(lower);
                        band[i]->maxDb = static_cast<float>(upper);
                    });
            },
            [this, i](double frequency)
            {
                editAmpParameters(
                    [&](AmpParameterBlock& p)
                    {
                        EqualiserBand* band[] = {&p.bass, &p.middle, &p.treble};
                        band[i]->frequencyHz = static_cast<float>(frequency);
                    });
            });
        centreGroupText(*bands[i], bandNames[i]);
        addAndMakeVisible(*bands[i]);
    }

    // Gain runs from 0 to 100 in whole steps, and both ends are truncated into bytes.
    gainRange = std::make_unique<RanageSlier>(0.0, 100.0, 1.0, true, "", 0,
                                              [this](double lower, double upper)
                                              {
                                                  editAmpParameters(
                                                      [&](AmpParameterBlock& p)
                                                      {
                                                          p.gainMin = truncatedByte(lower);
                                                          p.gainMax = truncatedByte(upper);
                                                      });
                                              });
    centreGroupText(*gainRange, "Gain");
    addAndMakeVisible(*gainRange);

    makeLightButton(sendButton);
    makeLightButton(saveButton);
    addAndMakeVisible(linkButton);
    linkButton.onClick = [this] { link(); };

    // Created once and reused for every link attempt; onDeviceConnectionChanged notifies it.
    connectingWindow = std::make_unique<ProgressWindow1>();

    irPanel.onImport = [this]
    {
        // The SafePointer makes a callback that arrives after the page is gone do nothing.
        browseForOpenFile(
            "ImportIrFile", "Import IR file", "*.wav",
            [page = juce::Component::SafePointer<KestraVonParam>(this)](const juce::String& path)
            {
                if (page != nullptr)
                {
                    page->checkImpulseResponseFile(path);
                }
            });
    };
    irPanel.onSend = [this] { onIrSend(); };
    irPanel.onSave = [this]
    {
        // Saving an IR only requires a link here; the panel separately ignores presses while its
        // "Save" light is off.
        if (rules.isLinked())
        {
            openSaveDialog(&KestraVonParam::saveIrPreset);
        }
    };
    // The level arrives only when a drag ends and is truncated to a byte before it goes into the
    // header.
    irPanel.onLevelChanged = [this](double value)
    { editIrHeader([&](ImpulseResponseHeader& h) { h.level = truncatedByte(value); }); };
    irPanel.onLengthChanged = [this](int id)
    {
        // The combo id, 1 or 2, is stored as the length choice unchanged.
        editIrHeader([&](ImpulseResponseHeader& h)
                     { h.lengthChoice = static_cast<std::uint8_t>(id); });
    };
    addAndMakeVisible(irPanel);

    ampCaption.setText("AMP", juce::dontSendNotification);
    ampCaption.setFont(juce::Font(20.0f, juce::Font::bold));
    ampCaption.setJustificationType(juce::Justification::centred);
    addAndMakeVisible(ampCaption);

    ampSlotBox.addItem("1", 1);
    ampSlotBox.addItem("2", 2);
    ampSlotBox.setSelectedId(1, juce::dontSendNotification);
    addAndMakeVisible(ampSlotBox);

    // Starting from reset amp parameters and a default header means the controls show defaults
    // before any import.
    halvex::resetAmpParameters(amp);
    refreshAmpControls();
    ir.setHeader(ImpulseResponseHeader{});
    // Set without notification, so the header is neither edited nor sent until the knob is
    // dragged.
    irPanel.irLevelKnob.slider.setValue(64.0, juce::dontSendNotification);
}

KestraVonParam::~KestraVonParam()
{
    mixKnob.slider.removeListener(this);
    levelKnob.slider.removeListener(this);
}

void KestraVonParam::paint(juce::Graphics& g)
{
    // Uses the same layout as resized, so the dividers line up with the children. A 4-pixel
    // vertical line runs at dividerX over the full height, and a horizontal one runs from it to
    // the right edge at dividerY.
    const DevicePageLayout l = devicePageLayout(getWidth(), getHeight());
    const auto x = static_cast<float>(l.dividerX);
    g.setColour(juce::Colour(0xff808080));
    g.drawLine(x, 0.0f, x, static_cast<float>(getHeight()), 4.0f);
    g.drawLine(x, static_cast<float>(l.dividerY), static_cast<float>(getWidth()),
               static_cast<float>(l.dividerY), 4.0f);
}

void KestraVonParam::resized()
{
    const DevicePageLayout l = devicePageLayout(getWidth(), getHeight());
    irPanel.setBounds(toRectangle(l.irPanel));
    ampCaption.setBounds(toRectangle(l.ampCaption));
    initButton.setBounds(toRectangle(l.initButton));
    sendButton.setBounds(toRectangle(l.sendButton));
    saveButton.setBounds(toRectangle(l.saveButton));
    importButton.setBounds(toRectangle(l.importButton));
    exportButton.setBounds(toRectangle(l.exportButton));
    ampSlotBox.setBounds(toRectangle(l.ampSlotBox));
    linkButton.setBounds(toRectangle(l.linkButton));
    for (int i = 0; i < 3; ++i)
    {
        bands[i]->setBounds(toRectangle(l.bands[i]));
    }
    gainRange->setBounds(toRectangle(l.gainRange));
    mixKnob.setBounds(toRectangle(l.mixKnob));
    levelKnob.setBounds(toRectangle(l.levelKnob));
}

void KestraVonParam::onAmpSend()
{
    // The model must be ready, and the slot is committed only after the block transfer succeeds; a
    // failed send is followed by no commit.
    if (rules.ampReady(amp) && sendAmpModel())
    {
        commitSlot(DeviceAddressCodes::ampCommit(ampSlot()));
    }
}

void KestraVonParam::importAm()
{
    // At most kAmpFileMaxBytes + 1 bytes are read, so an oversized file reaches importAmFile with
    // a size it can turn down.
    browseAndReadFile("Import", "Import", "*.AM*", kAmpFileMaxBytes,
                      [page = juce::Component::SafePointer<KestraVonParam>(this)](
                          const juce::String& path, std::int32_t size, const std::uint8_t* bytes)
                      {
                          if (page != nullptr)
                          {
                              page->importAmFile(path, size, bytes);
                          }
                      });
}

void KestraVonParam::exportAm()
{
    // The extension is taken from the current amp data; the dialog appends it and deletes any file
    // already at that path.
    browseForSaveFile(
        "Export", "Export", exportExtension(amp),
        [page = juce::Component::SafePointer<KestraVonParam>(this)](const juce::String& path)
        {
            if (page != nullptr)
            {
                page->exportAmFile(path);
            }
        });
}

void KestraVonParam::onAmpSave()
{
    if (rules.ampReady(amp))
    {
        openSaveDialog(&KestraVonParam::saveAmPreset);
    }
}

void KestraVonParam::sliderDragEnded(juce::Slider* slider)
{
    if (slider == &mixKnob.slider)
    {
        // Mix and level are truncated to whole bytes. Any other slider is ignored here.
        editAmpParameters([&](AmpParameterBlock& p) { p.mix = truncatedByte(slider->getValue()); });
    }
    else if (slider == &levelKnob.slider)
    {
        editAmpParameters([&](AmpParameterBlock& p)
                          { p.level = truncatedByte(slider->getValue()); });
    }
}

void KestraVonParam::editAmpParameters(const std::function<void(AmpParameterBlock&)>& edit)
{
    // Copies the block out, lets the edit change the copy, writes it back and sends the header.
    // Every control edit therefore reaches the unit at once while linked.
    AmpParameterBlock parameters = ampParameters(amp);
    edit(parameters);
    setAmpParameters(amp, parameters);
    sendAmpParameters();
}

void KestraVonParam::sendAmpParameters()
{
    if (rules.isLinked())
    {
        // Only the header, kAmpHeaderBytes long, goes out here, not the whole model block.
        sendToDevice(DeviceAddressCodes::ampParameters(ampSlot()), amp.ampHeader(),
                     kAmpHeaderBytes);
    }
}

void KestraVonParam::refreshAmpControls()
{
    const AmpParameterBlock p = ampParameters(amp);
    const EqualiserBand* band[] = {&p.bass, &p.middle, &p.treble};
    for (int i = 0; i < 3; ++i)
    {
        // The knob is set without notification, so a refresh does not send edits back to the unit.
        bands[i]->rangeSlider->setValues(band[i]->minDb, band[i]->maxDb);
        bands[i]->knob.setValue(band[i]->frequencyHz, juce::dontSendNotification);
    }
    levelKnob.slider.setValue(p.level, juce::dontSendNotification);
    gainRange->setValues(p.gainMin, p.gainMax);
    mixKnob.slider.setValue(p.mix, juce::dontSendNotification);
}

void KestraVonParam::updateAmpSendButtons()
{
    // Both amp buttons use one readiness check, so they always light together.
    const bool ready = rules.ampReady(amp);
    sendButton.setToggleState(ready, juce::dontSendNotification);
    saveButton.setToggleState(ready, juce::dontSendNotification);
}

void KestraVonParam::importAmFile(const juce::String& path, std::int32_t size,
                                  const std::uint8_t* bytes)
{
    const std::string name = lastPathComponent(path.toStdString());
    // ModelFile also replaces the parameters, so every control is refreshed. BareBody changes only
    // readiness, DoesNotFit warns, and NotAModel is dropped without a message.
    switch (halvex::importAmFile(amp, name, bytes, size))
    {
    case AmImport::ModelFile:
        refreshAmpControls();
        updateAmpSendButtons();
        break;
    case AmImport::BareBody:
        updateAmpSendButtons();
        break;
    case AmImport::DoesNotFit:
        showWarningBox("Warning", "Use the correct format model file!");
        break;
    case AmImport::NotAModel:
        break;
    }
}

void KestraVonParam::exportAmFile(const juce::String& path)
{
    // Writes the whole block, blockLength bytes starting at its header, in place of the chosen
    // file.
    juce::File(path).replaceWithData(amp.ampHeader(), static_cast<std::size_t>(amp.blockLength()));
}

bool KestraVonParam::sendAmpModel()
{
    return sendToDevice(DeviceAddressCodes::kBlock, amp.ampHeader(),
                        static_cast<std::uint32_t>(amp.blockLength()));
}

void KestraVonParam::saveAmPreset(int result)
{
    // closeDialog hides the dialog and gives false for a result of 0, which is Cancel or a dialog
    // that was replaced.
    if (!closeDialog(result))
    {
        return;
    }
    AmpParameterBlock parameters = ampParameters(amp);
    // The typed "Input Name" is turned into the unit's bytes and stamped into the block before the
    // send.
    stampModelName(parameters.name, lowBytes(dialog->getTextEditorContents("Input Name")));
    setAmpParameters(amp, parameters);
    if (sendAmpModel())
    {
        // The index is zero-based, so choosing "1" stores preset 0.
        const int preset = dialog->getComboBoxComponent("option")->getSelectedItemIndex();
        storePreset(DeviceAddressCodes::ampStore(ampSlot(), preset));
    }
}

void KestraVonParam::link()
{
    // A true result means the page was linked, so this press disconnects instead of connecting.
    if (rules.pressLink())
    {
        connection->disconnectDevice();
        return;
    }
    // Without a connection, or when no device is found, the no-device box is shown and nothing
    // starts.
    if (connection == nullptr || !connection->refreshDevices())
    {
        showLinkBox(DeviceWarning::kNoDevice);
        return;
    }
    connection->connectDevice();
    // The progress window runs on its own thread until onDeviceConnectionChanged notifies it.
    connectingWindow->launchThread(juce::Thread::Priority::normal);
}

void KestraVonParam::onDeviceConnectionChanged(bool connected, DeviceInfo)
{
    // The rules decide whether this change counts as a failed link. The buttons are refreshed
    // either way before any warning appears.
    const bool failed = rules.linkChanged(connected);
    connectingWindow->notify();
    updateAmpSendButtons();
    updateIrSendButtons();
    linkButton.connected = connected;
    linkButton.repaint();
    if (failed)
    {
        showConnectionFailed();
    }
}

void KestraVonParam::showConnectionFailed()
{
    showLinkBox(DeviceWarning::kLinkFailed);
}

void KestraVonParam::showLinkBox(const juce::String& text)
{
    auto box =
        std::make_unique<juce::AlertWindow>("Warning", text, juce::MessageBoxIconType::InfoIcon);
    box->addButton("OK", 0, juce::KeyPress(juce::KeyPress::returnKey),
                   juce::KeyPress(juce::KeyPress::escapeKey));
    // The new box replaces the earlier warning, so at most one warning box is up at a time.
    replaceLastBox(messageBox, std::move(box));
}

void KestraVonParam::showInitDialog()
{
    auto window = std::make_unique<juce::AlertWindow>("Init Data", "",
                                                      juce::MessageBoxIconType::QuestionIcon);
    // OK ends with 1 and Cancel with 0; every handler treats 0 as nothing to do.
    window->addButton("OK", 1, juce::KeyPress(juce::KeyPress::returnKey));
    window->addButton("Cancel", 0, juce::KeyPress(juce::KeyPress::escapeKey));
    openDialog(std::move(window), &KestraVonParam::applyInit);
}

void KestraVonParam::openSaveDialog(void (KestraVonParam::*handler)(int))
{
    auto window =
        std::make_unique<juce::AlertWindow>("Save", "", juce::MessageBoxIconType::QuestionIcon);
    window->addTextEditor("Input Name", "", "Input Name", false);
    juce::StringArray presets;
    for (int i = 1; i <= kPresetCount; ++i)
    {
        presets.add(juce::String(i));
    }
    window->addComboBox("option", presets, "");
    window->addButton("OK", 1, juce::KeyPress(juce::KeyPress::returnKey));
    window->addButton("Cancel", 0, juce::KeyPress(juce::KeyPress::escapeKey));
    openDialog(std::move(window), handler);
}

void KestraVonParam::openDialog(std::unique_ptr<juce::AlertWindow> window,
                                void (KestraVonParam::*handler)(int))
{
    // Kept to tell this window apart from a later one that takes its place in dialog.
    juce::Component::SafePointer<juce::AlertWindow> which(window.get());
    replaceLastBox(
        dialog, std::move(window),
        [page = juce::Component::SafePointer<KestraVonParam>(this), which, handler](int result)
        {
            // A dialog replaced by a newer one ends with 0 and has nothing left
            // to do.
            if (page != nullptr && which != nullptr && which == page->dialog.get())
            {
                ((*page).*handler)(result);
            }
        });
}

bool KestraVonParam::closeDialog(int result)
{
    // The window stays in dialog after closing, so the handler can still read its fields.
    dialog->exitModalState(result);
    dialog->setVisible(false);
    return result != 0;
}

void KestraVonParam::applyInit(int result)
{
    if (closeDialog(result))
    {
        // Init resets the block and the controls but sends nothing to the unit.
        halvex::resetAmpParameters(amp);
        refreshAmpControls();
    }
}

void KestraVonParam::editIrHeader(const std::function<void(ImpulseResponseHeader&)>& edit)
{
    ImpulseResponseHeader header = ir.header();
    edit(header);
    ir.setHeader(header);
    // The header changes locally even when unlinked; only the send depends on the link.
    if (rules.isLinked())
    {
        sendToDevice(DeviceAddressCodes::irHeader(kIrSlot), ir.irHeader(), kIrHeaderBytes);
    }
}

void KestraVonParam::checkImpulseResponseFile(const juce::String& path)
{
    // The count is taken first, then the whole sample area is zeroed, so a short or failed load
    // leaves no old samples behind.
    const std::int32_t count = irSampleCount(ir);
    std::fill_n(ir.irSamples(), kIrSampleBytes, std::uint8_t{0});
    // Samples are resampled to 44100 Hz, and the load result becomes the loaded flag.
    rules.setIrLoaded(loadIrAs24Bit(juce::File(path), ir.irSamples(), count, 44100.0));
    if (!rules.isIrLoaded())
    {
        showErrorMessage(DeviceWarning::kBadIrFile);
    }
    updateIrSendButtons();
}

bool KestraVonParam::sendImpulseResponse()
{
    // The header's "CAB" tag and zero byte are set once at start and never edited.
    return sendToDevice(DeviceAddressCodes::kBlock, ir.irHeader(),
                        static_cast<std::uint32_t>(irBlockLength(ir)));
}

void KestraVonParam::onIrSend()
{
    // The slot is committed only after the whole IR block has been sent successfully.
    if (rules.isLinked() && sendImpulseResponse())
    {
        commitSlot(DeviceAddressCodes::irCommit(kIrSlot));
    }
}

void KestraVonParam::updateIrSendButtons()
{
    // Both IR buttons follow one check and light together.
    const bool ready = rules.irReady();
    irPanel.irSaveButton.setToggleState(ready, juce::dontSendNotification);
    irPanel.irSendButton.setToggleState(ready, juce::dontSendNotification);
}

void KestraVonParam::saveIrPreset(int result)
{
    if (!closeDialog(result))
    {
        return;
    }
    ImpulseResponseHeader header = ir.header();
    // The typed name goes into the IR header before the block is sent.
    stampModelName(header.name, lowBytes(dialog->getTextEditorContents("Input Name")));
    ir.setHeader(header);
    if (sendImpulseResponse())
    {
        // Zero-based, as for amp presets: choosing "1" stores preset 0.
        const int preset = dialog->getComboBoxComponent("option")->getSelectedItemIndex();
        storePreset(DeviceAddressCodes::irStore(kIrSlot, preset));
    }
}

} // namespace halvex
