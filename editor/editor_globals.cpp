#include "editor/editor_globals.h"

#include "audio_file/regular_file.h"

#include <cerrno>
#include <unistd.h>

namespace halvex
{

// Defined in reverse so that whatever is left at exit goes in the order
// sharedDeviceManager, settingsFile, saveChooser, openChooser.
std::unique_ptr<juce::FileChooser> openChooser;
std::unique_ptr<juce::FileChooser> saveChooser;
std::unique_ptr<juce::PropertiesFile> settingsFile;
std::unique_ptr<juce::AudioDeviceManager> sharedDeviceManager;

juce::File executableFolder()
{
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory();
}

juce::File deviceConfigFile(const juce::String& name)
{
    juce::File config = executableFolder().getChildFile("Config");
    config.createDirectory();
    juce::File deviceConfig = config.getChildFile("DeviceConfig");
    deviceConfig.createDirectory();
    return deviceConfig.getChildFile(name + ".xml");
}

void createSettingsFile(const juce::String& name)
{
    juce::PropertiesFile::Options options;
    options.applicationName = name;
    options.filenameSuffix = ".xml";
    options.folderName = "ProjectConfig";
    options.osxLibrarySubFolder = "ProjectConfig";
    options.commonToAllUsers = true;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = -1;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    const juce::File file = deviceConfigFile(name);
    // A named pipe or device in the file's place would hold the start-up in
    // its read for good: leave it alone and keep this run's settings in memory.
    OpenedFile found;
    const int fd = openRegularDescriptor(file.getFullPathName().toStdString(), found);
    if (fd >= 0)
    {
        ::close(fd);
    }
    const bool usable = found.kind == FileKind::Regular || found.error == ENOENT ||
                        found.error == EACCES || found.what == "a folder";
    settingsFile = std::make_unique<juce::PropertiesFile>(usable ? file : juce::File(), options);
}

} // namespace halvex
