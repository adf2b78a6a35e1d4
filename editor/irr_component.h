#pragma once

#include "editor/circle_slider.h"
#include "editor/click_button.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace halvex
{

// The impulse-response panel of the device page: caption "IR", "Import", "Send", "Save",
// the "Level" knob (0..127, taken when a drag ends) and the length box ("1024" / "2048").
// It holds no impulse response: it forwards its events through the five callbacks the page
// installs. "Send" and "Save" are lights the page sets; they also gate their own presses.
class IRRComponent : public juce::Component,
                     public juce::Slider::Listener,
                     public juce::ComboBox::Listener
{
public:
    IRRComponent();
    ~IRRComponent() override;

    void resized() override;
    void sliderDragEnded(juce::Slider* slider) override;
    void sliderValueChanged(juce::Slider*) override {}
    void comboBoxChanged(juce::ComboBox* box) override;

    std::function<void()> onImport;
    std::function<void()> onSend;
    std::function<void()> onSave;
    std::function<void(double)> onLevelChanged;
    std::function<void(int)> onLengthChanged;

    CircleSlider irLevelKnob;
    juce::ComboBox lengthBox;
    ClickButton irSendButton;
    ClickButton irImportButton;
    ClickButton irSaveButton;
    juce::Label irCaption;
};

// The colours of a "Send" or "Save" light button, off and on, shared by page and panel.
void makeLightButton(juce::TextButton& button);

} // namespace halvex
