/*
 * Message boxes, stored settings and file choosers shared by the editor pages. Info and warning
 * messages are asynchronous alert windows with one OK button, and replaceLastBox keeps one modal
 * box per owner. Each chooser opens at the path last stored under its key. A result goes through a
 * handle*Result function that ignores a cancel (an empty path), stores the path and passes it on.
 * For a save the extension is appended and the old file deleted; for a read the file's bytes are
 * passed too.
 */
#include "editor/dialog_helpers.h"

#include "editor/editor_globals.h"
#include "audio_file/regular_file.h"

#include <vector>

namespace halvex
{

namespace
{

void showMessage(juce::MessageBoxIconType icon, const juce::String& title,
                 const juce::String& text)
{
    // With a null callback nothing runs when the box is dismissed.
    juce::AlertWindow::showAsync(juce::MessageBoxOptions()
                                     .withIconType(icon)
                                     .withTitle(title)
                                     .withMessage(text)
                                     .withButton("OK"),
                                 nullptr);
}

juce::File lastChosenFile(const juce::String& key)
{
    // With no settings file or no stored value the default File is used, so the chooser opens at
    // its own default place.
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
    // Assigning destroys any chooser of the same kind still held in slot; browseForOpenFile and
    // browseAndReadFile share openChooser.
    slot = std::make_unique<juce::FileChooser>(title, lastChosenFile(key), pattern, false);
    juce::FileChooser* launched = slot.get();
    launched->launchAsync(flags,
                          [&slot, launched, handle](const juce::FileChooser& chooser)
                          {
                              // A cancelled chooser returns an empty File, whose full path is the
                              // empty string the handlers ignore.
                              handle(chooser.getResult().getFullPathName());
                              // Only releases the slot if it still holds this chooser, so a newer
                              // chooser launched from inside handle is not destroyed.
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

void replaceLastBox(std::unique_ptr<juce::AlertWindow>& last,
                    std::unique_ptr<juce::AlertWindow> box, std::function<void(int)> onEnd)
{
    if (last != nullptr)
    {
        // Ending the previous box with 0 runs its end callback with result 0 before the new box
        // replaces it.
        last->exitModalState(0);
    }
    last = std::move(box);
    if (!onEnd)
    {
        // Kept, not deleted, when dismissed, so "OK" has to hide it.
        onEnd = [shown = juce::Component::SafePointer<juce::AlertWindow>(last.get())](int)
        {
            if (shown != nullptr)
            {
                shown->setVisible(false);
            }
        };
    }
    // deleteWhenDismissed is false because last owns the box through the unique_ptr.
    last->enterModalState(true, juce::ModalCallbackFunction::create(std::move(onEnd)), false);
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
    // Always appends: "/a/take" with "wav" gives "/a/take.wav", and "/a/take.wav" gives
    // "/a/take.wav.wav".
    return chosen.getParentDirectory().getChildFile(chosen.getFileName() + "." + extension);
}

void handleSaveResult(const juce::String& key, const juce::String& extension,
                      const juce::String& result, const PathCallback& callback)
{
    if (result.isEmpty())
    {
        return;
    }
    // The path as chosen, without the extension, is what the chooser opens at next time.
    saveSetting(key, result);
    const juce::File target = saveTarget(juce::File(result), extension);
    // The old file is removed, so the callback always writes a new one.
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

void handleReadResult(const juce::String& key, const juce::String& result, std::int32_t maxBytes,
                      const FileBytesCallback& callback)
{
    if (result.isEmpty())
    {
        return;
    }
    // Never more than one byte past what the caller can use: a larger file is
    // refused by its size alone, without reading gigabytes first.
    std::vector<std::uint8_t> bytes;
    readRegularFile(result.toStdString(), maxBytes, bytes);
    // The path is stored even when the read produced no bytes.
    saveSetting(key, result);
    // The callback gets the byte count and the data, or null for the data when nothing was read.
    callback(result, static_cast<std::int32_t>(bytes.size()),
             bytes.empty() ? nullptr : bytes.data());
}

void browseForSaveFile(const juce::String& key, const juce::String& title,
                       const juce::String& extension, PathCallback callback)
{
    // The extension also serves as the chooser's file pattern.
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
                       const juce::String& pattern, std::int32_t maxBytes,
                       FileBytesCallback callback)
{
    launchChooser(openChooser, key, title, pattern,
                  kOpenOneFile,
                  [key, maxBytes, callback](const juce::String& result)
                  { handleReadResult(key, result, maxBytes, callback); });
}

} // namespace halvex
