#include "editor/main_component.h"

#include "device_link/cusb_connect.h"
#include "editor/editor_globals.h"

namespace halvex
{

MainComponent::MainComponent() : juce::Thread("MainComponent")
{
    progressBar.setPercentageDisplay(false);
    progressBar.setTextToDisplay("Loading...");
    addAndMakeVisible(progressBar);
    setSize(650, 540);
    startThread();
    createSettingsFile("HalvexUtils");
}

MainComponent::~MainComponent()
{
    // A window closed during start-up: the thread still works on our members
    // and the shared device manager, so it must finish before any goes. It
    // is told that the window closes, then waited for.
    stopThread(-1);
    shutdownAudio();
}

void MainComponent::paint(juce::Graphics& g)
{
    g.fillAll(getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId));
}

void MainComponent::resized()
{
    if (deviceView != nullptr)
    {
        deviceView->setBounds(0, 0, getWidth(), getHeight());
    }
    progressBar.setSize(100, 100);
    progressBar.setCentrePosition(getWidth() / 2, getHeight() / 2);
}

void MainComponent::prepareToPlay(int, double)
{
}

void MainComponent::releaseResources()
{
}

void MainComponent::getNextAudioBlock(const juce::AudioSourceChannelInfo& bufferToFill)
{
    bufferToFill.clearActiveBufferRegion();
}

void MainComponent::run()
{
    if (beforeStartUp)
    {
        beforeStartUp();
    }
    // The shared device is the one that plays and records. Opened first, it
    // is the JACK client named after the program, the one a user wires; the
    // main component's silent device opens after it as "HalvexYev-01".
    if (sharedDeviceManager != nullptr)
    {
        sharedDeviceManager->initialise(2, 2, nullptr, true, {}, nullptr);
    }
    setAudioChannels(2, 2);
    usbConnect = std::make_unique<CUSBConnect>();
    usbConnect->chunkSize = 1024;
    postMessage(new EmptyMessage());
}

void MainComponent::handleMessage(const juce::Message&)
{
    deviceView = std::make_unique<KestraVonView>(usbConnect.get());
    addAndMakeVisible(*deviceView);
    progressBar.setVisible(false);
    resized();
}

} // namespace halvex
