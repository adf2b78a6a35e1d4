/*
 * Editor page for recording training audio and starting a trainer process. The model-kind box
 * picks a signal file that the player loads; recordOrStop asks recordSwitch what to do and starts
 * or stops the player and record panel together; askForTraining checks the request, shows a
 * settings window, and launchTrainer validates the fields and starts the trainer. Player, record
 * panel and audio settings share one device manager. File chooser and training window callbacks
 * hold a SafePointer, so a callback that arrives after the page is gone does nothing.
 */
#include "editor/audio_component.h"

#include "editor/dialog_helpers.h"
#include "editor/editor_globals.h"
#include "editor/ir_loading.h"
#include "editor/logic/train_settings.h"
#include "editor/logic/trainer_launcher.h"

namespace halvex
{

namespace
{

juce::File fileAt(const std::string& path)
{
    return juce::File(juce::String::fromUTF8(path.c_str()));
}

juce::StringArray presetLabels(const TrainPresets& presets)
{
    juce::StringArray labels;
    for (const TrainPreset& preset : presets)
    {
        labels.add(preset.label);
    }
    return labels;
}

} // namespace

// The executable's folder is the base for signal files and the trainer program.
AudioComponent::AudioComponent() : AudioComponent(executableFolder()) {}

// The player and record panel bind to the shared device manager here, so it must exist before this
// page is built.
AudioComponent::AudioComponent(const juce::File& folder)
    : programFolder(folder), player(*sharedDeviceManager), recordPanel(*sharedDeviceManager)
{
    trainDirectoryLabel.setText({}, juce::dontSendNotification);
    trainDirectoryLabel.setEditable(false);
    for (int i = 0; i < kModelKindCount; ++i)
    {
        // Item IDs are index + 1 because JUCE combo boxes reserve ID 0 for no selection;
        // getSelectedItemIndex maps back to the kind index.
        modelKindBox.addItem(modelKindAt(i)->itemText, i + 1);
    }
    // Selecting without notification and before the listener is added avoids comboBoxChanged, so
    // the signal is loaded once, directly.
    modelKindBox.setSelectedId(1, juce::dontSendNotification);
    loadKindSignal();

    addAndMakeVisible(trainDirectoryLabel);
    addAndMakeVisible(player);
    addAndMakeVisible(recordPanel);
    addAndMakeVisible(modelKindBox);
    modelKindBox.addListener(this);
}

AudioComponent::~AudioComponent()
{
    modelKindBox.removeListener(this);
}

void AudioComponent::resized()
{
    juce::Rectangle<int> area = getLocalBounds();
    const int width = getWidth();

    juce::Rectangle<int> firstRow = area.removeFromTop(35);
    firstRow.removeFromTop(5);
    firstRow.removeFromLeft(10);
    selectDirectoryButton.setBounds(firstRow.removeFromLeft(140));
    // The label fills what is left after the 10 px margin, the 140 px button and a 10 px gap:
    // width 800 gives 640.
    trainDirectoryLabel.setBounds(firstRow.removeFromLeft(width - 160));

    juce::Rectangle<int> secondRow = area.removeFromTop(35);
    secondRow.removeFromTop(5);
    secondRow.removeFromLeft(10);
    for (juce::Component* child : std::initializer_list<juce::Component*>{
             &recordButton, &trainButton, &audioSettingButton, &modelKindBox})
    {
        child->setBounds(secondRow.removeFromLeft(140));
        secondRow.removeFromLeft(5);
    }

    area.removeFromTop(5);
    // The recorder takes half of the height left after 80 px: a height of 600 gives 260, and the
    // player gets the remaining 260.
    const int recorderHeight = (getHeight() - 80) / 2;
    recordPanel.setBounds(area.removeFromTop(recorderHeight));
    area.removeFromTop(5);
    player.setBounds(area);
}

void AudioComponent::comboBoxChanged(juce::ComboBox* box)
{
    if (box == &modelKindBox)
    {
        loadKindSignal();
    }
}

void AudioComponent::loadKindSignal()
{
    const ModelKindInfo* kind = modelKindAt(modelKindBox.getSelectedItemIndex());
    if (kind == nullptr)
    {
        return;
    }
    // A kind without a signal file empties the player, so a capture then runs for the fixed three
    // minutes.
    if (*kind->signalFile != '\0')
    {
        player.loadSource(
            std::make_unique<RegularFileSource>(programFolder.getChildFile(kind->signalFile)));
    }
    else
    {
        player.clearSource();
    }
}

void AudioComponent::selectTrainDirectory()
{
    // The chooser is held in a member because launchAsync returns before the user chooses.
    directoryChooser = std::make_unique<juce::FileChooser>(
        "Select Directory", juce::File::getCurrentWorkingDirectory(), "*", false);
    const int flags = juce::FileBrowserComponent::saveMode |
                      juce::FileBrowserComponent::canSelectDirectories |
                      juce::FileBrowserComponent::filenameBoxIsReadOnly;
    juce::Component::SafePointer<AudioComponent> page(this);
    directoryChooser->launchAsync(flags,
                                  [page](const juce::FileChooser& chooser)
                                  {
                                      if (page != nullptr)
                                      {
                                          page->chooseTrainDirectory(chooser.getResult());
                                      }
                                  });
}

void AudioComponent::chooseTrainDirectory(const juce::File& chosen)
{
    const juce::String path = chosen.getFullPathName();
    const std::string warning = trainDirectoryWarning(path.toStdString());
    // A rejected directory leaves the label and so the previously chosen directory unchanged.
    if (!warning.empty())
    {
        showWarning(warning);
        return;
    }
    trainDirectoryLabel.setText(path, juce::dontSendNotification);
}

void AudioComponent::showAudioSettings()
{
    // Allows up to 256 input and output channels, hides MIDI options and shows channels as stereo
    // pairs.
    auto selector = std::make_unique<juce::AudioDeviceSelectorComponent>(
        *sharedDeviceManager, 0, 256, 0, 256, false, false, true, false);
    selector->setSize(400, selector->getHeight());

    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = "Audio Settings";
    // The dialog takes ownership of the selector from here on.
    options.content.setOwned(selector.release());
    options.dialogBackgroundColour =
        options.content->getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId);
    options.componentToCentreAround = nullptr;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.launchAsync();
}

