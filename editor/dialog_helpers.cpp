#include "editor/dialog_helpers.h"

#include "editor/editor_globals.h"
#include "trainer/audio_file/sample_packing.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <vector>

namespace halvex
{

namespace
{

void showMessage(juce::MessageBoxIconType icon, const juce::String& title,
                 const juce::String& text)
{
    juce::AlertWindow::showAsync(juce::MessageBoxOptions()
                                     .withIconType(icon)
                                     .withTitle(title)
                                     .withMessage(text)
                                     .withButton("OK"),
                                 nullptr);
}

juce::File lastChosenFile(const juce::String& key)
{
    const juce::String last = settingsFile != nullptr ? settingsFile->getValue(key) : juce::String();
    return last.isNotEmpty() ? juce::File(last) : juce::File();
}

constexpr int kOpenOneFile =
    juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

// Replaces the stored chooser of its kind and launches it; the result goes to
// handle, after which the chooser is released.
void launchChooser(std::unique_ptr<juce::FileChooser>& slot, const juce::String& key,
                   const juce::String& title, const juce::String& pattern, int flags,
                   std::function<void(const juce::String&)> handle)
{
    slot = std::make_unique<juce::FileChooser>(title, lastChosenFile(key), pattern, false);
    juce::FileChooser* launched = slot.get();
    launched->launchAsync(flags,
                          [&slot, launched, handle](const juce::FileChooser& chooser)
                          {
                              handle(chooser.getResult().getFullPathName());
                              if (slot.get() == launched)
                              {
                                  slot.reset();
                              }
                          });
}

} // namespace

void showSuccessMessage(const juce::String& text)
{
    showMessage(juce::MessageBoxIconType::InfoIcon, "Success!", text);
}

void showErrorMessage(const juce::String& text)
{
    showWarningBox("Error!", text);
}

void showWarningBox(const juce::String& title, const juce::String& text)
{
    showMessage(juce::MessageBoxIconType::WarningIcon, title, text);
}

void saveSetting(const juce::String& key, const juce::var& value)
{
    if (settingsFile == nullptr)
    {
        return;
    }
    settingsFile->setValue(key, value);
    settingsFile->save();
}

juce::File saveTarget(const juce::File& chosen, const juce::String& extension)
{
    return chosen.getParentDirectory().getChildFile(chosen.getFileName() + "." + extension);
}

void handleSaveResult(const juce::String& key, const juce::String& extension,
                      const juce::String& result, const PathCallback& callback)
{
    if (result.isEmpty())
    {
        return;
    }
    saveSetting(key, result);
    const juce::File target = saveTarget(juce::File(result), extension);
    target.deleteFile();
    callback(target.getFullPathName());
}

void handleOpenResult(const juce::String& key, const juce::String& result,
                      const PathCallback& callback)
{
    if (result.isEmpty())
    {
        return;
    }
    saveSetting(key, result);
    callback(result);
}

void handleReadResult(const juce::String& key, const juce::String& result,
                      const FileBytesCallback& callback)
{
    if (result.isEmpty())
    {
        return;
    }
    juce::MemoryBlock block;
    const juce::File file(result);
    // A model file is a few kilobytes; anything past 2 GiB cannot be counted in
    // the callback's size and is handed on as unreadable.
    if (file.existsAsFile() && file.getSize() < std::numeric_limits<std::int32_t>::max())
    {
        file.loadFileAsData(block);
    }
    saveSetting(key, result);
    callback(result, static_cast<std::int32_t>(block.getSize()),
             static_cast<const std::uint8_t*>(block.getData()));
}

void browseForSaveFile(const juce::String& key, const juce::String& title,
                       const juce::String& extension, PathCallback callback)
{
    launchChooser(saveChooser, key, title, extension,
                  juce::FileBrowserComponent::saveMode |
                      juce::FileBrowserComponent::canSelectFiles,
                  [key, extension, callback](const juce::String& result)
                  { handleSaveResult(key, extension, result, callback); });
}

void browseForOpenFile(const juce::String& key, const juce::String& title,
                       const juce::String& pattern, PathCallback callback)
{
    launchChooser(openChooser, key, title, pattern,
                  kOpenOneFile,
                  [key, callback](const juce::String& result)
                  { handleOpenResult(key, result, callback); });
}

void browseAndReadFile(const juce::String& key, const juce::String& title,
                       const juce::String& pattern, FileBytesCallback callback)
{
    launchChooser(openChooser, key, title, pattern,
                  kOpenOneFile,
                  [key, callback](const juce::String& result)
                  { handleReadResult(key, result, callback); });
}

bool loadIrAs24Bit(const juce::File& file, std::uint8_t* destination, std::int32_t length,
                   double targetRate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr || length <= 0 || !(targetRate > 0.0) || !(reader->sampleRate > 0.0))
    {
        return false;
    }
    const double ratio = reader->sampleRate / targetRate;
    // Impulse responses come at audio rates; a header claiming megahertz would
    // only make us read (and allocate) millions of samples for nothing.
    if (ratio > 64.0)
    {
        return false;
    }
    const int inputCount = static_cast<int>(length * ratio);
    // The interpolator may look a few samples past inputCount (at ratios below
    // 1 by one more); those read as zero, never past the buffer.
    const int bufferCount = inputCount + 8;
    juce::AudioBuffer<float> input(1, bufferCount);
    input.clear();
    reader->read(&input, 0, inputCount, 0, true, false);

    std::vector<float> output(static_cast<std::size_t>(length));
    juce::LagrangeInterpolator interpolator;
    interpolator.reset();
    interpolator.process(ratio, input.getReadPointer(0), output.data(), length, bufferCount, 0);
    floatTo24Bit(destination, output.data(), length);
    return true;
}

} // namespace halvex
