#pragma once

#include "editor/audio_play.h"
#include "editor/audio_record.h"
#include "editor/click_button.h"
#include "editor/logic/train_page_rules.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace halvex
{

// The "TRAIN" page: the training folder, the model kind, the audio settings,
// "Record" (plays the kind's training signal while recording two inputs into
// the folder) and "Train" (asks for the run's settings and starts the kind's
// trainer on the folder, then forgets it). Problems are shown as warning
// boxes, the newest replacing the last. Message thread only.
class AudioComponent : public juce::Component, public juce::ComboBox::Listener
{
public:
    // Training signals and trainers (Morvik/) come from the editor's own folder.
    AudioComponent();
    // ... or from the given folder.
    explicit AudioComponent(const juce::File& programFolder);
    ~AudioComponent() override;

    void resized() override;
    void comboBoxChanged(juce::ComboBox* box) override;

    void showAudioSettings();
    // The "Train" window's end: starts the trainer when result is 1.
    void launchTrainer(int result);
    // What the folder chooser does with its result (an empty file: cancelled).
    void chooseTrainDirectory(const juce::File& chosen);

    juce::String trainDirectory() const
    {
        return trainDirectoryLabel.getText();
    }
    bool isCapturing() const
    {
        return recordSwitch.isCapturing();
    }
    juce::Button& selectDirectoryControl()
    {
        return selectDirectoryButton;
    }
    juce::Button& audioSettingControl()
    {
        return audioSettingButton;
    }
    juce::Button& recordControl()
    {
        return recordButton;
    }
    juce::Button& trainControl()
    {
        return trainButton;
    }
    juce::ComboBox& modelKindControl()
    {
        return modelKindBox;
    }
    juce::Label& trainDirectoryControl()
    {
        return trainDirectoryLabel;
    }
    AudioPlay& playerPanel()
    {
        return player;
    }
    AudioRecord& recorderPanel()
    {
        return recordPanel;
    }
    // The last warning and the last "Train" window; null before the first.
    juce::AlertWindow* warningBox() const
    {
        return messageBox.get();
    }
    juce::AlertWindow* trainDialog() const
    {
        return trainWindow.get();
    }

private:
    // Loads the selected kind's training signal into the player (empties it
    // for a kind without one).
    void loadKindSignal();
    void selectTrainDirectory();
    void recordOrStop();
    void startCapture(const juce::File& recording);
    void stopCapture();
    void askForTraining();
    void showWarning(const std::string& text);
    juce::File trainerProgram(const juce::String& name) const;

    const juce::File programFolder;
    AudioPlay player;
    AudioRecord recordPanel;
    RecordSwitch recordSwitch;
    ClickButton selectDirectoryButton{this, "Select Train Directory",
                                      [this] { selectTrainDirectory(); }};
    ClickButton audioSettingButton{this, "Audio Setting", [this] { showAudioSettings(); }};
    ClickButton recordButton{this, "Record", [this] { recordOrStop(); }};
    ClickButton trainButton{this, "Train", [this] { askForTraining(); }};
    juce::Label trainDirectoryLabel;
    std::unique_ptr<juce::FileChooser> directoryChooser;
    std::unique_ptr<juce::AlertWindow> messageBox;
    std::unique_ptr<juce::AlertWindow> trainWindow;
    juce::ComboBox modelKindBox;
};

} // namespace halvex
