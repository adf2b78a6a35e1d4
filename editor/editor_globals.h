#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace halvex
{

// The editor's process-wide objects. They live from start-up (or first use) to
// the application's end and are touched from the message thread only, except
// sharedDeviceManager, which the start-up thread initialises once before any
// page exists.
extern std::unique_ptr<juce::AudioDeviceManager> sharedDeviceManager;
extern std::unique_ptr<juce::PropertiesFile> settingsFile;
extern std::unique_ptr<juce::FileChooser> saveChooser;
extern std::unique_ptr<juce::FileChooser> openChooser;

// The folder holding the running program.
juce::File executableFolder();

// Config/DeviceConfig/<name>.xml beside the running program; both folders are
// created (failures ignored), the file itself is not.
juce::File deviceConfigFile(const juce::String& name);

// Opens (reads) the settings file of that name into settingsFile; a missing
// or unreadable file gives an empty set of keys. Anything but a regular file
// there (a named pipe, a device) is neither read nor written: the settings
// then last for this run only.
void createSettingsFile(const juce::String& name);

} // namespace halvex
