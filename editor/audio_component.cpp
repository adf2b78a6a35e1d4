#include "editor/audio_component.h"

#include "common/file_naming.h"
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

const juce::String kSelectDirectoryFirst = "Please Select Directory First";
const juce::String kMorvikMissing = "Morvik do not exit";
const juce::String kFileMissing = "File do not exit";
const juce::String kBadContent = "Please Input Correct Content";
const juce::String kSeparatorInFolder = "Please Select Directory Without ?";
const juce::String kCannotStart = "Can Not Start Trainer";
const juce::String kTwoInputsNeeded = "Please Connect Two Input Channels";

} // namespace

AudioComponent::AudioComponent() : AudioComponent(executableFolder()) {}

AudioComponent::AudioComponent(const juce::File& folder)
    : programFolder(folder), player(*sharedDeviceManager), recordPanel(*sharedDeviceManager)
{
    trainDirectoryLabel.setText({}, juce::dontSendNotification);
    trainDirectoryLabel.setEditable(false);
    for (int i = 0; i < kModelKindCount; ++i)
    {
        modelKindBox.addItem(modelKindAt(i)->itemText, i + 1);
    }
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
    const int recorderHeight = (getHeight() - 80) / 2;
    recordPanel.setBounds(area.removeFromTop(recorderHeight));
    area.removeFromTop(5);
    player.setBounds(area);
}

void AudioComponent::buttonClicked(juce::Button* button)
{
    if (button == &selectDirectoryButton)
    {
        selectTrainDirectory();
    }
    else if (button == &audioSettingButton)
    {
        showAudioSettings();
    }
    else if (button == &recordButton)
    {
        recordOrStop();
    }
    else if (button == &trainButton)
    {
        askForTraining();
    }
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
    // The folder travels inside the trainer's "?"-separated argument.
    if (holdsFieldSeparator(path.toStdString()))
    {
        showWarning(kSeparatorInFolder);
        return;
    }
    trainDirectoryLabel.setText(path, juce::dontSendNotification);
}

void AudioComponent::showAudioSettings()
{
    auto selector = std::make_unique<juce::AudioDeviceSelectorComponent>(
        *sharedDeviceManager, 0, 256, 0, 256, false, false, true, false);
    selector->setSize(400, selector->getHeight());

    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = "Audio Settings";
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
    const ModelKindInfo* kind = modelKindAt(modelKindBox.getSelectedItemIndex());
    // A kind that records nothing leaves even a running capture alone.
    if (kind != nullptr && *kind->recordingSuffix == '\0')
    {
        return;
    }
    if (recordState == 1)
    {
        stopCapture();
        recordState = 0;
        recordButton.setButtonText("Record");
        return;
    }
    const std::string directory = trainDirectory().toStdString();
    if (directory.empty())
    {
        showWarning(kSelectDirectoryFirst);
        return;
    }
    if (kind == nullptr)
    {
        return;
    }
    // A running device that delivers fewer than two inputs could only record
    // an empty file over the last take.
    if (recordPanel.isDeviceRunning() && !recordPanel.hasTwoInputs())
    {
        showWarning(kTwoInputsNeeded);
        return;
    }
    startCapture(fileAt(drux::trainFilePath(directory, kind->recordingSuffix)));
    recordState = 1;
    recordButton.setButtonText("Stop");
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
    return programFolder.getChildFile("Morvik").getChildFile(name);
}

void AudioComponent::askForTraining()
{
    if (!trainerProgram("Morvik").existsAsFile())
    {
        showWarning(kMorvikMissing);
        return;
    }
    const std::string directory = trainDirectory().toStdString();
    if (directory.empty())
    {
        showWarning(kFileMissing);
        return;
    }
    const ModelKindInfo* kind = modelKindAt(modelKindBox.getSelectedItemIndex());
    if (kind == nullptr ||
        !fileAt(drux::trainFilePath(directory, kind->requiredSuffix)).existsAsFile())
    {
        showWarning(kFileMissing);
        return;
    }

    trainWindow =
        std::make_unique<juce::AlertWindow>("Train", "", juce::MessageBoxIconType::NoIcon, nullptr);
    trainWindow->addComboBox("batchsize", presetLabels(kBatchSizePresets), "Batch Size");
    trainWindow->addComboBox("learningRate", presetLabels(kLearningRatePresets), "Learning Rate");
    trainWindow->addTextEditor("times", kind->defaultTimes, "Times");
    trainWindow->addTextEditor("delay", "0", "Delay");
    trainWindow->addButton("OK", 1, juce::KeyPress(juce::KeyPress::returnKey));
    trainWindow->addButton("Cancel", 0, juce::KeyPress(juce::KeyPress::escapeKey));

    juce::Component::SafePointer<AudioComponent> page(this);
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
    trainWindow->exitModalState(result);
    trainWindow->setVisible(false);
    if (result == 0)
    {
        return;
    }

    const auto comboText = [this](const char* name, std::string (*preset)(int))
    {
        juce::ComboBox* box = trainWindow->getComboBoxComponent(name);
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
    if (!isAllDigits(batchSize) || !isAllDigits(times) || !isAllDigits(delay))
    {
        showWarning(kBadContent);
        return;
    }

    const std::string directory = trainDirectory().toStdString();
    const ModelKindInfo* kind = modelKindAt(modelKindBox.getSelectedItemIndex());
    if (kind == nullptr)
    {
        return;
    }
    const std::string argument =
        trainerArgument(*kind, directory, batchSize, times, delay, learningRate);
    const TrainerStart start =
        startTrainer(trainerProgram(kind->program).getFullPathName().toStdString(), argument,
                     findTerminalEmulator(), trainerLogPath(directory));
    if (!start.started)
    {
        showWarning(kCannotStart + "\n" + juce::String::fromUTF8(start.error.c_str()));
    }
}

void AudioComponent::showWarning(const juce::String& text)
{
    if (messageBox != nullptr)
    {
        messageBox->exitModalState(0);
    }
    // The box showAsync would build, held here so the next one can replace it.
    messageBox.reset(juce::LookAndFeel::getDefaultLookAndFeel().createAlertWindow(
        "Warning", text, "OK", {}, {}, juce::MessageBoxIconType::InfoIcon, 1, nullptr));
    // Kept, not deleted, when dismissed, so "OK" has to hide it.
    juce::Component::SafePointer<juce::AlertWindow> box(messageBox.get());
    messageBox->enterModalState(true,
                                juce::ModalCallbackFunction::create(
                                    [box](int)
                                    {
                                        if (box != nullptr)
                                        {
                                            box->setVisible(false);
                                        }
                                    }),
                                false);
}

} // namespace halvex
