/*
 * Builds the impulse-response panel and turns its button presses, knob drags and length choices
 * into calls of the callbacks the page installs. Each call is skipped while its callback is empty.
 * makeLightButton gives "Send" and "Save" grey text on black when off and a dark blue-grey face
 * when lit. Bounds come from irPanelLayout for the current size.
 */
#include "editor/irr_component.h"

#include "editor/layout_box.h"

namespace halvex
{

void makeLightButton(juce::TextButton& button)
{
    // Being toggleable lets the page's setToggleState switch between the off and on colours. A
    // click does not flip the state by itself.
    button.setToggleable(true);
    button.setColour(juce::TextButton::textColourOffId, juce::Colour(0xff808080));
    button.setColour(juce::TextButton::buttonColourId, juce::Colour(0xff000000));
    button.setColour(juce::TextButton::buttonOnColourId, juce::Colour(0xff283338));
}

IRRComponent::IRRComponent()
    : irLevelKnob(this, this, 0.0, 127.0, 1.0, "", "Level"), irSendButton(this, "Send"),
      irImportButton(this, "Import"), irSaveButton(this, "Save")
{
    // "Send" and "Save" answer only while lit.
    irSendButton.onClick = [this]
    {
        // The page lights this button only when an impulse response is ready, so a press on an
        // unlit button does nothing.
        if (irSendButton.getToggleState() && onSend)
        {
            onSend();
        }
    };
    irImportButton.onClick = [this]
    {
        if (onImport)
        {
            onImport();
        }
    };
    irSaveButton.onClick = [this]
    {
        if (irSaveButton.getToggleState() && onSave)
        {
            onSave();
        }
    };

    // The ids 1 and 2, not the lengths 1024 and 2048, are what onLengthChanged receives.
    lengthBox.addItem("1024", 1);
    lengthBox.addItem("2048", 2);
    // Without notification, so the starting choice does not call onLengthChanged before the page
    // has installed it.
    lengthBox.setSelectedId(1, juce::dontSendNotification);
    lengthBox.addListener(this);
    addAndMakeVisible(lengthBox);

    makeLightButton(irSendButton);
    makeLightButton(irSaveButton);

    irCaption.setText("IR", juce::dontSendNotification);
    irCaption.setFont(juce::Font(20.0f, juce::Font::bold));
    irCaption.setJustificationType(juce::Justification::centred);
    addAndMakeVisible(irCaption);
}

IRRComponent::~IRRComponent()
{
    irLevelKnob.slider.removeListener(this);
    lengthBox.removeListener(this);
}

void IRRComponent::resized()
{
    const IrPanelLayout l = irPanelLayout(getWidth(), getHeight());
    irCaption.setBounds(toRectangle(l.irCaption));
    irImportButton.setBounds(toRectangle(l.irImportButton));
    irSendButton.setBounds(toRectangle(l.irSendButton));
    irSaveButton.setBounds(toRectangle(l.irSaveButton));
    irLevelKnob.setBounds(toRectangle(l.irLevelKnob));
    lengthBox.setBounds(toRectangle(l.lengthBox));
}

void IRRComponent::sliderDragEnded(juce::Slider* slider)
{
    // Only the value at the end of a drag is reported. A drag from 10 to 90 sends one call with
    // 90.
    if (onLevelChanged)
    {
        onLevelChanged(slider->getValue());
    }
}

void IRRComponent::comboBoxChanged(juce::ComboBox* box)
{
    // The selected id, 1 or 2, goes to the page unchanged.
    if (box == &lengthBox && onLengthChanged)
    {
        onLengthChanged(lengthBox.getSelectedId());
    }
}

} // namespace halvex