void AudioComponent::recordOrStop()
{
    // recordSwitch decides from the selected kind, the directory and whether the device runs with
    // two inputs; the button text changes only after a Stop or Start.
    const RecordStep step = recordSwitch.press(
        modelKindAt(modelKindBox.getSelectedItemIndex()), trainDirectory().toStdString(),
        {recordPanel.isDeviceRunning(), recordPanel.hasTwoInputs()});
    switch (step.action)
    {
    case RecordStep::Action::Nothing:
        return;
    case RecordStep::Action::Warn:
        showWarning(step.warning);
        return;
    case RecordStep::Action::Stop:
        stopCapture();
        break;
    case RecordStep::Action::Start:
        startCapture(fileAt(step.recording));
        break;
    }
    recordButton.setButtonText(recordSwitch.buttonText());
}

void AudioComponent::startCapture(const juce::File& recording)
{
    recordPanel.setRecordingFile(recording);
    // Without a training signal the recording runs for three minutes.
    double expected = 180.0;
    if (player.hasSource())
    {
        juce::AudioTransportSource& transport = player.transportSource;
        if (transport.isPlaying())
        {
            transport.stop();
        }
        // Only a transport that knows a sample rate can be positioned.
        if (transport.getLengthInSeconds() > 0.0)
        {
            transport.setPosition(0.0);
        }
        transport.start();
        // The length is read after starting, so the record panel expects exactly the signal's
        // duration, for example 42 s for a 42 s file.
        expected = transport.getLengthInSeconds();
    }
    recordPanel.setExpectedLength(expected);
    recordPanel.start();
}

void AudioComponent::stopCapture()
{
    if (player.transportSource.isPlaying())
    {
        player.transportSource.stop();
    }
    recordPanel.stop();
}

juce::File AudioComponent::trainerProgram(const juce::String& name) const
{
    // The trainer programs live in a fixed subfolder of the program folder.
    return programFolder.getChildFile("Morvik").getChildFile(name);
}

