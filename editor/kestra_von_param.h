#pragma once

#include "editor/base_product_view.h"
#include "editor/circle_slider.h"
#include "editor/click_button.h"
#include "editor/connect_button.h"
#include "editor/hz_db_component.h"
#include "editor/irr_component.h"
#include "editor/logic/amp_model_image.h"
#include "editor/logic/device_page_rules.h"
#include "editor/logic/impulse_response_header.h"
#include "editor/progress_window1.h"
#include "editor/ranage_slier.h"

#include <array>
#include <functional>
#include <memory>

namespace halvex
{

struct DeviceInfo;

// The "AM&IR" page. It holds one amplifier model in the unit's form (header image and body)
// and one impulse response (header image and samples), imports, edits, exports, sends and
// stores them, and links the unit with "Link". Edits are taken when a gesture ends and sent
// as the header alone while linked; "Send" and "Save" need a model (or impulse response) and
// a link, and their lights show both. Every write goes through the connection given to the
// constructor (not owned). The page installs the connection's callback and never removes
// it, so the connection goes first (its destruction reports nothing).
class KestraVonParam : public BaseProductView, public juce::Slider::Listener
{
public:
    explicit KestraVonParam(CUSBConnect* connection);
    ~KestraVonParam() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void sliderDragEnded(juce::Slider* slider) override;
    void sliderValueChanged(juce::Slider*) override {}

    // The amplifier model.
    void sendAmpParameters();
    void refreshAmpControls();
    void updateAmpSendButtons();
    void importAmFile(const juce::String& path, std::int32_t size, const std::uint8_t* bytes);
    void exportAmFile(const juce::String& path);
    void saveAmPreset(int result);

    // The link.
    void onDeviceConnectionChanged(bool connected, DeviceInfo info);
    void showConnectionFailed();

    // The impulse response.
    void checkImpulseResponseFile(const juce::String& path);
    bool sendImpulseResponse();
    void updateIrSendButtons();
    void saveIrPreset(int result);

    const AmpModelImage& ampImage() const
    {
        return amp;
    }
    const ImpulseResponseImage& irImage() const
    {
        return ir;
    }
    bool isDeviceConnected() const
    {
        return rules.isLinked();
    }
    bool isIrLoaded() const
    {
        return rules.isIrLoaded();
    }
    // The last "Init Data" or "Save" dialog, the last link box and the connecting window.
    juce::AlertWindow* lastDialog() const
    {
        return dialog.get();
    }
    juce::AlertWindow* lastMessageBox() const
    {
        return messageBox.get();
    }
    ProgressWindow1& connectingProgress()
    {
        return *connectingWindow;
    }

    std::array<std::unique_ptr<HzDbComponent>, 3> bands;
    std::unique_ptr<RanageSlier> gainRange;
    CircleSlider mixKnob;
    CircleSlider levelKnob;
    ClickButton sendButton;
    ClickButton importButton;
    ClickButton exportButton;
    ClickButton initButton;
    ClickButton saveButton;
    ConnectButton linkButton;
    IRRComponent irPanel;
    juce::Label ampCaption;
    juce::ComboBox ampSlotBox;

private:
    // The unit's amplifier slot the page works on: 0 or 1, from the slot box.
    std::int32_t ampSlot() const
    {
        return ampSlotBox.getSelectedId() - 1;
    }
    // Applies an edit to the header and sends the header while linked.
    void editAmpParameters(const std::function<void(AmpParameterBlock&)>& edit);
    void editIrHeader(const std::function<void(ImpulseResponseHeader&)>& edit);
    // The model block (header and body) at address 0.
    bool sendAmpModel();
    void applyInit(int result);
    void link();
    void importAm();
    void exportAm();
    void onAmpSend();
    void onAmpSave();
    void onIrSend();
    void showInitDialog();
    // Replaces dialog with a modal one whose result goes to handler while the page lives.
    void openDialog(std::unique_ptr<juce::AlertWindow> window,
                    void (KestraVonParam::*handler)(int));
    // A "Save" dialog with the name editor, the preset box, "OK" and "Cancel".
    void openSaveDialog(void (KestraVonParam::*handler)(int));
    // Ends the page's dialog with the result; false when the dialog was cancelled.
    bool closeDialog(int result);
    void showLinkBox(const juce::String& text);

    ImpulseResponseImage ir;
    AmpModelImage amp;
    DevicePageRules rules;
    std::unique_ptr<juce::AlertWindow> dialog;
    std::unique_ptr<ProgressWindow1> connectingWindow;
    std::unique_ptr<juce::AlertWindow> messageBox;
};

} // namespace halvex