void AudioComponent::askForTraining()
{
    const ModelKindInfo* kind = modelKindAt(modelKindBox.getSelectedItemIndex());
    // The check receives the trainer's path and a file-exists test, so a missing program or
    // selection yields a warning before any window is shown.
    const std::string warning =
        trainRequestWarning(trainerProgram("Morvik").getFullPathName().toStdString(), kind,
                            trainDirectory().toStdString(),
                            [](const std::string& path) { return fileAt(path).existsAsFile(); });
    if (!warning.empty())
    {
        showWarning(warning);
        return;
    }
    // A missing kind with no warning quietly ends the request.
    if (kind == nullptr)
    {
        return;
    }

    // The window is kept in a member and replaced on the next request; launchTrainer reads its
    // fields through it.
    trainWindow =
        std::make_unique<juce::AlertWindow>("Train", "", juce::MessageBoxIconType::NoIcon, nullptr);
    trainWindow->addComboBox("batchsize", presetLabels(kBatchSizePresets), "Batch Size");
    trainWindow->addComboBox("learningRate", presetLabels(kLearningRatePresets), "Learning Rate");
    trainWindow->addTextEditor("times", kind->defaultTimes, "Times");
    trainWindow->addTextEditor("delay", "0", "Delay");
    trainWindow->addButton("OK", 1, juce::KeyPress(juce::KeyPress::returnKey));
    trainWindow->addButton("Cancel", 0, juce::KeyPress(juce::KeyPress::escapeKey));

    juce::Component::SafePointer<AudioComponent> page(this);
    // The final false keeps the window alive after dismissal, since the member owns it.
    trainWindow->enterModalState(true,
                                 juce::ModalCallbackFunction::create(
                                     [page](int result)
                                     {
                                         if (page != nullptr)
                                         {
                                             page->launchTrainer(result);
                                         }
                                     }),
                                 false);
}

void AudioComponent::launchTrainer(int result)
{
    if (trainWindow == nullptr)
    {
        return;
    }
    // Result 1 comes from OK or Return, 0 from Cancel or Escape.
    trainWindow->exitModalState(result);
    trainWindow->setVisible(false);
    if (result == 0)
    {
        return;
    }

    const auto comboText = [this](const char* name, std::string (*preset)(int))
    {
        juce::ComboBox* box = trainWindow->getComboBoxComponent(name);
        // A missing combo box passes index -1 to the preset function.
        return preset(box != nullptr ? box->getSelectedItemIndex() : -1);
    };
    const auto editorText = [this](const char* name)
    {
        juce::TextEditor* editor = trainWindow->getTextEditor(name);
        return editor != nullptr ? editor->getText().toStdString() : std::string();
    };
    const std::string batchSize = comboText("batchsize", batchSizePreset);
    const std::string learningRate = comboText("learningRate", learningRatePreset);
    const std::string times = editorText("times");
    const std::string delay = editorText("delay");
    const std::string fieldsWarning = trainFieldsWarning(batchSize, times, delay);
    if (!fieldsWarning.empty())
    {
        showWarning(fieldsWarning);
        return;
    }

    const std::string directory = trainDirectory().toStdString();
    // The kind is read again at OK time rather than taken from askForTraining.
    const ModelKindInfo* kind = modelKindAt(modelKindBox.getSelectedItemIndex());
    if (kind == nullptr)
    {
        return;
    }
    const std::string argument =
        trainerArgument(*kind, directory, batchSize, times, delay, learningRate);
    // The trainer runs through a terminal emulator with its log written under the training
    // directory; failure to start only shows a warning.
    const TrainerStart start =
        startTrainer(trainerProgram(kind->program).getFullPathName().toStdString(), argument,
                     findTerminalEmulator(), trainerLogPath(directory));
    if (!start.started)
    {
        showWarning(cannotStartWarning(start.error));
    }
}

void AudioComponent::showWarning(const std::string& text)
{
    // The box showAsync would build, held here so the next one can replace it.
    replaceLastBox(messageBox, std::unique_ptr<juce::AlertWindow>(
                                   juce::LookAndFeel::getDefaultLookAndFeel().createAlertWindow(
                                       "Warning", juce::String::fromUTF8(text.c_str()), "OK", {},
                                       {}, juce::MessageBoxIconType::InfoIcon, 1, nullptr)));
}

} // namespace halvex
